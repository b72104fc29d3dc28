#include "booth/engine/AppState.h"

#include "Omberly/ActivityEntry.h"
#include "Omberly/Slug.h"
#include "Platform/AtomicFile.h"
#include "Platform/BoundedImage.h"
#include "booth/engine/Contacts.h"
#include "booth/engine/EngineLog.h"
#include "booth/engine/FileWork.h"
#include "booth/engine/ResultActions.h"
#include "booth/engine/SessionArchive.h"
#include "booth/engine/SessionCapture.h"
#include "booth/engine/SessionFiles.h"
#include "booth/engine/SessionOutput.h"
#include "camera/CameraManager.h"
#include "delivery/EmailConfig.h"
#include "delivery/GalleryServer.h"
#include "delivery/Mailer.h"
#include "delivery/PhotoPrinter.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/ImageWorkers.h"
#include "imaging/TemplateStore.h"
#include "online/OnlineSharing.h"
#include "storage/AppSettings.h"
#include "storage/SessionStore.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace Snapwell {

namespace {

// An empty upload queue is written as "[]".
constexpr qint64 kEmptyQueueBytes = 2;
// A GIF session always takes this many shots.
constexpr qint64 kGIFShots = 4;
// The animated modes' cards are square pages of this side.
constexpr qint64 kAnimationPageSide = 1080;

const QString kCloudQueueFile = QStringLiteral("cloud-queue.json");
const QString kDriveQueueFile = QStringLiteral("drive-queue.json");

// Another process of ours may be writing settings as this one starts (a booth that quits as it starts
// again in the other mode, a companion): a leftover there is what has not changed for this long.
constexpr std::chrono::seconds kSettingsLeftoverAge{10};
// File times follow a clock that may lag by a tick: a session folder's leftover is what changed this
// long before the sweep, never a write this run began since.
constexpr std::chrono::seconds kSessionLeftoverMargin{2};

// What the booth writes into a saved session's folder, besides what the archive moves there.
const QStringList& sessionFolderWrites() {
    static const QStringList names{QStringLiteral("poses.gif"), QStringLiteral("thumb.jpg"),
                                   QStringLiteral("hidden")};
    return names;
}

// The leftovers of killed writes in the saved sessions' folders. There are many folders, so this runs
// on the file work, before the session writes of this run, while other workers may write there already.
qsizetype removeSessionLeftovers(const QString& eventsFolder, const QDateTime& changedBefore) {
    const Platform::LeftoverSweep sweep{changedBefore, sessionFolderWrites()};
    const QDir events(eventsFolder);
    qsizetype removed = 0;
    for (const QString& id : events.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
        const QString photos = events.filePath(id) + QStringLiteral("/photos");
        if (QFileInfo(photos).isSymLink()) {
            continue;
        }
        const QDir sessions(photos);
        for (const QString& name : sessions.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
            removed += Platform::removeWriteLeftovers(sessions.filePath(name), sweep).size();
        }
    }
    return removed;
}

// What a crash may leave behind, put right before the first session: an archive cut short goes back
// into the work folder, a session never archived goes to "unsaved" (so the next session start cannot
// empty it), and half-made builds go. Returns whether the work folder still holds a session.
bool recoverFromCrash(SessionStore& session, const EventStore& events, const TemplateStore& layouts,
                      const QString& settingsFolder) {
    QStringList parents{session.baseDir() + QStringLiteral("/unsaved")};
    const QDir eventsDir(events.dir());
    // The files that writes cut short left beside the records they were replacing, which may hold
    // guests' addresses, and the frames of a design import: gone before anything of this run writes
    // there again.
    QStringList folders{session.baseDir(), session.tmpDir(), layouts.dir()};
    for (const QString& id :
         eventsDir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
        parents.append(eventsDir.filePath(id) + QStringLiteral("/photos"));
        folders.append(eventsDir.filePath(id));
    }
    qsizetype leftovers = 0;
    for (const QString& folder : folders) {
        leftovers += Platform::removeWriteLeftovers(folder).size();
    }
    const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-kSettingsLeftoverAge.count());
    leftovers += Platform::removeWriteLeftovers(settingsFolder, {settled}).size();
    if (leftovers > 0) {
        qCInfo(lcEngine).noquote()
            << QStringLiteral("AppState: removed %1 files left by writes cut short").arg(leftovers);
    }
    session.sweepStaging(parents);
    SessionFiles::removeBuildFolders(session.baseDir());
    if (!session.holdsSession() || session.setAsideTmp()) {
        return false;
    }
    qCWarning(lcEngine).noquote() << "AppState: tmp holds an unarchived session from before; not purging it";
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

const QSet<BoothScreen>& SessionHost::sessionScreens() {
    static const QSet<BoothScreen> screens{BoothScreen::countdown, BoothScreen::review,
                                           BoothScreen::processing, BoothScreen::result};
    return screens;
}

const QSet<BoothScreen>& AppState::sessionScreens() {
    return SessionHost::sessionScreens();
}

AppState::SkinSmootherHook AppState::defaultSkinSmoother() {
    return SessionCapture::defaultSkinSmoother();
}

AppState::AppState(Services services, QObject* parent)
    : QObject(parent), m_camera(services.camera), m_session(services.session), m_store(services.templates),
      m_printer(std::move(services.printer)),
      m_gallery(services.gallery ? std::move(services.gallery) : std::make_shared<GalleryServer>()),
      m_photoLibrary(services.photos ? std::move(services.photos) : std::make_shared<PhotoKitLibrary>()),
      m_defaults(std::move(services.defaults)),
      m_clock(services.clock ? std::move(services.clock) : std::make_shared<BoothClock>()),
      m_makeMailer(std::move(services.makeMailer)), m_makeOnline(std::move(services.makeOnline)),
      m_fileWork(services.fileWorkEndWait ? std::make_unique<FileWork>(*services.fileWorkEndWait)
                                          : std::make_unique<FileWork>()),
      m_archive(std::make_unique<SessionArchive>(host(), m_state.archive)),
      m_results(std::make_unique<ResultActions>(host(), m_state.results)),
      m_contacts(std::make_unique<Contacts>(host(), m_state.contacts)),
      m_output(std::make_unique<SessionOutput>(host(), m_state.output)),
      m_capture(std::make_unique<SessionCapture>(host(), m_state.capture, std::move(services.skinSmoother))) {
    Q_ASSERT(m_camera && m_session && m_store && m_printer && m_defaults);

    m_state.booth.idleTimeout = idleTimeoutSetting();
    m_state.booth.lastActivity = m_clock->now();

    m_events = std::make_shared<EventStore>(m_session->baseDir(), m_defaults);
    m_state.booth.tmpHoldsUnsaved =
        recoverFromCrash(*m_session, *m_events, *m_store, QFileInfo(m_defaults->filePath()).absolutePath());
    // The first file job: the session writes of this run come after it.
    enqueueFileWork([folder = m_events->dir(),
                     before = QDateTime::currentDateTimeUtc().addSecs(-kSessionLeftoverMargin.count())] {
        if (const qsizetype removed = removeSessionLeftovers(folder, before); removed > 0) {
            qCInfo(lcEngine).noquote()
                << QStringLiteral("AppState: removed %1 files left in saved sessions by writes cut short")
                       .arg(removed);
        }
    });
    m_state.booth.activeEvent = m_events->activeEvent();
    loadEventImages();
    countSavedSessions();
    m_results->setEventPrints(m_events->printCount(m_state.booth.activeEvent.id));

    const ResolvedSettings live = liveSettings();
    if (live.emailEnabled) {
        refreshEmailAvailability();
    } else {
        m_state.booth.emailEnabled = false;
    }
    if (live.saveToPhotos) {
        m_archive->readPhotosAccess();
    }

    reloadTemplates();
    watchForIdle();
    // From the event loop, never from here: a scan that ends at once would otherwise finish outputs
    // (and build online sharing, whose maker reaches the engine) before this engine is handed out.
    QTimer::singleShot(0, this, [this] { m_archive->resumeUnfinishedOutputs(); });

    // The store may be used from any thread. Whether online sharing must hear of a deletion is decided
    // while the event's records can still be read, on the deleting thread (the decision only reads
    // files); everything else reaches the engine on its own thread, and not at all once it is gone.
    connect(m_events.get(), &EventStore::willDeleteEvent, this, &AppState::noteEventDeletion,
            Qt::DirectConnection);
    connect(m_events.get(), &EventStore::eventDeleted, this, &AppState::eventDeleted);
    connect(m_events.get(), &EventStore::hiddenChanged, this, &AppState::sessionHiddenChanged);
}

AppState::~AppState() {
    // Flows, the idle watch and the printer probe hold the engine weakly; they end at their next step.
    for (const auto& task : {m_flowTask, m_idleWatch, m_printerProbe}) {
        if (task) {
            task->cancel();
        }
    }
    // No notice of the store reaches a half-destroyed engine.
    if (m_events) {
        disconnect(m_events.get(), nullptr, this, nullptr);
    }
    // A listing still running reads the store, which goes with the engine.
    for (QFuture<qint64>& listing : m_listings) {
        listing.waitForFinished();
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
            // A session saved since the last count (whichever step archived it) is counted again.
            if (m_state.archive.savedSessionName && m_state.archive.savedSessionName != m_countedSession) {
                m_countedSession = m_state.archive.savedSessionName;
                countSavedSessions();
            }
            emit changed();
        },
        Qt::QueuedConnection);
}

void AppState::setScreen(BoothScreen screen) {
    const BoothScreen previous = m_state.booth.screen;
    m_state.booth.screen = screen;
    if (screen == previous) {
        return;
    }
    qCDebug(lcEngine).noquote() << QStringLiteral("AppState: screen ") + Omberly::toRaw(previous) +
                                       QStringLiteral(" -> ") + Omberly::toRaw(screen);
    m_state.booth.lastActivity = m_clock->now();
    markChanged();
    if (m_state.booth.templatesStale && !sessionScreens().contains(screen)) {
        reloadTemplates();
    }
}

std::shared_ptr<Flow> AppState::replaceFlow(bool cancelPrevious) {
    if (cancelPrevious && m_flowTask) {
        m_flowTask->cancel();
    }
    m_flowTask = std::make_shared<Flow>(m_state.session.sessionToken, m_liveToken);
    return m_flowTask;
}

// ---- What the rest of the booth changes ------------------------------------------------------------

void AppState::setPresentingGate(bool presenting) {
    if (m_state.booth.presentingGate != presenting) {
        m_state.booth.presentingGate = presenting;
        markChanged();
    }
}

void AppState::setPresentingAdmin(bool presenting) {
    if (m_state.booth.presentingAdmin != presenting) {
        m_state.booth.presentingAdmin = presenting;
        markChanged();
    }
}

void AppState::setIdleTimeout(std::optional<std::chrono::milliseconds> timeout) {
    m_state.booth.idleTimeout = timeout;
    m_state.booth.lastActivity = m_clock->now();
}

void AppState::cachePreview(qint64 index, const QImage& art) {
    m_state.booth.previewCache.insert(index, art);
}

// ---- File work ---------------------------------------------------------------------------------------

QFuture<void> AppState::enqueueFileWork(std::function<void()> job) {
    // The parts' jobs reach the event store by its address. One that outlasts the end's wait for it (a
    // disk that stopped answering) keeps the store until it is done.
    return m_fileWork->enqueue([events = m_events, job = std::move(job)] { job(); });
}

QCoro::Task<> AppState::drainFileWork() {
    return m_fileWork->drain();
}

QFuture<bool> AppState::purgeContacts(const QString& eventID) {
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> purged = promise->future();
    // The store outlives the file work's jobs.
    EventStore* events = m_events.get();
    enqueueFileWork([events, eventID, promise] {
        promise->addResult(events->purgeContacts(eventID));
        promise->finish();
    });
    return purged;
}

// ---- Layouts -----------------------------------------------------------------------------------------

void AppState::reloadTemplates() {
    if (sessionScreens().contains(m_state.booth.screen)) {
        // The running session keeps its layout list; the screen-change hook reloads afterwards.
        m_state.booth.templatesStale = true;
        return;
    }
    m_state.booth.templatesStale = false;
    // Read on a worker from a copy of the library (a folder name): no file is read on the GUI thread,
    // and the copy outlives this engine if it must. The first read also clears what a save stopped
    // half-way in an earlier run left behind.
    const TemplateStore library = *m_store;
    const bool firstRead = !m_strayArtChecked;
    m_strayArtChecked = true;
    const QFuture<QList<TemplateFile>> reading = QtConcurrent::run([library, firstRead] {
        if (firstRead) {
            library.removeStrayArt();
        }
        return library.list();
    });
    ++m_templateReads;
    takeTemplates(QPointer<AppState>(this), ++m_templatesRequest, reading);
}

QCoro::Task<> AppState::takeTemplates(QPointer<AppState> self, quint64 request,
                                      QFuture<QList<TemplateFile>> reading) {
    const QList<TemplateFile> files = co_await reading;
    AppState* engine = self.data();
    if (engine == nullptr) {
        co_return;
    }
    --engine->m_templateReads;
    // Only the newest read counts; one that ends while a guest is in a session waits for its end.
    if (request != engine->m_templatesRequest) {
        co_return;
    }
    if (sessionScreens().contains(engine->m_state.booth.screen)) {
        engine->m_state.booth.templatesStale = true;
        co_return;
    }
    engine->showTemplates(files);
}

void AppState::showTemplates(const QList<TemplateFile>& files) {
    QList<const TemplateFile*> kept;
    for (const TemplateFile& file : files) {
        if (m_state.booth.activeEvent.layoutIDs.contains(QFileInfo(file.url).completeBaseName())) {
            kept.append(&file);
        }
    }
    if (kept.isEmpty()) {
        // No choice, or only layouts that no longer exist: every layout is offered.
        for (const TemplateFile& file : files) {
            kept.append(&file);
        }
    }
    m_state.booth.formats.clear();
    m_state.booth.formatIDs.clear();
    for (const TemplateFile* file : kept) {
        m_state.booth.formats.append(file->layout);
        m_state.booth.formatIDs.append(QFileInfo(file->url).completeBaseName());
    }
    if (m_state.booth.selectedFormat < 0 || m_state.booth.selectedFormat >= m_state.booth.formats.size()) {
        m_state.booth.selectedFormat = 0;
    }
    m_state.booth.previewCache.clear();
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
    return m_state.booth.activeEvent.settings.resolved(AppSettings::defaults(*m_defaults));
}

ResolvedSettings AppState::resolvedSettings(const QString& eventID) const {
    if (eventID == m_state.booth.activeEvent.id) {
        return liveSettings();
    }
    // `event` refuses unsafe identifiers and unreadable files.
    if (const auto event = m_events->event(eventID)) {
        return event->settings.resolved(AppSettings::defaults(*m_defaults));
    }
    return liveSettings();
}

qint64 AppState::shotsRequired(const EngineState& state) {
    switch (state.session.selectedMode) {
    case CaptureMode::gif:
        return kGIFShots;
    case CaptureMode::boomerang:
        return 1;
    case CaptureMode::photo:
        break;
    }
    qint64 slotCount = 1;
    if (state.session.sessionTemplate) {
        slotCount = state.session.sessionTemplate->photos.size();
    } else if (state.booth.selectedFormat >= 0 && state.booth.selectedFormat < state.booth.formats.size()) {
        slotCount = state.booth.formats[state.booth.selectedFormat].photos.size();
    }
    return std::max<qint64>(slotCount, 1);
}

QList<CaptureMode> AppState::extraModes(const ResolvedSettings& live) {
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
    if (m_state.archive.savedCollageURL) {
        return QFileInfo(*m_state.archive.savedCollageURL).dir().filePath(QStringLiteral("collage.gif"));
    }
    return std::nullopt;
}

PrintLimits::Counts AppState::printCounts(const EngineState& state, const ResolvedSettings& live) {
    PrintLimits::Counts counts;
    counts.photoPrinting = state.booth.hasPrinter && state.session.selectedMode == CaptureMode::photo &&
                           live.printMode != PrintMode::off;
    counts.perEvent = live.printLimitPerEvent;
    counts.perSession = live.printLimitPerSession;
    counts.eventPrints = state.results.eventPrints;
    counts.inFlightEventCopies = state.results.inFlightEventCopies;
    counts.sessionCopies = state.results.sessionCopies;
    counts.inFlightSessionCopies = state.results.inFlightSessionCopies;
    counts.chosenCopies = state.results.chosenCopies;
    counts.settingCopies = live.copies;
    return counts;
}

std::optional<QString> AppState::printLimitNote() const {
    return PrintLimits::printLimitNote(printCounts(m_state, liveSettings()));
}

bool AppState::canPrintNow() const {
    return PrintLimits::canPrintNow(printCounts(m_state, liveSettings()));
}

qint64 AppState::maxPrintCopies() const {
    return PrintLimits::maxPrintCopies(printCounts(m_state, liveSettings()));
}

qint64 AppState::printCopies() const {
    return PrintLimits::printCopies(printCounts(m_state, liveSettings()));
}

std::optional<QString> AppState::printFileURL() const {
    return m_results->printFileURL();
}

QString AppState::sessionEvent() const {
    return m_archive->sessionEvent();
}

QStringList AppState::photosFiles(const QString& folder, CaptureMode mode) {
    return SessionArchive::photosFiles(folder, mode);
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

namespace {

struct PrinterProbe {
    PrinterStatus status;
    QList<PrintQueue> queues;
};

} // namespace

QCoro::Task<> AppState::probePrinter(QPointer<AppState> self, std::shared_ptr<Flow> probe,
                                     std::shared_ptr<PhotoPrinter> printer, std::optional<QString> name) {
    // Asking the print system blocks; it runs on a worker and touches only the printer and the name.
    // The queue list comes along, so that no printer choice asks the print system on the GUI thread.
    const QFuture<PrinterProbe> answer = QtConcurrent::run([printer, name] {
        return PrinterProbe{printer->status(name), printer->queues()};
    });
    const PrinterProbe found = co_await answer;
    // A later probe has replaced this one: only the last probe started may write.
    AppState* engine = self.data();
    if (probe->isCancelled() || engine == nullptr) {
        co_return;
    }
    EngineState& state = engine->m_state;
    if (state.booth.hasPrinter != found.status.isReady() || state.booth.printerStatus != found.status ||
        state.booth.printQueues != found.queues) {
        state.booth.hasPrinter = found.status.isReady();
        state.booth.printerStatus = found.status;
        state.booth.printQueues = found.queues;
        engine->markChanged();
    }
}

void AppState::refreshEmailAvailability() {
    // The mailer (and its outbox) is built only when the event offers e-mail.
    if (!liveSettings().emailEnabled) {
        updateEmailAvailability();
        return;
    }
    // The key is read again on the secret store's thread; until it answers, the key last read counts.
    mailer().reloadKey();
    updateEmailAvailability();
}

void AppState::updateEmailAvailability() {
    const bool available = liveSettings().emailEnabled && m_mailer && m_mailer->isConfigured();
    if (m_state.booth.emailEnabled != available) {
        m_state.booth.emailEnabled = available;
        markChanged();
    }
}

Mailer& AppState::mailer() {
    if (!m_mailer) {
        m_mailer = m_makeMailer
                       ? m_makeMailer()
                       : std::make_unique<Mailer>(m_session->baseDir(), EmailConfig::load(*m_defaults));
        connect(m_mailer.get(), &Mailer::keyChanged, this, &AppState::updateEmailAvailability);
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
    m_onlineBuilt = true;
    connect(m_online.get(), &OnlineSharing::cloudUploadFinished, this,
            [this](const QString& eventID, const QString& session) {
                events().log(
                    ActivityEntry(QDateTime::currentDateTimeUtc(), ActivityEntry::Kind::cloudUpload, session),
                    eventID);
            });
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
        if (m_state.booth.cameraReady != available) {
            m_state.booth.cameraReady = available;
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
    qCInfo(lcEngine).noquote() << QStringLiteral(
                                      "AppState: %1 queued email(s) from before; resuming the outbox")
                                      .arg(pending.items.size());
    mailer();
    return true;
}

// ---- Photos permission --------------------------------------------------------------------------------

void AppState::refreshPhotosAccess() {
    m_archive->refreshPhotosAccess();
}

void AppState::requestPhotosAccessIfNeeded(const std::optional<Omberly::Event>& event) {
    m_archive->requestPhotosAccessIfNeeded(event);
}

QCoro::Task<> AppState::requestPhotosAccess() {
    return m_archive->requestPhotosAccess();
}

// ---- Event pictures ---------------------------------------------------------------------------------

std::optional<QImage> AppState::decodeEventImage(const std::optional<QString>& path, qint64 maxPixel) {
    if (!path) {
        return std::nullopt;
    }
    const auto bytes = ImageIOUtil::readImageFile(*path);
    if (!bytes) {
        return std::nullopt;
    }
    // A picture placed in the folder by hand may be far larger than the booth ever shows it; it is kept
    // for the whole run, so it is decoded straight at the size it is used at.
    return Platform::decodeBounded(*bytes, maxPixel);
}

void AppState::loadEventImages() {
    const Omberly::Event& live = m_state.booth.activeEvent;
    decodeEventImages(QPointer<AppState>(this), ++m_imagesRequest,
                      {m_events->logoURL(live), m_events->startImageURL(live), m_events->backdropURL(live)});
}

QCoro::Task<> AppState::decodeEventImages(QPointer<AppState> self, quint64 request,
                                          std::array<std::optional<QString>, 3> paths) {
    using Pictures = std::array<std::optional<QImage>, 3>;
    // Files of up to 12,000 pixels a side: seconds of decoding, never on the GUI thread.
    const QFuture<Pictures> decoding = QtConcurrent::run(&imageWorkers(), [paths] {
        return Pictures{decodeEventImage(paths[0], EventStore::logoMaxPixel),
                        decodeEventImage(paths[1], EventStore::startImageMaxPixel),
                        decodeEventImage(paths[2], EventStore::backdropMaxPixel)};
    });
    Pictures pictures = co_await decoding;
    AppState* engine = self.data();
    if (engine == nullptr || request != engine->m_imagesRequest) {
        for (std::optional<QImage>& picture : pictures) {
            if (picture) {
                releaseOnWorker(std::move(*picture));
            }
        }
        co_return;
    }
    EngineState& state = engine->m_state;
    // The pictures they replace are let go on a worker too.
    for (std::optional<QImage>* old :
         {&state.booth.eventLogo, &state.booth.eventStartImage, &state.booth.backdropImage}) {
        if (*old) {
            releaseOnWorker(std::move(**old));
        }
    }
    state.booth.eventLogo = std::move(pictures[0]);
    state.booth.eventStartImage = std::move(pictures[1]);
    state.booth.backdropImage = std::move(pictures[2]);
    // A session that started while the backdrop was still decoding takes it before its first shot.
    if (state.session.sessionEventID == state.booth.activeEvent.id && !state.session.sessionBackdrop &&
        state.booth.backdropImage && state.capture.capturedURLs.isEmpty()) {
        state.session.sessionBackdrop = state.booth.backdropImage;
    }
    engine->markChanged();
}

// ---- Saved sessions -------------------------------------------------------------------------------

void AppState::countSavedSessions() {
    EventStore* events = m_events.get();
    const QString eventID = m_state.booth.activeEvent.id;
    // A folder listing; the store may be used from any thread, and the engine waits for its listings
    // before the store goes.
    const QFuture<qint64> counting = QtConcurrent::run(
        &imageWorkers(), [events, eventID] { return static_cast<qint64>(events->sessions(eventID).size()); });
    m_listings.removeIf([](const QFuture<qint64>& listing) { return listing.isFinished(); });
    m_listings.append(counting);
    takeSessionCount(QPointer<AppState>(this), ++m_countRequest, counting);
}

QCoro::Task<> AppState::takeSessionCount(QPointer<AppState> self, quint64 request, QFuture<qint64> counting) {
    const qint64 count = co_await counting;
    AppState* engine = self.data();
    if (engine == nullptr || request != engine->m_countRequest) {
        co_return;
    }
    if (engine->m_state.booth.savedSessions != count) {
        engine->m_state.booth.savedSessions = count;
        engine->markChanged();
    }
}

} // namespace Snapwell

#include "moc_AppState.cpp"
