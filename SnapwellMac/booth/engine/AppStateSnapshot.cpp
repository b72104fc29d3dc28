#include "booth/engine/AppState.h"

#include "camera/CameraManager.h"

namespace Snapwell {

using Omberly::PrintMode;

namespace {

// An event's own contact text as guests see it; none when nothing is left after trimming.
std::optional<QString> trimmedText(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

BoothState AppState::boothState() const {
    const ResolvedSettings live = liveSettings();
    const QList<CaptureMode> modes = extraModes();
    const bool photo = selectedMode == CaptureMode::photo;
    const bool printable = canPrintNow();

    BoothState state;
    state.screen = m_screen;
    state.event = activeEvent;
    for (qsizetype i = 0; i < std::min(formatIDs.size(), formats.size()); ++i) {
        state.layouts.append(LayoutSummary(formatIDs[i], formats[i]));
    }
    for (const CaptureMode mode : modes) {
        state.layouts.append(summary(mode));
    }
    state.selectedLayout =
        photo ? selectedFormat : formats.size() + std::max<qsizetype>(0, modes.indexOf(selectedMode));
    state.shotIndex = shotIndex;
    state.shotsRequired = shotsRequired();
    state.countdown = countdownValue;
    state.countdownTotal = sessionCountdown.value_or(live.countdown);
    const auto& source = m_camera->source();
    state.previewMirrored = source && source->previewMirrored();
    state.flash = flash;
    state.filtersEnabled = live.filtersEnabled;
    state.shareEnabled = live.shareEnabled;
    state.canPrint = printable;
    state.shareURL = shareURL;
    state.printCount = printCount;
    if (m_screen == BoothScreen::error) {
        state.errorMessage = errorMessage;
    }
    state.reviewImageRevision = reviewRevision;
    state.collageImageRevision = collageRevision;

    state.captureMode = selectedMode;
    state.recording = recording;
    state.animationRevision = animationRevision;
    state.printLimitNote = printLimitNote();
    state.emailEnabled = emailEnabled;
    state.phoneCollectionEnabled = live.phoneCollectionEnabled;
    state.consentText = trimmedText(activeEvent.settings.consentText);
    state.optInText = trimmedText(activeEvent.settings.optInText);
    state.contactNote = contactNote;
    state.printError = printError;
    state.cameraAccessDenied = m_screen == BoothScreen::error && cameraAccessDenied;
    state.printCopies = printCopies();
    state.maxPrintCopies = printable ? maxPrintCopies() : 0;
    if (inFlightSessionCopies > 0) {
        state.printing = true;
    }
    if (photo && live.printMode == PrintMode::automatic) {
        state.printMode = PrintMode::automatic;
    }
    if (photo && !sessionRetakeEach && shotsRequired() > 1) {
        state.reviewsAllShots = true;
    }
    return state;
}

} // namespace Snapwell
