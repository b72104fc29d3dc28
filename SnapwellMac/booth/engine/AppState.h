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
#include "delivery/PhotoLibrary.h"
#include "imaging/Collage.h"
#include "imaging/FilterPreset.h"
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

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class CameraManager;
class GalleryServer;
class Mailer;
class OnlineSharing;
class PhotoPrinter;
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
// send intents to `handle` and render `boothState()`; every change of an observable field is
// announced through `changed()` (coalesced to once per turn of the event loop).
//
// Session work runs as cancellable flows (`flowTask`): each step checks, after every wait, that its
// flow was not cancelled and that the screen is still the one it belongs to; file writes of a session
// run one at a time on the file-work chain.
class AppState : public QObject {
    Q_OBJECT

public:
    using Clock = BoothClock::Clock;
    using SkinSmootherHook = std::function<std::optional<QImage>(const QImage&, SkinSmoothing)>;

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
    };

    explicit AppState(Services services, QObject* parent = nullptr);
    ~AppState() override;

    // --- Guest flow (observable) ----------------------------------------------------------------
    BoothScreen screen() const { return m_screen; }
    void setScreen(BoothScreen screen); // runs the screen-change hook
    QString errorMessage;
    bool cameraAccessDenied = false;
    QList<Template> formats;
    QStringList formatIDs;
    qint64 selectedFormat = 0;
    CaptureMode selectedMode = CaptureMode::photo;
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

    // --- Printing and contacts (observable) ---------------------------------------------------
    qint64 printCount = 0;
    std::optional<QString> printError;
    qint64 sessionCopies = 0;
    qint64 inFlightSessionCopies = 0;
    qint64 inFlightEventCopies = 0;
    std::optional<qint64> chosenCopies;
    qint64 eventPrints = 0;
    std::optional<QString> contactNote;
    bool emailEnabled = false;

    // --- Booth and event (observable) ---------------------------------------------------------
    Omberly::Event activeEvent;
    std::optional<QImage> eventLogo;
    std::optional<QImage> eventStartImage;
    QString assetsStamp;
    bool cameraReady = false;
    bool hasPrinter = false;
    PhotoLibraryAccess photosAccess = PhotoLibraryAccess::notDetermined;
    qint64 photosSaved = 0;
    std::optional<QString> photosError;
    bool presentingGate = false;
    bool presentingAdmin = false;

    // --- Services -----------------------------------------------------------------------------
    CameraManager& camera() const { return *m_camera; }
    TemplateStore& store() const { return *m_store; }
    SessionStore& session() const { return *m_session; }
    EventStore& events() { return *m_events; }
    PhotoPrinter& printer() const { return *m_printer; }
    GalleryServer& gallery() const { return *m_gallery; }
    PhotoLibrarySaving& photoLibrary() const { return *m_photoLibrary; }
    Platform::UserDefaults& defaults() const { return *m_defaults; }
    BoothClock& clock() const { return *m_clock; }
    Mailer& mailer();        // built on first use
    OnlineSharing& online(); // built on first use
    bool hasOnline() const { return m_online != nullptr; }
    void install(std::unique_ptr<OnlineSharing> online);
    bool usesOnline() const;

    // --- Session working state ----------------------------------------------------------------
    std::optional<Template> sessionTemplate;
    std::optional<Collage::Art> sessionArt;
    std::optional<QString> sessionEventID;
    bool sessionRetakeEach = false;
    std::optional<QImage> sessionBackdrop;
    SkinSmoothing sessionSkinSmoothing = SkinSmoothing::off;
    std::optional<qint64> sessionCountdown;
    QStringList capturedURLs;
    QList<QImage> seriesShots;
    QStringList sessionEmails;
    QStringList sessionPhones;
    std::optional<QString> savedSessionName;
    std::optional<QString> savedSessionEventID;
    bool autoPrinted = false;
    qint64 sessionToken = 0;
    bool tmpHoldsUnsaved = false;
    bool templatesStale = false;

    std::optional<QImage> backdropImage;
    QHash<qint64, QImage> previewCache;

    // --- Timing ------------------------------------------------------------------------------
    std::chrono::milliseconds tick{1000};
    std::chrono::milliseconds flashDuration{220};
    std::optional<std::chrono::milliseconds> idleTimeout;
    Clock::time_point lastActivity;

    SkinSmootherHook skinSmoother;
    // The booth's own skin smoothing; an empty `skinSmoother` stands for it.
    static SkinSmootherHook defaultSkinSmoother();

    // --- Derived values ----------------------------------------------------------------------
    ResolvedSettings liveSettings() const;
    // The booth's idle time-out setting; none when it is 0.
    std::optional<std::chrono::milliseconds> idleTimeoutSetting() const;
    ResolvedSettings resolvedSettings(const QString& eventID) const;
    qint64 shotsRequired() const;
    QList<CaptureMode> extraModes() const;
    std::optional<QString> animationFileURL() const;
    std::optional<QString> printLimitNote() const;
    bool canPrintNow() const;
    qint64 maxPrintCopies() const;
    qint64 printCopies() const;
    std::optional<QString> printFileURL() const;
    QString sessionEvent() const;
    static LayoutSummary summary(CaptureMode mode);
    static QString caseName(const BoothIntent& intent);
    static QStringList photosFiles(const QString& folder, CaptureMode mode);

    // The snapshot every guest screen renders.
    BoothState boothState() const;

    // --- Operations (GUI thread) --------------------------------------------------------------
    void reloadTemplates();
    void reloadActiveEvent();
    void refreshAssetsStamp();
    void refreshPrinter();
    void refreshEmailAvailability();
    void startCamera();
    bool resumePendingOutbox();

    void handle(const BoothIntent& intent);
    void startOver();
    void fail(const QString& sentence, bool accessDenied);
    void cameraStarted(bool ok);
    void eventWillBeDeleted(const QString& eventID);
    void sessionHiddenChanged(const QString& eventID, const QString& session, bool hidden);

    // Capture (countdown, shots, boomerang).
    void beginCountdown(std::optional<qint64> seconds);
    // Review and output building.
    void keep(FilterPreset filter);
    QFuture<void> enqueueFileWork(std::function<void()> job);
    QCoro::Task<> drainFileWork();
    void startCollage();
    QCoro::Task<> buildAnimation(QList<QImage> frames, double delay);
    void showResult();
    // Result actions.
    void printCollage();
    void printFinished(bool ok, qint64 copies, const QString& eventID, const std::optional<QString>& session,
                       qint64 token);
    void sendEmail(const QString& address, const ContactConsent& consent);
    void leavePhone(const QString& number, const ContactConsent& consent);
    void publishLink();
    std::optional<EventStore::Consent> consentRecord(const ContactConsent& consent);
    // Archive and after-session outputs.
    std::optional<QString> archiveSession();
    void logSession();
    void autoPrintIfWanted();
    void finishOutputs(const QString& folder, const QString& eventID);
    void saveToPhotos(const QString& folder, CaptureMode mode, const QString& eventID, const QString& title,
                      std::optional<QFuture<void>> after);
    QCoro::Task<> addToPhotos(QString folder, CaptureMode mode, QString eventID, QString title);
    void requestPhotosAccessIfNeeded(const std::optional<Omberly::Event>& event = std::nullopt);
    QCoro::Task<> requestPhotosAccess();

    // The running flow (countdown, capture or build); cancelling only asks it to stop.
    // A flow made by `replaceFlow` belongs to one session (its `sessionToken`) and counts as cancelled
    // once the engine has moved on to another session or is gone, even if nobody cancelled it.
    class Flow {
    public:
        Flow() = default;
        Flow(qint64 token, std::weak_ptr<const qint64> liveToken)
            : m_token(token), m_liveToken(std::move(liveToken)) {}
        void cancel() { *m_cancelled = true; }
        bool isCancelled() const { return *m_cancelled || isStale(); }
        std::optional<qint64> token() const { return m_token; }

    private:
        bool isStale() const {
            if (!m_token) {
                return false;
            }
            const auto live = m_liveToken.lock();
            return !live || *live != *m_token;
        }

        std::shared_ptr<bool> m_cancelled = std::make_shared<bool>(false);
        std::optional<qint64> m_token;
        std::weak_ptr<const qint64> m_liveToken;
    };
    const std::shared_ptr<Flow>& flowTask() const { return m_flowTask; }

signals:
    // Something observable changed; read the fields or `boothState()` again.
    void changed();

protected:
    // Schedules one `changed()` for the current turn of the event loop.
    void markChanged();

private:
    // Flow bodies; each takes the flow it runs as and stops quietly when that flow is cancelled or the
    // screen moved on.
    QCoro::Task<> runCountdown(std::shared_ptr<Flow> flow);
    QCoro::Task<> recordBoomerang(std::shared_ptr<Flow> flow);
    QCoro::Task<> captureCurrentShot(std::shared_ptr<Flow> flow);
    QCoro::Task<> assembleGIF(std::shared_ptr<Flow> flow, QStringList shots);
    QCoro::Task<> buildCollage(std::shared_ptr<Flow> flow);
    void startSession(qint64 index);
    void retake();
    void watchForIdle();
    QCoro::Task<> idleLoop();
    std::shared_ptr<Flow> replaceFlow(bool cancelPrevious);
    static bool isCancelled(const std::shared_ptr<Flow>& flow);
    // Decided before an event's folder goes to the Trash (its records are gone afterwards); the action
    // returned tells online sharing once the move has succeeded.
    std::function<void()> prepareEventDeletion(const QString& eventID);
    static QCoro::Task<> probePrinter(QPointer<AppState> self, std::shared_ptr<Flow> probe,
                                      std::shared_ptr<PhotoPrinter> printer, std::optional<QString> name);
    static std::optional<QImage> decodeEventImage(const std::optional<QString>& path);
    void loadEventImages();

    BoothScreen m_screen = BoothScreen::attract;
    CameraManager* m_camera = nullptr;
    SessionStore* m_session = nullptr;
    TemplateStore* m_store = nullptr;
    std::shared_ptr<PhotoPrinter> m_printer;
    std::shared_ptr<GalleryServer> m_gallery;
    std::shared_ptr<PhotoLibrarySaving> m_photoLibrary;
    std::shared_ptr<Platform::UserDefaults> m_defaults;
    std::shared_ptr<BoothClock> m_clock;
    std::unique_ptr<EventStore> m_events;
    std::unique_ptr<Mailer> m_mailer;
    std::unique_ptr<OnlineSharing> m_online;
    std::function<std::unique_ptr<Mailer>()> m_makeMailer;
    std::function<std::unique_ptr<OnlineSharing>()> m_makeOnline;

    // The current session's token as flows see it; follows `sessionToken` at every reset.
    std::shared_ptr<qint64> m_liveToken = std::make_shared<qint64>(0);
    std::shared_ptr<Flow> m_flowTask;
    std::optional<QFuture<void>> m_fileWork;
    std::shared_ptr<Flow> m_idleWatch;
    std::shared_ptr<Flow> m_printerProbe;
    std::optional<QFuture<void>> m_photosWork;
    bool m_changePending = false;
};

} // namespace Snapwell
