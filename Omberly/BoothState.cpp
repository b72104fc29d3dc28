/*
 * Turns the booth snapshot into one flat JSON object and back, leaving `event`, the layouts and
 * the enumerations to their own coders. Both directions go through the members in the same order,
 * and a new member needs a line in each. Images are not part of the object, only their revision
 * numbers are.
 */
#include "Omberly/BoothState.h"

namespace Omberly {

QJsonValue JSONCoder<BoothState>::encode(const BoothState& s) {
    JSONObjectWriter out;
    // Enumerations travel as the text from their tables, so BoothScreen::selectFormat is written
    // as "selectFormat" and not as 1.
    out.put(QStringLiteral("screen"), s.screen);
    out.put(QStringLiteral("event"), s.event);
    out.put(QStringLiteral("layouts"), s.layouts);
    out.put(QStringLiteral("selectedLayout"), s.selectedLayout);
    out.put(QStringLiteral("shotIndex"), s.shotIndex);
    out.put(QStringLiteral("shotsRequired"), s.shotsRequired);
    // Passed on as an optional, so that "no countdown runs" stays distinct from a countdown
    // showing 0.
    out.put(QStringLiteral("countdown"), s.countdown);
    out.put(QStringLiteral("countdownTotal"), s.countdownTotal);
    out.put(QStringLiteral("previewMirrored"), s.previewMirrored);
    out.put(QStringLiteral("flash"), s.flash);
    out.put(QStringLiteral("filtersEnabled"), s.filtersEnabled);
    out.put(QStringLiteral("shareEnabled"), s.shareEnabled);
    out.put(QStringLiteral("canPrint"), s.canPrint);
    out.put(QStringLiteral("shareURL"), s.shareURL);
    out.put(QStringLiteral("printCount"), s.printCount);
    out.put(QStringLiteral("errorMessage"), s.errorMessage);
    out.put(QStringLiteral("reviewImageRevision"), s.reviewImageRevision);
    out.put(QStringLiteral("collageImageRevision"), s.collageImageRevision);
    out.put(QStringLiteral("captureMode"), s.captureMode);
    out.put(QStringLiteral("recording"), s.recording);
    out.put(QStringLiteral("animationRevision"), s.animationRevision);
    out.put(QStringLiteral("printLimitNote"), s.printLimitNote);
    out.put(QStringLiteral("emailEnabled"), s.emailEnabled);
    out.put(QStringLiteral("phoneCollectionEnabled"), s.phoneCollectionEnabled);
    out.put(QStringLiteral("consentText"), s.consentText);
    out.put(QStringLiteral("optInText"), s.optInText);
    out.put(QStringLiteral("contactNote"), s.contactNote);
    out.put(QStringLiteral("printError"), s.printError);
    out.put(QStringLiteral("cameraAccessDenied"), s.cameraAccessDenied);
    out.put(QStringLiteral("printCopies"), s.printCopies);
    // Written even when it is 0, which says that printing is not possible; decode requires the
    // key, so it can't be left out to say the same.
    out.put(QStringLiteral("maxPrintCopies"), s.maxPrintCopies);
    out.put(QStringLiteral("printing"), s.printing);
    out.put(QStringLiteral("printMode"), s.printMode);
    out.put(QStringLiteral("reviewsAllShots"), s.reviewsAllShots);
    return out.take();
}

BoothState JSONCoder<BoothState>::decode(const JSONValue& in) {
    in.object("BoothState");
    // Starts with the struct's defaults and overwrites them member by member. A member without a
    // line below would keep its default whatever was sent: `maxPrintCopies` would stay 1 even for
    // a booth that sent 0.
    BoothState s;
    s.screen = in.required<BoothScreen>(u"screen");
    s.event = in.required<Event>(u"event");
    s.layouts = in.required<QList<LayoutSummary>>(u"layouts");
    s.selectedLayout = in.required<qint64>(u"selectedLayout");
    s.shotIndex = in.required<qint64>(u"shotIndex");
    s.shotsRequired = in.required<qint64>(u"shotsRequired");
    s.countdown = in.optional<qint64>(u"countdown");
    // Required even while no countdown runs, unlike `countdown` itself.
    s.countdownTotal = in.required<qint64>(u"countdownTotal");
    s.previewMirrored = in.required<bool>(u"previewMirrored");
    s.flash = in.required<bool>(u"flash");
    s.filtersEnabled = in.required<bool>(u"filtersEnabled");
    s.shareEnabled = in.required<bool>(u"shareEnabled");
    s.canPrint = in.required<bool>(u"canPrint");
    s.shareURL = in.optional<QString>(u"shareURL");
    s.printCount = in.required<qint64>(u"printCount");
    s.errorMessage = in.optional<QString>(u"errorMessage");
    // The revisions are required because a receiver compares them with those it holds to learn
    // that a new image is due; a missing one must not pass for revision 0.
    s.reviewImageRevision = in.required<qint64>(u"reviewImageRevision");
    s.collageImageRevision = in.required<qint64>(u"collageImageRevision");
    s.captureMode = in.required<CaptureMode>(u"captureMode");
    s.recording = in.required<bool>(u"recording");
    s.animationRevision = in.required<qint64>(u"animationRevision");
    s.printLimitNote = in.optional<QString>(u"printLimitNote");
    s.emailEnabled = in.required<bool>(u"emailEnabled");
    s.phoneCollectionEnabled = in.required<bool>(u"phoneCollectionEnabled");
    s.consentText = in.optional<QString>(u"consentText");
    s.optInText = in.optional<QString>(u"optInText");
    s.contactNote = in.optional<QString>(u"contactNote");
    s.printError = in.optional<QString>(u"printError");
    s.cameraAccessDenied = in.required<bool>(u"cameraAccessDenied");
    s.printCopies = in.required<qint64>(u"printCopies");
    s.maxPrintCopies = in.required<qint64>(u"maxPrintCopies");
    // Absent and false are different values for these optional flags. A snapshot with `printing`
    // false is not equal to one without it, so a receiver that drops equal snapshots would take
    // the second as a change.
    s.printing = in.optional<bool>(u"printing");
    // Optional here, although BoothSettings requires the key of the same name.
    s.printMode = in.optional<PrintMode>(u"printMode");
    s.reviewsAllShots = in.optional<bool>(u"reviewsAllShots");
    return s;
}

} // namespace Omberly
