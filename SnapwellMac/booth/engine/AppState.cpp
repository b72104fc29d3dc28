#include "booth/engine/AppState.h"

#include "Omberly/ActivityEntry.h"
#include "Omberly/Slug.h"
#include "Platform/BoundedImage.h"
#include "booth/engine/SessionFiles.h"
#include "camera/CameraManager.h"
#include "delivery/EmailConfig.h"
#include "delivery/GalleryServer.h"
#include "delivery/Mailer.h"
#include "delivery/PhotoPrinter.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/SkinSmoother.h"
#include "imaging/TemplateStore.h"
#include "online/OnlineSharing.h"
#include "storage/AppSettings.h"
#include "storage/SessionStore.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace Snapwell {

namespace {

// The decoder's own bound: event pictures are kept at full size.
constexpr qint64 kEventImageMaxPixel = 12000;
// At most this many copies are offered for one print, whatever the limits leave.
constexpr qint64 kMaxCopiesPerPrint = 10;
// An empty upload queue is written as "[]".
constexpr qint64 kEmptyQueueBytes = 2;
// A GIF session always takes this many shots.
constexpr qint64 kGIFShots = 4;
// The animated modes' cards are square pages of this side.
constexpr qint64 kAnimationPageSide = 1080;

const QString kCloudQueueFile = QStringLiteral("cloud-queue.json");
const QString kDriveQueueFile = QStringLiteral("drive-queue.json");

// Runs at once on the GUI thread, else is posted there.
void onGUIThread(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// What a crash may leave behind, put right before the first session: an archive cut short goes back
// into the work folder, a session never archived goes to "unsaved" (so the next session start cannot
// empty it), and half-made builds go. Returns whether the work folder still holds a session.
bool recoverFromCrash(SessionStore& session, const EventStore& events) {
    QStringList parents{session.baseDir() + QStringLiteral("/unsaved")};
    const QDir eventsDir(events.dir());
    for (const QString& id :
         eventsDir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
        parents.append(eventsDir.filePath(id) + QStringLiteral("/photos"));
    }
    session.sweepStaging(parents);
    SessionFiles::removeBuildFolders(session.baseDir());
    if (!session.holdsSession() || session.setAsideTmp()) {
        return false;
    }
    qWarning().noquote() << "AppState: tmp holds an unarchived session from before; not purging it";
    return true;
}

bool queueHoldsJobs(const QString& path) {
    // A size that cannot be read counts as empty.
    const QFileInfo info(path);
    return info.isFile() && info.size() > kEmptyQueueBytes;
}

} // namespace

const QSet<BoothScreen>& AppState::idleScreens() {
    static const QSet<BoothScreen> screens{BoothScreen::selectFormat, BoothScreen::review,
                                           BoothScreen::result, BoothScreen::error};
    return screens;
}

const QSet<BoothScreen>& AppState::sessionScreens() {
    static const QSet<BoothScreen> screens{BoothScreen::countdown, BoothScreen::review,
                                           BoothScreen::processing, BoothScreen::result};
    return screens;
}

AppState::AppState(Services services, QObject* parent)
    : QObject(parent), m_camera(services.camera), m_session(services.session), m_store(services.templates),
      m_printer(std::move(services.printer)),
      m_gallery(services.gallery ? std::move(services.gallery) : std::make_shared<GalleryServer>()),
      m_photoLibrary(services.photos ? std::move(services.photos) : std::make_shared<PhotoKitLibrary>()),
      m_defaults(std::move(services.defaults)),
      m_clock(services.clock ? std::move(services.clock) : std::make_shared<BoothClock>()),
      m_makeMailer(std::move(services.makeMailer)), m_makeOnline(std::move(services.makeOnline)) {
    Q_ASSERT(m_camera && m_session && m_store && m_printer && m_defaults);

    idleTimeout = idleTimeoutSetting();
    lastActivity = m_clock->now();
    skinSmoother = defaultSkinSmoother();

    m_events = std::make_unique<EventStore>(m_session->baseDir(), m_defaults);
    tmpHoldsUnsaved = recoverFromCrash(*m_session, *m_events);
    activeEvent = m_events->activeEvent();
    loadEventImages();
    eventPrints = m_events->printCount(activeEvent.id);

    const ResolvedSettings live = liveSettings();
    if (live.emailEnabled) {
        refreshEmailAvailability();
    } else {
        emailEnabled = false;
    }
    if (live.saveToPhotos) {
        photosAccess = m_photoLibrary->authorizationStatus();
    }

    reloadTemplates();
    watchForIdle();

    // The store may be used from any thread; whatever reaches the engine runs on the GUI thread.
    const QPointer<AppState> self(this);
    m_events->willDeleteEvent = [self](const QString& eventID) -> std::function<void()> {
        AppState* engine = self.data();
        std::function<void()> tell = engine != nullptr ? engine->prepareEventDeletion(eventID) : nullptr;
        if (!tell) {
            return {};
        }
        return [tell] {
            onGUIThread(tell);
        };
    };
    m_events->hiddenChanged = [self](const QString& eventID, const QString& session, bool hidden) {
        onGUIThread([self, eventID, session, hidden] {
            if (AppState* engine = self.data()) {
                engine->sessionHiddenChanged(eventID, session, hidden);
            }
        });
    };
}

AppState::~AppState() {
    // Flows, the idle watch and the printer probe hold the engine weakly; they end at their next step.
    for (const auto& task : {m_flowTask, m_idleWatch, m_printerProbe}) {
        if (task) {
            task->cancel();
        }
    }
    if (m_events) {
        m_events->willDeleteEvent = nullptr;
        m_events->hiddenChanged = nullptr;
    }
}

void AppState::markChanged() {
    if (m_changePending) {
        return;
    }
    m_changePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_changePending = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

void AppState::setScreen(BoothScreen screen) {
    const BoothScreen previous = m_screen;
    m_screen = screen;
    if (screen == previous) {
        return;
    }
    lastActivity = m_clock->now();
    markChanged();
    if (templatesStale && !sessionScreens().contains(screen)) {
        reloadTemplates();
    }
}

std::shared_ptr<AppState::Flow> AppState::replaceFlow(bool cancelPrevious) {
    if (cancelPrevious && m_flowTask) {
        m_flowTask->cancel();
    }
    m_flowTask = std::make_shared<Flow>(sessionToken, m_liveToken);
    return m_flowTask;
}

bool AppState::isCancelled(const std::shared_ptr<Flow>& flow) {
    return !flow || flow->isCancelled();
}

// ---- Layouts -----------------------------------------------------------------------------------------

void AppState::reloadTemplates() {
    if (sessionScreens().contains(m_screen)) {
        // The running session keeps its layout list; the screen-change hook reloads afterwards.
        templatesStale = true;
        return;
    }
    templatesStale = false;
    const QList<TemplateFile> files = m_store->list();
    QList<const TemplateFile*> kept;
    for (const TemplateFile& file : files) {
        if (activeEvent.layoutIDs.contains(QFileInfo(file.url).completeBaseName())) {
            kept.append(&file);
        }
    }
    if (kept.isEmpty()) {
        // No choice, or only layouts that no longer exist: every layout is offered.
        for (const TemplateFile& file : files) {
            kept.append(&file);
        }
    }
    formats.clear();
    formatIDs.clear();
    for (const TemplateFile* file : kept) {
        formats.append(file->layout);
        formatIDs.append(QFileInfo(file->url).completeBaseName());
    }
    if (selectedFormat < 0 || selectedFormat >= formats.size()) {
        selectedFormat = 0;
    }
    previewCache.clear();
    refreshAssetsStamp();
    markChanged();
}

// ---- Derived values ------------------------------------------------------------------------------------

std::optional<std::chrono::milliseconds> AppState::idleTimeoutSetting() const {
    const qint64 seconds = AppSettings::idleTimeoutSeconds(*m_defaults);
    if (seconds <= 0) {
        return std::nullopt;
    }
    return std::chrono::seconds(seconds);
}

ResolvedSettings AppState::liveSettings() const {
    return activeEvent.settings.resolved(AppSettings::defaults(*m_defaults));
}

ResolvedSettings AppState::resolvedSettings(const QString& eventID) const {
    if (eventID == activeEvent.id) {
        return liveSettings();
    }
    // `event` refuses unsafe identifiers and unreadable files.
    if (const auto event = m_events->event(eventID)) {
        return event->settings.resolved(AppSettings::defaults(*m_defaults));
    }
    return liveSettings();
}

qint64 AppState::shotsRequired() const {
    switch (selectedMode) {
    case CaptureMode::gif:
        return kGIFShots;
    case CaptureMode::boomerang:
        return 1;
    case CaptureMode::photo:
        break;
    }
    qint64 slotCount = 1;
    if (sessionTemplate) {
        slotCount = sessionTemplate->photos.size();
    } else if (selectedFormat >= 0 && selectedFormat < formats.size()) {
        slotCount = formats[selectedFormat].photos.size();
    }
    return std::max<qint64>(slotCount, 1);
}

QList<CaptureMode> AppState::extraModes() const {
    const ResolvedSettings live = liveSettings();
    QList<CaptureMode> modes;
    if (live.gifEnabled) {
        modes.append(CaptureMode::gif);
    }
    if (live.boomerangEnabled) {
        modes.append(CaptureMode::boomerang);
    }
    return modes;
}

std::optional<QString> AppState::animationFileURL() const {
    const QString working = QDir(m_session->tmpDir()).filePath(QStringLiteral("collage.gif"));
    if (QFileInfo::exists(working)) {
        return working;
    }
    if (savedCollageURL) {
        return QFileInfo(*savedCollageURL).dir().filePath(QStringLiteral("collage.gif"));
    }
    return std::nullopt;
}

std::optional<QString> AppState::printLimitNote() const {
    const ResolvedSettings live = liveSettings();
    if (!hasPrinter || selectedMode != CaptureMode::photo || live.printMode == PrintMode::off) {
        return std::nullopt;
    }
    if (live.printLimitPerEvent && eventPrints + inFlightEventCopies >= *live.printLimitPerEvent) {
        return QStringLiteral("All of this event's prints have been used.");
    }
    if (const auto limit = live.printLimitPerSession;
        limit && sessionCopies + inFlightSessionCopies >= *limit) {
        if (*limit == 1) {
            return QStringLiteral("One print per session.");
        }
        return QStringLiteral("That's the %1 prints for this session.").arg(*limit);
    }
    return std::nullopt;
}

bool AppState::canPrintNow() const {
    return hasPrinter && selectedMode == CaptureMode::photo && liveSettings().printMode != PrintMode::off &&
           !printLimitNote();
}

qint64 AppState::maxPrintCopies() const {
    const ResolvedSettings live = liveSettings();
    qint64 available = kMaxCopiesPerPrint;
    if (live.printLimitPerEvent) {
        available =
            std::min(*live.printLimitPerEvent - eventPrints - inFlightEventCopies, kMaxCopiesPerPrint);
    }
    if (live.printLimitPerSession) {
        return std::max<qint64>(
            0, std::min(*live.printLimitPerSession - sessionCopies - inFlightSessionCopies, available));
    }
    return std::max<qint64>(0, available);
}

qint64 AppState::printCopies() const {
    const qint64 wanted = chosenCopies.value_or(liveSettings().copies);
    if (wanted < 1) {
        return 1;
    }
    return std::min(wanted, std::max<qint64>(maxPrintCopies(), 1));
}

LayoutSummary AppState::summary(CaptureMode mode) {
    const QList<Omberly::SlotRect> square{Omberly::SlotRect(0, 0, kAnimationPageSide, kAnimationPageSide)};
    switch (mode) {
    case CaptureMode::gif:
        return LayoutSummary(QStringLiteral("__gif"), QStringLiteral("GIF"),
                             QString::number(kGIFShots) + QStringLiteral(" quick shots, looped"),
                             kAnimationPageSide, kAnimationPageSide, square + square + square + square, mode);
    case CaptureMode::boomerang:
        return LayoutSummary(QStringLiteral("__boomerang"), QStringLiteral("Boomerang"),
                             QStringLiteral("A burst that plays back and forth"), kAnimationPageSide,
                             kAnimationPageSide, square, mode);
    case CaptureMode::photo:
        break;
    }
    return LayoutSummary(QStringLiteral("__photo"), QStringLiteral("Photo"), QString(), 1, 1, {}, mode);
}

// ---- Printer, e-mail, services -------------------------------------------------------------------------

void AppState::refreshPrinter() {
    const std::optional<QString> name = liveSettings().printerName;
    if (m_printerProbe) {
        m_printerProbe->cancel();
    }
    m_printerProbe = std::make_shared<Flow>();
    probePrinter(QPointer<AppState>(this), m_printerProbe, m_printer, name);
}

QCoro::Task<> AppState::probePrinter(QPointer<AppState> self, std::shared_ptr<Flow> probe,
                                     std::shared_ptr<PhotoPrinter> printer, std::optional<QString> name) {
    // Asking the print system blocks; it runs on a worker and touches only the printer and the name.
    auto answer = QtConcurrent::run([printer, name] { return printer->hasPrinter(name); });
    const bool found = co_await answer;
    // A later probe has replaced this one: only the last probe started may write.
    AppState* engine = self.data();
    if (probe->isCancelled() || engine == nullptr) {
        co_return;
    }
    if (engine->hasPrinter != found) {
        engine->hasPrinter = found;
        engine->markChanged();
    }
}

void AppState::refreshEmailAvailability() {
    // The mailer (and its outbox) is built only when the event offers e-mail.
    const bool available = liveSettings().emailEnabled && mailer().isConfigured();
    if (emailEnabled != available) {
        emailEnabled = available;
        markChanged();
    }
}

Mailer& AppState::mailer() {
    if (!m_mailer) {
        m_mailer = m_makeMailer
                       ? m_makeMailer()
                       : std::make_unique<Mailer>(m_session->baseDir(), EmailConfig::load(*m_defaults));
    }
    return *m_mailer;
}

OnlineSharing& AppState::online() {
    if (!m_online) {
        install(m_makeOnline ? m_makeOnline()
                             : std::make_unique<OnlineSharing>(m_session->baseDir(), *m_events, m_defaults));
    }
    return *m_online;
}

void AppState::install(std::unique_ptr<OnlineSharing> online) {
    m_online = std::move(online);
    const QPointer<AppState> self(this);
    m_online->onCloudUpload = [self](const QString& eventID, const QString& session) {
        if (AppState* engine = self.data()) {
            engine->events().log(
                ActivityEntry(QDateTime::currentDateTimeUtc(), ActivityEntry::Kind::cloudUpload, session),
                eventID);
        }
    };
}

bool AppState::usesOnline() const {
    if (m_online) {
        return true;
    }
    const QDir base(m_session->baseDir());
    if (queueHoldsJobs(base.filePath(kCloudQueueFile)) || queueHoldsJobs(base.filePath(kDriveQueueFile))) {
        return true;
    }
    if (m_defaults->boolean(AppSettings::Keys::cloudUpload) ||
        m_defaults->boolean(AppSettings::Keys::driveUpload)) {
        return true;
    }
    const ResolvedSettings live = liveSettings();
    return live.cloudUpload || live.driveUpload;
}

void AppState::startCamera() {
    // Connected afresh at every start, so each notice arrives once.
    disconnect(m_camera, &CameraManager::availabilityChanged, this, nullptr);
    disconnect(m_camera, &CameraManager::startFinished, this, nullptr);
    connect(m_camera, &CameraManager::availabilityChanged, this, [this](bool available) {
        if (cameraReady != available) {
            cameraReady = available;
            markChanged();
        }
    });
    // Applied from the event loop, never inside the camera's own call.
    connect(
        m_camera, &CameraManager::startFinished, this, [this](bool ok) { cameraStarted(ok); },
        Qt::QueuedConnection);
    m_camera->start();
}

bool AppState::resumePendingOutbox() {
    if (liveSettings().emailEnabled) {
        // refreshEmailAvailability has built the mailer already.
        return false;
    }
    const Mailer::OutboxRead pending =
        Mailer::readOutbox(QDir(m_session->baseDir()).filePath(Mailer::outboxFileName));
    if (pending.items.isEmpty()) {
        return false;
    }
    qInfo().noquote() << QStringLiteral("AppState: %1 queued email(s) from before; resuming the outbox")
                             .arg(pending.items.size());
    mailer();
    return true;
}

// ---- Event pictures ---------------------------------------------------------------------------------

std::optional<QImage> AppState::decodeEventImage(const std::optional<QString>& path) {
    if (!path) {
        return std::nullopt;
    }
    const auto bytes = ImageIOUtil::readImageFile(*path);
    if (!bytes) {
        return std::nullopt;
    }
    return Platform::decodeBounded(*bytes, kEventImageMaxPixel);
}

void AppState::loadEventImages() {
    eventLogo = decodeEventImage(m_events->logoURL(activeEvent));
    eventStartImage = decodeEventImage(m_events->startImageURL(activeEvent));
    backdropImage = decodeEventImage(m_events->backdropURL(activeEvent));
}

} // namespace Snapwell

#include "moc_AppState.cpp"
