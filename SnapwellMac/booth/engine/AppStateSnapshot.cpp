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
    const auto& source = m_camera->source();
    return snapshot(m_state, liveSettings(), source && source->previewMirrored());
}

BoothState AppState::snapshot(const EngineState& s, const ResolvedSettings& live, bool previewMirrored) {
    const QList<CaptureMode> modes = extraModes(live);
    const bool photo = s.selectedMode == CaptureMode::photo;
    const PrintLimits::Counts counts = printCounts(s, live);
    const bool printable = PrintLimits::canPrintNow(counts);

    BoothState state;
    state.screen = s.screen;
    state.event = s.activeEvent;
    for (qsizetype i = 0; i < std::min(s.formatIDs.size(), s.formats.size()); ++i) {
        state.layouts.append(LayoutSummary(s.formatIDs[i], s.formats[i]));
    }
    for (const CaptureMode mode : modes) {
        state.layouts.append(summary(mode));
    }
    state.selectedLayout =
        photo ? s.selectedFormat : s.formats.size() + std::max<qsizetype>(0, modes.indexOf(s.selectedMode));
    state.shotIndex = s.shotIndex;
    state.shotsRequired = shotsRequired(s);
    state.countdown = s.countdownValue;
    state.countdownTotal = s.sessionCountdown.value_or(live.countdown);
    state.previewMirrored = previewMirrored;
    state.flash = s.flash;
    state.filtersEnabled = live.filtersEnabled;
    state.shareEnabled = live.shareEnabled;
    state.canPrint = printable;
    state.shareURL = s.shareURL;
    state.printCount = s.printCount;
    if (s.screen == BoothScreen::error) {
        state.errorMessage = s.errorMessage;
    }
    state.reviewImageRevision = s.reviewRevision;
    state.collageImageRevision = s.collageRevision;

    state.captureMode = s.selectedMode;
    state.recording = s.recording;
    state.animationRevision = s.animationRevision;
    state.printLimitNote = PrintLimits::printLimitNote(counts);
    state.emailEnabled = s.emailEnabled;
    state.phoneCollectionEnabled = live.phoneCollectionEnabled;
    state.consentText = trimmedText(s.activeEvent.settings.consentText);
    state.optInText = trimmedText(s.activeEvent.settings.optInText);
    state.contactNote = s.contactNote;
    state.printError = s.printError;
    state.cameraAccessDenied = s.screen == BoothScreen::error && s.cameraAccessDenied;
    state.printCopies = PrintLimits::printCopies(counts);
    state.maxPrintCopies = printable ? PrintLimits::maxPrintCopies(counts) : 0;
    if (s.inFlightSessionCopies > 0) {
        state.printing = true;
    }
    if (photo && live.printMode == PrintMode::automatic) {
        state.printMode = PrintMode::automatic;
    }
    if (photo && !s.sessionRetakeEach && shotsRequired(s) > 1) {
        state.reviewsAllShots = true;
    }
    return state;
}

} // namespace Snapwell
