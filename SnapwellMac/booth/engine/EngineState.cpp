/*
 * Resets the engine's state slice by slice between guests. clearSession runs the clear of each
 * slice except booth, and fields that a clear leaves out, such as the revision counters, carry
 * over into the next session.
 */
#include "booth/engine/EngineState.h"

namespace Snapwell {

void SessionSetup::clear() {
    selectedMode = Omberly::CaptureMode::photo;
    sessionTemplate.reset();
    sessionArt.reset();
    sessionEventID.reset();
    sessionBackdrop.reset();
    sessionSkinSmoothing = Omberly::SkinSmoothing::off;
    sessionCountdown.reset();
}

void CaptureState::clear() {
    shotIndex = 0;
    countdownValue.reset();
    flash = false;
    recording = false;
    lastShotImage.reset();
    capturedURLs.clear();
    seriesShots.clear();
}

void OutputState::clear() {
    collageImage.reset();
    animationFrames.clear();
    buildFailed = false;
}

void ResultState::clearForResult() {
    qrImage.reset();
    shareURL.reset();
    printCount = 0;
    sessionCopies = 0;
    inFlightSessionCopies = 0;
    chosenCopies.reset();
    printError.reset();
}

// clearForResult leaves autoPrinted alone, so the flag holds across several results of one session
// and falls only here.
void ResultState::clear() {
    clearForResult();
    autoPrinted = false;
}

void ContactState::clear() {
    sessionEmails.clear();
    sessionPhones.clear();
    contactNote.reset();
}

void ArchiveState::clear() {
    savedSessionName.reset();
    savedSessionEventID.reset();
    savedCollageURL.reset();
}

// Of the booth slice only the camera denial is reset; layouts, event and screen stay.
void EngineState::clearSession() {
    booth.cameraAccessDenied = false;
    session.clear();
    capture.clear();
    output.clear();
    results.clear();
    contacts.clear();
    archive.clear();
}

} // namespace Snapwell
