#pragma once

#include "Omberly/JSONCoding.h"

#include <QHashFunctions>

namespace Omberly {

// What a guest agreed to when leaving an e-mail address or a phone number.
struct ContactConsent {
    bool agreed = false; // the event's consent statement
    bool optIn = false;  // the event's optional opt-in statement

    friend bool operator==(const ContactConsent&, const ContactConsent&) = default;
};

inline size_t qHash(const ContactConsent& consent, size_t seed = 0) noexcept {
    return qHashMulti(seed, consent.agreed, consent.optIn);
}

template <>
struct JSONCoder<ContactConsent> {
    static QJsonValue encode(const ContactConsent& consent);
    static ContactConsent decode(const JSONValue& in);
};

} // namespace Omberly
