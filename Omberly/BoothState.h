#pragma once

#include "Omberly/BoothScreen.h"
#include "Omberly/CaptureMode.h"
#include "Omberly/Event.h"
#include "Omberly/LayoutSummary.h"
#include "Omberly/PrintMode.h"
#include "Omberly/RecordCoding.h"

#include <QList>
#include <QString>

#include <optional>

namespace Omberly {

// The one snapshot of the booth that every guest screen renders. Images travel beside it; the three
// revision numbers tell a receiver when a new one is due. Equality covers every field, so a receiver
// can drop a snapshot equal to the one it holds.
struct BoothState {
    BoothScreen screen = BoothScreen::attract;
    Event event;
    QList<LayoutSummary> layouts; // layouts offered, then one entry per animated mode
    qint64 selectedLayout = 0;    // position in `layouts` of the guest's choice
    qint64 shotIndex = 0;         // current shot, counted from 0
    qint64 shotsRequired = 0;
    std::optional<qint64> countdown; // the number shown now; none while no countdown runs
    qint64 countdownTotal = 0;
    bool previewMirrored = false;
    bool flash = false;
    bool filtersEnabled = false;
    bool shareEnabled = false;
    bool canPrint = false;
    std::optional<QString> shareURL; // what the QR code opens, once published
    qint64 printCount = 0;
    std::optional<QString> errorMessage;
    qint64 reviewImageRevision = 0;
    qint64 collageImageRevision = 0;
    CaptureMode captureMode = CaptureMode::photo;
    bool recording = false; // preview frames are being recorded for a boomerang
    qint64 animationRevision = 0;
    std::optional<QString> printLimitNote;
    bool emailEnabled = false;
    bool phoneCollectionEnabled = false;
    std::optional<QString> consentText;
    std::optional<QString> optInText;
    std::optional<QString> contactNote;
    std::optional<QString> printError;
    bool cameraAccessDenied = false;
    qint64 printCopies = 1;
    qint64 maxPrintCopies = 1;           // 0 while printing is not possible
    std::optional<bool> printing;        // true while copies are printing; false is not used
    std::optional<PrintMode> printMode;  // `automatic` when a photo result prints by itself
    std::optional<bool> reviewsAllShots; // true when a photo series is reviewed after the last shot

    // Every non-optional member is required when reading, even those with a default.
    static constexpr auto jsonFields() {
        using B = BoothState;
        return JSONFields(
            "BoothState", field(u"screen", &B::screen), field(u"event", &B::event),
            field(u"layouts", &B::layouts), field(u"selectedLayout", &B::selectedLayout),
            field(u"shotIndex", &B::shotIndex), field(u"shotsRequired", &B::shotsRequired),
            field(u"countdown", &B::countdown), field(u"countdownTotal", &B::countdownTotal),
            field(u"previewMirrored", &B::previewMirrored), field(u"flash", &B::flash),
            field(u"filtersEnabled", &B::filtersEnabled), field(u"shareEnabled", &B::shareEnabled),
            field(u"canPrint", &B::canPrint), field(u"shareURL", &B::shareURL),
            field(u"printCount", &B::printCount), field(u"errorMessage", &B::errorMessage),
            field(u"reviewImageRevision", &B::reviewImageRevision),
            field(u"collageImageRevision", &B::collageImageRevision), field(u"captureMode", &B::captureMode),
            field(u"recording", &B::recording), field(u"animationRevision", &B::animationRevision),
            field(u"printLimitNote", &B::printLimitNote), field(u"emailEnabled", &B::emailEnabled),
            field(u"phoneCollectionEnabled", &B::phoneCollectionEnabled),
            field(u"consentText", &B::consentText), field(u"optInText", &B::optInText),
            field(u"contactNote", &B::contactNote), field(u"printError", &B::printError),
            field(u"cameraAccessDenied", &B::cameraAccessDenied), field(u"printCopies", &B::printCopies),
            field(u"maxPrintCopies", &B::maxPrintCopies), field(u"printing", &B::printing),
            field(u"printMode", &B::printMode), field(u"reviewsAllShots", &B::reviewsAllShots));
    }

    friend bool operator==(const BoothState&, const BoothState&) = default;
};

} // namespace Omberly
