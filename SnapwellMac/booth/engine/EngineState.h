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

// Everything the booth engine knows, in one place. Only the engine and its parts write it (on the GUI
// thread); everyone else reads it through `AppState`'s accessors. The engine announces each change.
struct EngineState {
    // Forgets the session, as a reset does: its shots (the series' reduced copies too, so their memory
    // goes with the guest), result, prints, link, contacts and settings. What belongs to the booth or
    // the event, the revision counters, `selectedFormat`, `errorMessage` and `sessionRetakeEach` (set
    // again at the next session start) stay as they are.
    void clearSession();

    // Guest flow (observable). `screen` changes only through `AppState::setScreen`, which runs the
    // screen-change hook.
    Omberly::BoothScreen screen = Omberly::BoothScreen::attract;
    QString errorMessage;
    bool cameraAccessDenied = false;
    QList<Omberly::Template> formats;
    QStringList formatIDs;
    qint64 selectedFormat = 0;
    Omberly::CaptureMode selectedMode = Omberly::CaptureMode::photo;
    qint64 shotIndex = 0;
    std::optional<qint64> countdownValue;
    bool flash = false;
    bool recording = false;
    std::optional<QImage> lastShotImage;
    qint64 reviewRevision = 0;
    std::optional<QImage> collageImage;
    qint64 collageRevision = 0;
    QList<QImage> animationFrames;
    double animationDelay = 0.5;
    qint64 animationRevision = 0;
    std::optional<QImage> qrImage;
    std::optional<QString> shareURL;
    std::optional<QString> savedCollageURL;

    // Printing and contacts (observable).
    qint64 printCount = 0;
    std::optional<QString> printError;
    qint64 sessionCopies = 0;
    qint64 inFlightSessionCopies = 0;
    qint64 inFlightEventCopies = 0;
    std::optional<qint64> chosenCopies;
    qint64 eventPrints = 0;
    std::optional<QString> contactNote;
    bool emailEnabled = false;

    // Booth and event (observable).
    Omberly::Event activeEvent;
    std::optional<QImage> eventLogo;
    std::optional<QImage> eventStartImage;
    QString assetsStamp;
    bool cameraReady = false;
    bool hasPrinter = false;
    // What the last probe heard of the live printer's queue (its state and the print system's reason).
    PrinterStatus printerStatus;
    // The system's print queues as the last probe listed them, for the printer choices.
    QList<PrintQueue> printQueues;
    // Sessions saved for the live event, counted on a worker at each reload and kept by the archive.
    qint64 savedSessions = 0;
    PhotoLibraryAccess photosAccess = PhotoLibraryAccess::notDetermined;
    qint64 photosSaved = 0;
    std::optional<QString> photosError;
    bool presentingGate = false;
    bool presentingAdmin = false;

    // Session working state (plain).
    std::optional<Omberly::Template> sessionTemplate;
    std::optional<Collage::Art> sessionArt;
    std::optional<QString> sessionEventID;
    bool sessionRetakeEach = false;
    std::optional<QImage> sessionBackdrop;
    Omberly::SkinSmoothing sessionSkinSmoothing = Omberly::SkinSmoothing::off;
    std::optional<qint64> sessionCountdown;
    QStringList capturedURLs;
    QList<QImage> seriesShots;
    QStringList sessionEmails;
    QStringList sessionPhones;
    std::optional<QString> savedSessionName;
    std::optional<QString> savedSessionEventID;
    bool autoPrinted = false;
    // The collage or animation could not be made: the kept shots are all the guest has, and a reset sets
    // them aside rather than emptying the work folder.
    bool buildFailed = false;
    qint64 sessionToken = 0;
    bool tmpHoldsUnsaved = false;
    bool templatesStale = false;

    // Event images and caches (plain).
    std::optional<QImage> backdropImage;
    // Rendered layout art by layout index; filled by its readers, emptied by every layout reload.
    QHash<qint64, QImage> previewCache;

    // Timing (plain).
    std::chrono::milliseconds tick{1000};
    std::chrono::milliseconds flashDuration{220};
    std::optional<std::chrono::milliseconds> idleTimeout;
    BoothClock::Clock::time_point lastActivity;
};

} // namespace Snapwell
