#pragma once

#include "Omberly/BoothScreen.h"
#include "Omberly/ResolvedSettings.h"
#include "booth/engine/EngineState.h"
#include "booth/engine/Flow.h"

#include <QCoroTask>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

using Omberly::BoothScreen;
using Omberly::CaptureMode;
using Omberly::ResolvedSettings;
using Omberly::SkinSmoothing;
using Omberly::Template;

class BoothClock;
class CameraManager;
class EventStore;
class GalleryServer;
class Mailer;
class OnlineSharing;
class PhotoLibrarySaving;
class PhotoPrinter;
class SessionStore;

// What the engine's parts may ask of the engine: the state outside their own slice (read-only), its
// services, and the steps that change the screen or start a flow. A part hands a finished step back
// here and the engine decides what comes next, so no part calls another. GUI thread.
class SessionHost {
public:
    // An archived session: its folder's name, the event it went to and its collage's file.
    struct SavedSession {
        QString name;
        QString eventID;
        QString collageURL;
    };

    // Screens during which the offered layouts must not change and no system dialog may show.
    static const QSet<Omberly::BoothScreen>& sessionScreens();

    // The engine, for steps that wait: they go on only while it exists.
    virtual QObject* lifetime() = 0;

    // --- State outside the parts' own slices ---
    virtual const BoothFacts& booth() const = 0;
    virtual const SessionSetup& setup() const = 0;
    virtual Omberly::ResolvedSettings liveSettings() const = 0;
    virtual Omberly::ResolvedSettings resolvedSettings(const QString& eventID) const = 0;
    virtual qint64 shotsRequired() const = 0;
    virtual bool canPrintNow() const = 0;
    virtual qint64 printCopies() const = 0;

    // --- Services ---
    virtual CameraManager& camera() const = 0;
    virtual SessionStore& session() const = 0;
    virtual EventStore& events() const = 0;
    virtual PhotoPrinter& printer() const = 0;
    virtual GalleryServer& gallery() const = 0;
    virtual PhotoLibrarySaving& photoLibrary() const = 0;
    virtual Platform::UserDefaults& defaults() const = 0;
    // Shared, so that a step waiting on it outlives the engine safely.
    virtual std::shared_ptr<BoothClock> sharedClock() const = 0;
    virtual Mailer& mailer() = 0;
    virtual OnlineSharing& online() = 0;

    // --- Steps ---
    // Schedules one change notice for the current turn of the event loop.
    virtual void markChanged() = 0;
    virtual void setScreen(Omberly::BoothScreen screen) = 0;
    // A new flow for the current session; the running one is cancelled when asked.
    virtual std::shared_ptr<Flow> replaceFlow(bool cancelPrevious) = 0;
    // The session's file writes, in order.
    virtual QFuture<void> enqueueFileWork(std::function<void()> job) = 0;
    virtual QCoro::Task<> drainFileWork() = 0;
    virtual void fail(const QString& sentence, bool accessDenied) = 0;
    virtual void refreshPrinter() = 0;

    // --- Ends of the session's steps; the engine takes the next one ---
    // A boomerang's burst of preview frames.
    virtual void burstRecorded(QList<QImage> frames) = 0;
    // The last shot of a GIF is in the work folder.
    virtual void shotsTaken() = 0;
    // What the processing screen shows while an animation is made.
    virtual void showProcessingFrame(const QImage& frame) = 0;
    // The collage or animation is in the work folder.
    virtual void resultReady() = 0;

    // --- The archive ---
    // Archives the session once; none when it could not be archived.
    virtual std::optional<SavedSession> archiveSession() = 0;
    // The archived session, without archiving; none before.
    virtual std::optional<SavedSession> savedSession() const = 0;
    // The event the session belongs to: its own while it exists, else the live one.
    virtual QString sessionEvent() const = 0;

protected:
    ~SessionHost() = default;
};

} // namespace Snapwell
