#include "booth/engine/EngineState.h"

namespace Snapwell {

void EngineState::clearSession() {
    capturedURLs.clear();
    seriesShots.clear();
    shotIndex = 0;
    countdownValue.reset();
    flash = false;
    lastShotImage.reset();
    collageImage.reset();
    qrImage.reset();
    shareURL.reset();
    printCount = 0;
    sessionCopies = 0;
    inFlightSessionCopies = 0;
    chosenCopies.reset();
    printError.reset();
    autoPrinted = false;
    buildFailed = false;
    savedCollageURL.reset();
    savedSessionName.reset();
    savedSessionEventID.reset();
    sessionTemplate.reset();
    sessionArt.reset();
    sessionBackdrop.reset();
    sessionSkinSmoothing = Omberly::SkinSmoothing::off;
    sessionCountdown.reset();
    sessionEventID.reset();
    sessionEmails.clear();
    sessionPhones.clear();
    cameraAccessDenied = false;
    selectedMode = Omberly::CaptureMode::photo;
    recording = false;
    animationFrames.clear();
    contactNote.reset();
}

} // namespace Snapwell
