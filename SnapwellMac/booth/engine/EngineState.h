#pragma once

#include "Omberly/BoothScreen.h"
#include "Omberly/CaptureMode.h"
#include "Omberly/Event.h"
#include "Omberly/ResolvedSettings.h"
#include "Omberly/Template.h"
#include "booth/engine/BoothClock.h"
#include "delivery/PhotoLibrary.h"
#include "delivery/PhotoPrinter.h"
#include "imaging/Collage.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace Snapwell {

// The booth engine's state, in slices. The engine itself writes `booth` and `session`; each of its parts
// writes only its own slice and reads the rest through the engine. Everything lives on the GUI thread;
// the rest of the booth reads it through `AppState`'s accessors, and the engine announces each change.

// What belongs to the booth and the live event, and the screen the guest sees.
struct BoothFacts {
    // Changes only through `AppState::setScreen`, which runs the screen-change hook.
    Omberly::BoothScreen screen = Omberly::BoothScreen::attract;
    QString errorMessage;
    bool cameraAccessDenied = false;
    QList<Omberly::Template> formats;
    QStringList formatIDs;
    qint64 selectedFormat = 0;

    Omberly::Event activeEvent;
    std::optional<QImage> eventLogo;
    std::optional<QImage> eventStartImage;
    std::optional<QImage> backdropImage;
    QString assetsStamp;
    bool cameraReady = false;
    bool hasPrinter = false;
    // What the last probe heard of the live printer's queue (its state and the print system's reason).
    PrinterStatus printerStatus;
    // The system's print queues as the last probe listed them, for the printer choices.
    QList<PrintQueue> printQueues;
    // Sessions saved for the live event, counted on a worker at each reload and after each archive.
    qint64 savedSessions = 0;
    bool emailEnabled = false;
    bool presentingGate = false;
    bool presentingAdmin = false;
    bool tmpHoldsUnsaved = false;
    bool templatesStale = false;
    // Rendered layout art by layout index; filled by its readers, emptied by every layout reload.
    QHash<qint64, QImage> previewCache;

    std::optional<std::chrono::milliseconds> idleTimeout;
    BoothClock::Clock::time_point lastActivity;
};

// What the guest chose and the settings a session keeps from its start to its end.
struct SessionSetup {
    // Forgets the session's choices; `sessionRetakeEach` (set again at the next start) and the token stay.
    void clear();

    Omberly::CaptureMode selectedMode = Omberly::CaptureMode::photo;
    std::optional<Omberly::Template> sessionTemplate;
    std::optional<Collage::Art> sessionArt;
    std::optional<QString> sessionEventID;
    bool sessionRetakeEach = false;
    std::optional<QImage> sessionBackdrop;
    Omberly::SkinSmoothing sessionSkinSmoothing = Omberly::SkinSmoothing::off;
    std::optional<qint64> sessionCountdown;
    // Counts sessions; a step that waited goes on only while its session is the current one.
    qint64 sessionToken = 0;
};

// The countdown and the shots (`SessionCapture`).
struct CaptureState {
    // Forgets the shots (the series' reduced copies too, so their memory goes with the guest).
    void clear();

    qint64 shotIndex = 0;
    std::optional<qint64> countdownValue;
    bool flash = false;
    bool recording = false;
    // The shot (or contact sheet) under review; an animation's first frame while it is made.
    std::optional<QImage> lastShotImage;
    qint64 reviewRevision = 0;
    QStringList capturedURLs;
    QList<QImage> seriesShots;

    std::chrono::milliseconds tick{1000};
    std::chrono::milliseconds flashDuration{220};
};

// The collage or animation (`SessionOutput`).
struct OutputState {
    void clear();

    std::optional<QImage> collageImage;
    qint64 collageRevision = 0;
    QList<QImage> animationFrames;
    double animationDelay = 0.5;
    qint64 animationRevision = 0;
    // The collage or animation could not be made: the kept shots are all the guest has, and a reset sets
    // them aside rather than emptying the work folder.
    bool buildFailed = false;
};

// Prints and the guest's link (`ResultActions`).
struct ResultState {
    // Forgets the session's prints and link; the event's counts stay.
    void clear();
    // What every result starts from, within its session.
    void clearForResult();

    qint64 printCount = 0;
    std::optional<QString> printError;
    qint64 sessionCopies = 0;
    qint64 inFlightSessionCopies = 0;
    qint64 inFlightEventCopies = 0;
    std::optional<qint64> chosenCopies;
    qint64 eventPrints = 0;
    bool autoPrinted = false;
    std::optional<QImage> qrImage;
    std::optional<QString> shareURL;
};

// The contacts a guest left (`Contacts`).
struct ContactState {
    void clear();

    QStringList sessionEmails;
    QStringList sessionPhones;
    std::optional<QString> contactNote;
};

// The archived session and Photos (`SessionArchive`).
struct ArchiveState {
    // Forgets the archived session; what Photos said stays.
    void clear();

    std::optional<QString> savedSessionName;
    std::optional<QString> savedSessionEventID;
    std::optional<QString> savedCollageURL;
    PhotoLibraryAccess photosAccess = PhotoLibraryAccess::notDetermined;
    qint64 photosSaved = 0;
    std::optional<QString> photosError;
};

struct EngineState {
    // Forgets the session, as a reset does: its choices, shots, result, prints, link and contacts. What
    // belongs to the booth or the event, the revision counters, `selectedFormat`, `errorMessage` and
    // `sessionRetakeEach` (set again at the next session start) stay as they are.
    void clearSession();

    BoothFacts booth;
    SessionSetup session;
    CaptureState capture;
    OutputState output;
    ResultState results;
    ContactState contacts;
    ArchiveState archive;
};

} // namespace Snapwell
