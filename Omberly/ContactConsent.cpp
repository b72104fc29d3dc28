/*
 * Turns a guest's consent answers into a JSON object with two flags and back.
 */
#include "Omberly/ContactConsent.h"

namespace Omberly {

QJsonValue JSONCoder<ContactConsent>::encode(const ContactConsent& consent) {
    JSONObjectWriter out;
    out.put(QStringLiteral("agreed"), consent.agreed);
    out.put(QStringLiteral("optIn"), consent.optIn);
    return out.take();
}

ContactConsent JSONCoder<ContactConsent>::decode(const JSONValue& in) {
    in.object("ContactConsent");
    // Both answers must be present: a missing `optIn` fails the read and is not taken as a no.
    return ContactConsent{
        .agreed = in.required<bool>(u"agreed"),
        .optIn = in.required<bool>(u"optIn"),
    };
}

} // namespace Omberly
