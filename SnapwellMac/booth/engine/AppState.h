#pragma once

#include "Omberly/BoothIntent.h"
#include "Omberly/BoothScreen.h"
#include "Omberly/BoothState.h"
#include "Omberly/CaptureMode.h"
#include "Omberly/ContactConsent.h"
#include "Omberly/Event.h"
#include "Omberly/LayoutSummary.h"
#include "Omberly/PrintMode.h"
#include "Omberly/ResolvedSettings.h"
#include "Omberly/Template.h"
#include "booth/engine/BoothClock.h"
#include "booth/engine/EngineState.h"
#include "booth/engine/Flow.h"
#include "booth/engine/PrintLimits.h"
#include "booth/engine/SessionHost.h"
#include "delivery/PhotoLibrary.h"
#include "imaging/Collage.h"
#include "imaging/FilterPreset.h"
#include "imaging/TemplateStore.h"
#include "storage/EventStore.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class CameraManager;
class Contacts;
class FileWork;
class GalleryServer;
class Mailer;
class OnlineSharing;
class PhotoPrinter;
class ResultActions;
class SessionArchive;
class SessionCapture;
class SessionOutput;
class SessionStore;
class TemplateStore;

using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Omberly::BoothState;
using Omberly::CaptureMode;
using Omberly::ContactConsent;
using Omberly::LayoutSummary;
using Omberly::ResolvedSettings;
using Omberly::SkinSmoothing;
using Omberly::Template;

// The single owner of the booth's live state in booth mode, confined to the GUI thread. Guest screens
// send intents to `handle` and render `boothState()`; the rest of the booth reads the state through the
// accessors below and changes it only through the named operations. Every change is announced through
// `changed()`, coalesced to once per turn of the event loop.
//
// The session's steps live in the engine's parts, each with its own slice of the state: `SessionCapture`
// (countdown, shots, boomerang), `SessionOutput` (filters, collage, animation), `ResultActions` (printing
// and the link), `Contacts` (e-mail and phone numbers) and `SessionArchive` (archive, activity, outputs
// after the session, Photos). They reach the engine only through `SessionHost`, and the engine takes
// the session's steps in order: no part calls another. `FileWork` runs the session's file writes in order.
class AppState final : public QObject, private SessionHost {
    Q_OBJECT

public:
    using Clock = BoothClock::Clock;
    using SkinSmootherHook = std::function<std::optional<QImage>(const QImage&, SkinSmoothing)>;
    using Flow = Snapwell::Flow;

    // Screens on which the idle watch returns to the welcome screen.
    static const QSet<BoothScreen>& idleScreens();
    // Screens during which the offered layouts must not change.
    static const QSet<BoothScreen>& sessionScreens();

    struct Services {
        CameraManager* camera = nullptr;                  // required; not owned
        SessionStore* session = nullptr;                  // required; not owned
        TemplateStore* templates = nullptr;               // required; not owned
        std::shared_ptr<PhotoPrinter> printer;            // required
        std::shared_ptr<PhotoLibrarySaving> photos;       // none: the built-in Photos saver
        std::shared_ptr<Platform::UserDefaults> defaults; // required
        std::shared_ptr<BoothClock> clock;                // none: the real clock
        std::shared_ptr<GalleryServer> gallery;           // none: a new gallery server
        // Builders of the lazily made services (tests swap them); none: the real ones.
        std::function<std::unique_ptr<Mailer>()> makeMailer;
        std::function<std::unique_ptr<OnlineSharing>()> makeOnline;
        // Smoothing of photo shots, called from any thread; none: the booth's own.
        SkinSmootherHook skinSmoother;
        // How long the end waits for the file work; none: the file work's own bound.
        std::optional<std::chrono::milliseconds> fileWorkEndWait;
    };

    explicit AppState(Services services, QObject* parent = nullptr);
    ~AppState() override;

    // --- Guest flow (observable; the rest of the state is read by the engine tests' access) ------
    BoothScreen screen() const { return m_state.booth.screen; }
    const QList<Template>& formats() const { return m_state.booth.formats; }
    qint64 shotIndex() const { return m_state.capture.shotIndex; }
    std::optional<qint64> countdownValue() const { return m_state.capture.countdownValue; }
    const std::optional<QImage>& lastShotImage() const { return m_state.capture.lastShotImage; }
    const std::optional<QImage>& collageImage() const { return m_state.output.collageImage; }
    const QList<QImage>& animationFrames() const { return m_state.output.animationFrames; }
    double animationDelay() const { return m_state.output.animationDelay; }

    // --- Printing (observable) ----------------------------------------------------------------
    qint64 printCount() const { return m_state.results.printCount; }
    qint64 eventPrints() const { return m_state.results.eventPrints; }

    // --- Booth and event (observable) ---------------------------------------------------------
    const Omberly::Event& activeEvent() const { return m_state.booth.activeEvent; }
    const std::optional<QImage>& eventLogo() const { return m_state.booth.eventLogo; }
    const std::optional<QImage>& eventStartImage() const { return m_state.booth.eventStartImage; }
    const QString& assetsStamp() const { return m_state.booth.assetsStamp; }
    bool cameraReady() const { return m_state.booth.cameraReady; }
    bool hasPrinter() const { return m_state.booth.hasPrinter; }
    const PrinterStatus& printerStatus() const { return m_state.booth.printerStatus; }
    const QList<PrintQueue>& printQueues() const { return m_state.booth.printQueues; }
    qint64 savedSessions() const { return m_state.booth.savedSessions; }
    PhotoLibraryAccess photosAccess() const { return m_state.archive.photosAccess; }
    qint64 photosSaved() const { return m_state.archive.photosSaved; }
    const std::optional<QString>& photosError() const { return m_state.archive.photosError; }
    bool presentingGate() const { return m_state.booth.presentingGate; }
    bool presentingAdmin() const { return m_state.booth.presentingAdmin; }

    // --- Session and caches (read-only) -------------------------------------------------------
    const std::optional<QString>& sessionEventID() const { return m_state.session.sessionEventID; }
    // Rendered layout art by layout index, shared by the guest model and the link server.
    const QHash<qint64, QImage>& previewCache() const { return m_state.booth.previewCache; }

    // --- What the rest of the booth changes ---------------------------------------------------
    // The admin password gate and the admin window, shown over the booth window while set.
    void setPresentingGate(bool presenting);
    void setPresentingAdmin(bool presenting);
    // The settings screens' new idle time-out (none: never); the idle wait starts afresh.
    void setIdleTimeout(std::optional<std::chrono::milliseconds> timeout);
    // Keeps rendered layout art for the next reader; the next layout reload empties the cache.
    void cachePreview(qint64 index, const QImage& art);

    // --- Services -----------------------------------------------------------------------------
    CameraManager& camera() const override { return *m_camera; }
    TemplateStore& store() const { return *m_store; }
    SessionStore& session() const override { return *m_session; }
    EventStore& events() const override { return *m_events; }
    PhotoPrinter& printer() const override { return *m_printer; }
    GalleryServer& gallery() const override { return *m_gallery; }
    PhotoLibrarySaving& photoLibrary() const override { return *m_photoLibrary; }
    Platform::UserDefaults& defaults() const override { return *m_defaults; }
    // The same store, for work that reads it after the caller has returned (on a worker).
    const std::shared_ptr<Platform::UserDefaults>& sharedDefaults() const { return m_defaults; }
    BoothClock& clock() const { return *m_clock; }
    Mailer& mailer() override;        // built on first use
    OnlineSharing& online() override; // built on first use
    bool hasOnline() const { return m_online != nullptr; }
    void install(std::unique_ptr<OnlineSharing> online);
    bool usesOnline() const;

    // The booth's own skin smoothing, the hook's initial value.
    static SkinSmootherHook defaultSkinSmoother();

    // --- Derived values ----------------------------------------------------------------------
    ResolvedSettings liveSettings() const override;
    ResolvedSettings resolvedSettings(const QString& eventID) const override;
    qint64 shotsRequired() const override { return shotsRequired(m_state); }
    QList<CaptureMode> extraModes() const { return extraModes(liveSettings()); }
    std::optional<QString> animationFileURL() const;
    std::optional<QString> printLimitNote() const;
    bool canPrintNow() const override;
    qint64 maxPrintCopies() const;
    qint64 printCopies() const override;
    // The file a print sends; none when nothing printable exists.
    std::optional<QString> printFileURL() const;
    // The event the session belongs to.
    QString sessionEvent() const override;
    static LayoutSummary summary(CaptureMode mode);
    static QString caseName(const BoothIntent& intent);
    static QStringList photosFiles(const QString& folder, CaptureMode mode);

    // The derived values as pure functions of a state and the live settings.
    static qint64 shotsRequired(const EngineState& state);
    static QList<CaptureMode> extraModes(const ResolvedSettings& live);
    static PrintLimits::Counts printCounts(const EngineState& state, const ResolvedSettings& live);

    // The snapshot every guest screen renders.
    BoothState boothState() const;
    // The snapshot of a given state, with the live settings and the camera's mirroring.
    static BoothState snapshot(const EngineState& state, const ResolvedSettings& live, bool previewMirrored);

    // --- Operations (GUI thread) --------------------------------------------------------------
    // Reads the layout library again on a worker; the layouts offered follow on the GUI thread.
    void reloadTemplates();
    // Whether a read of the layout library is under way.
    bool readingTemplates() const { return m_templateReads > 0; }
    void reloadActiveEvent();
    void refreshPrinter() override;
    // Whether the live event offers e-mail and the mailer has a sender and a key; the key is read again
    // off the GUI thread, and the answer follows when it changes anything.
    void refreshEmailAvailability();
    void startCamera();
    bool resumePendingOutbox();

    // Takes a guest's intent. The future finishes once the guest has been answered: for an address or a
    // number left on the result screen, once they have been told how that one went (its note set); for
    // anything else, and for one not taken, at once.
    QFuture<void> handle(const BoothIntent& intent);
    void startOver();
    // Deletes the event's contacts. The engine's file work alone writes the contacts file, guests'
    // entries included: the purge takes its turn among them, so it removes every contact left before
    // it and none left after. The future gives whether a file was removed.
    QFuture<bool> purgeContacts(const QString& eventID);
    void fail(const QString& sentence, bool accessDenied) override;
    void cameraStarted(bool ok);
    void eventWillBeDeleted(const QString& eventID);
    void sessionHiddenChanged(const QString& eventID, const QString& session, bool hidden);

    // Photos permission: read it afresh; ask for it when an event needs it and no guest is in a session
    // (the given event's own settings count, else the live ones); ask for it if undecided.
    void refreshPhotosAccess();
    void requestPhotosAccessIfNeeded(const std::optional<Omberly::Event>& event = std::nullopt);
    QCoro::Task<> requestPhotosAccess();

    // Resumes once the session's pending file writes are on disk (the composition root quits after).
    QCoro::Task<> drainFileWork() override;
    // Ends the idle watch and resumes once its loop has returned (within a poll), so that no sleep of it
    // is left pending when the event loop stops.
    QCoro::Task<> stopIdleWatch();

    // The running countdown, capture or build; only the engine cancels it.
    std::shared_ptr<const Flow> flowTask() const { return m_flowTask; }

    // Defined by the engine tests only, their one way in: reads the whole state, sets up scenes no guest
    // can reach and runs inner steps.
    struct TestAccess;

signals:
    // Something observable changed; read the state or `boothState()` again.
    void changed();

private:
    // --- What the parts ask of the engine -----------------------------------------------------
    QObject* lifetime() override { return this; }
    SessionHost& host() { return *this; }
    const BoothFacts& booth() const override { return m_state.booth; }
    const SessionSetup& setup() const override { return m_state.session; }
    std::shared_ptr<BoothClock> sharedClock() const override { return m_clock; }
    // The one way the screen changes: runs the screen-change hook.
    void setScreen(BoothScreen screen) override;
    // Schedules one `changed()` for the current turn of the event loop.
    void markChanged() override;
    std::shared_ptr<Flow> replaceFlow(bool cancelPrevious) override;
    QFuture<void> enqueueFileWork(std::function<void()> job) override;
    void burstRecorded(QList<QImage> frames) override;
    void shotsTaken() override;
    void showProcessingFrame(const QImage& frame) override;
    void resultReady() override;
    std::optional<SavedSession> archiveSession() override;
    std::optional<SavedSession> savedSession() const override;

    // --- The session's steps, in order --------------------------------------------------------
    std::optional<std::chrono::milliseconds> idleTimeoutSetting() const;
    void refreshAssetsStamp();
    // `emailEnabled` from the settings and what the mailer knows now.
    void updateEmailAvailability();

    void startSession(qint64 index);
    void retake();
    // The guest keeps what is reviewed, with `filter` applied to the kept files: the next shot of a
    // series reviewed shot by shot, else the collage.
    void keep(FilterPreset filter);
    void startCollage();
    // Resets the result's prints and link, archives the session and shows the result.
    void showResult();
    // The guest's link; a note for the guest when asked for and none can be made.
    void publishLink(bool asked);
    void watchForIdle();
    QCoro::Task<> idleLoop();
    // The event store's announcements. Deciding happens before an event's folder goes to the Trash (its
    // records are gone afterwards), on the deleting thread; telling online sharing once it is gone.
    void noteEventDeletion(const QString& eventID);
    void eventDeleted(const QString& eventID);
    bool needsTellingOfDeletion(const QString& eventID) const;
    static QCoro::Task<> probePrinter(QPointer<AppState> self, std::shared_ptr<Flow> probe,
                                      std::shared_ptr<PhotoPrinter> printer, std::optional<QString> name);
    // At most `maxPixel` on the longer side, whatever the file holds.
    static std::optional<QImage> decodeEventImage(const std::optional<QString>& path, qint64 maxPixel);
    // Decodes the live event's logo, welcome picture and backdrop on a picture worker; the pictures
    // follow on the GUI thread unless a later reload asked again.
    void loadEventImages();
    static QCoro::Task<> decodeEventImages(QPointer<AppState> self, quint64 request,
                                           std::array<std::optional<QString>, 3> paths);
    static QCoro::Task<> takeTemplates(QPointer<AppState> self, quint64 request,
                                       QFuture<QList<TemplateFile>> reading);
    // The layouts offered: those of the live event among `files`, else all of them.
    void showTemplates(const QList<TemplateFile>& files);
    // Counts the live event's saved sessions on a worker; the count follows on the GUI thread.
    void countSavedSessions();
    static QCoro::Task<> takeSessionCount(QPointer<AppState> self, quint64 request, QFuture<qint64> counting);

    EngineState m_state;
    CameraManager* m_camera = nullptr;
    SessionStore* m_session = nullptr;
    TemplateStore* m_store = nullptr;
    // Goes after the gallery: the gallery's serving threads read the store until it ends. Shared with
    // the file jobs, which may outlast the end's wait for them.
    std::shared_ptr<EventStore> m_events;
    std::shared_ptr<PhotoPrinter> m_printer;
    std::shared_ptr<GalleryServer> m_gallery;
    std::shared_ptr<PhotoLibrarySaving> m_photoLibrary;
    std::shared_ptr<Platform::UserDefaults> m_defaults;
    std::shared_ptr<BoothClock> m_clock;
    std::unique_ptr<Mailer> m_mailer;
    std::unique_ptr<OnlineSharing> m_online;
    // Read by the event store's deletion notice, which may come from another thread.
    std::atomic<bool> m_onlineBuilt = false;
    std::function<std::unique_ptr<Mailer>()> m_makeMailer;
    std::function<std::unique_ptr<OnlineSharing>()> m_makeOnline;

    // Events whose deletion online sharing must hear of once their folder is gone.
    std::mutex m_deletionsMutex;
    QSet<QString> m_deletionsToTell;

    // The current session's token as flows see it; follows `sessionToken` at every reset.
    std::shared_ptr<qint64> m_liveToken = std::make_shared<qint64>(0);
    std::shared_ptr<Flow> m_flowTask;
    std::shared_ptr<Flow> m_idleWatch;
    QCoro::Task<> m_idleLoop;
    // A session ended since freed memory was last handed back to the system.
    bool m_freedMemoryToHandBack = false;
    std::shared_ptr<Flow> m_printerProbe;
    bool m_changePending = false;
    // Only the newest request of each kind may write its answer.
    quint64 m_imagesRequest = 0;
    quint64 m_countRequest = 0;
    quint64 m_templatesRequest = 0;
    int m_templateReads = 0;
    bool m_strayArtChecked = false;
    QList<QFuture<qint64>> m_listings;
    std::optional<QString> m_countedSession;

    // The parts go before the services and the state they use; the file work last, since it waits for
    // the writes the parts queued.
    std::unique_ptr<FileWork> m_fileWork;
    std::unique_ptr<SessionArchive> m_archive;
    std::unique_ptr<ResultActions> m_results;
    std::unique_ptr<Contacts> m_contacts;
    std::unique_ptr<SessionOutput> m_output;
    std::unique_ptr<SessionCapture> m_capture;
};

} // namespace Snapwell
