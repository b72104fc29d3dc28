#pragma once

#include "Omberly/RecordCoding.h"

#include <QHashFunctions>

namespace Omberly {

// What a guest agreed to when leaving an e-mail address or a phone number.
struct ContactConsent {
    bool agreed = false; // the event's consent statement
    bool optIn = false;  // the event's optional opt-in statement

    static constexpr auto jsonFields() {
        return JSONFields("ContactConsent", field(u"agreed", &ContactConsent::agreed),
                          field(u"optIn", &ContactConsent::optIn));
    }

    friend bool operator==(const ContactConsent&, const ContactConsent&) = default;
};

inline size_t qHash(const ContactConsent& consent, size_t seed = 0) noexcept {
    return qHashMulti(seed, consent.agreed, consent.optIn);
}

} // namespace Omberly
