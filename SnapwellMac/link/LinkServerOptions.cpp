/*
 * Picks the clocks a link server runs on, the caller's own if it supplied them and the system's
 * otherwise, and fills in the refusal texts a Mac booth sends.
 */
#include "link/LinkServerOptions.h"

namespace Snapwell {

using namespace Qt::StringLiterals;

QDateTime LinkServerOptions::currentTime() const {
    // Calling an empty std::function throws, hence the test first. The fallback is in UTC, so a
    // change of time zone or daylight saving cannot shift a lockout.
    return now ? now() : QDateTime::currentDateTimeUtc();
}

std::chrono::steady_clock::time_point LinkServerOptions::monotonic() const {
    return monotonicNow ? monotonicNow() : std::chrono::steady_clock::now();
}

LinkWording LinkWording::mac() {
    LinkWording wording;
    // Spelled out: a deduced return type would be the builder, pointing into this call's temporaries.
    wording.notPaired = [](const QString& boothName) -> QString {
        // The booth's name is put in at each call, so the wording can be built without knowing it.
        return u"This device isn't paired with \u201c"_s + boothName +
               u"\u201d. On the booth, open Admin \u2192 General and choose \u201cPair a tablet or phone\u201d."_s;
    };
    wording.tooManyCodes =
        u"Too many wrong codes. On the booth, choose \u201cPair a tablet or phone\u201d again for a new code."_s;
    wording.setPasswordFirst =
        u"Set an admin password on the booth first (Admin \u2192 General), then try again."_s;
    wording.busy = u"Another device is pairing with this booth. Try again in a minute."_s;
    return wording;
}

} // namespace Snapwell
