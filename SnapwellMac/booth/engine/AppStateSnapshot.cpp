/*
 * Turns the engine's state slices into the flat BoothState that the rest of the booth reads.
 * boothState gathers the engine state, the live settings and the camera's mirroring, and hands
 * them to snapshot, which reads no members of its own. Print limits are counted once there, so
 * canPrint, the limit note and the copy numbers agree with each other.
 */
#include "booth/engine/AppState.h"

#include "booth/engine/ConsentText.h"
#include "camera/CameraManager.h"

namespace Snapwell {

using Omberly::PrintMode;

BoothState AppState::boothState() const {
    const auto& source = m_camera->source();
    // Without a camera source the preview counts as not mirrored.
    return snapshot(m_state, liveSettings(), source && source->previewMirrored());
}

BoothState AppState::snapshot(const EngineState& s, const ResolvedSettings& live, bool previewMirrored) {
    const QList<CaptureMode> modes = extraModes(live);
    const bool photo = s.session.selectedMode == CaptureMode::photo;
    const PrintLimits::Counts counts = printCounts(s, live);
    const bool printable = PrintLimits::canPrintNow(counts);

    BoothState state;
    state.screen = s.booth.screen;
    state.event = s.booth.activeEvent;
    // Stops at the shorter list, so neither index can run past its end.
    for (qsizetype i = 0; i < std::min(s.booth.formatIDs.size(), s.booth.formats.size()); ++i) {
        state.layouts.append(LayoutSummary(s.booth.formatIDs[i], s.booth.formats[i]));
    }
    for (const CaptureMode mode : modes) {
        state.layouts.append(summary(mode));
    }
    // Extra modes are numbered after the formats: with three formats, the second extra mode is 3 +
    // 1 = 4. A mode missing from the list gives -1, which is raised to 0.
    state.selectedLayout =
        photo ? s.booth.selectedFormat
              : s.booth.formats.size() + std::max<qsizetype>(0, modes.indexOf(s.session.selectedMode));
    state.shotIndex = s.capture.shotIndex;
    state.shotsRequired = shotsRequired(s);
    state.countdown = s.capture.countdownValue;
    // A countdown held by the session wins over the live setting.
    state.countdownTotal = s.session.sessionCountdown.value_or(live.countdown);
    state.previewMirrored = previewMirrored;
    state.flash = s.capture.flash;
    state.filtersEnabled = live.filtersEnabled;
    state.shareEnabled = live.shareEnabled;
    state.canPrint = printable;
    state.shareURL = s.results.shareURL;
    state.printCount = s.results.printCount;
    // The stored message survives a session reset, so it is passed on only while the error screen
    // shows.
    if (s.booth.screen == BoothScreen::error) {
        state.errorMessage = s.booth.errorMessage;
    }
    state.reviewImageRevision = s.capture.reviewRevision;
    state.collageImageRevision = s.output.collageRevision;

    state.captureMode = s.session.selectedMode;
    state.recording = s.capture.recording;
    state.animationRevision = s.output.animationRevision;
    state.printLimitNote = PrintLimits::printLimitNote(counts);
    state.emailEnabled = s.booth.emailEnabled;
    state.phoneCollectionEnabled = live.phoneCollectionEnabled;
    state.consentText = ConsentText::shown(s.booth.activeEvent.settings.consentText);
    state.optInText = ConsentText::shown(s.booth.activeEvent.settings.optInText);
    state.contactNote = s.contacts.contactNote;
    state.printError = s.results.printError;
    state.cameraAccessDenied = s.booth.screen == BoothScreen::error && s.booth.cameraAccessDenied;
    state.printCopies = PrintLimits::printCopies(counts);
    // Zero whenever printing is refused, so the maximum never contradicts canPrint.
    state.maxPrintCopies = printable ? PrintLimits::maxPrintCopies(counts) : 0;
    if (s.results.inFlightSessionCopies > 0) {
        state.printing = true;
    }
    if (photo && live.printMode == PrintMode::automatic) {
        state.printMode = PrintMode::automatic;
    }
    // Needs at least two shots, and a session that doesn't offer a retake after each one.
    if (photo && !s.session.sessionRetakeEach && shotsRequired(s) > 1) {
        state.reviewsAllShots = true;
    }
    return state;
}

} // namespace Snapwell
