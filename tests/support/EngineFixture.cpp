/*
 * Gives whole-session tests private folders, scripted fakes and ways to wait for asynchronous
 * work. The constructor builds the defaults, the stores and a saved active event; the test then
 * adds layouts and settings, and makeEngine passes everything on through services() and waits for
 * the layouts to be read. From there the engine calls the fakes, which note what they are asked
 * and answer as scripted, while the waiting helpers turn the event loop. The destructor drops the
 * engine before the stores it points to.
 */
#include "support/EngineFixture.h"

#include "Omberly/BoothJSON.h"
#include "delivery/EmailConfig.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/ImageWorkers.h"
#include "storage/EventStore.h"
#include "storage/SecretStore.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QThreadPool>
#include <QTimer>
#include <QtTest/QTest>

#include <mutex>

using namespace Qt::StringLiterals;

namespace EngineTest {

namespace {

// The engine's e-mails never leave the test: every provider request fails as without a network.
class OfflineTransport : public Snapwell::HTTPTransport {
public:
    QCoro::Task<Snapwell::HTTPResponse> data(Snapwell::HTTPRequest) override { co_return offline(); }
    QCoro::Task<Snapwell::HTTPResponse> upload(Snapwell::HTTPRequest, QString) override {
        co_return offline();
    }

private:
    // Never returns; the return type only lets the callers write co_return offline(). The
    // exception is kept in their task and comes out where that task is awaited.
    static Snapwell::HTTPResponse offline() {
        throw Snapwell::TransportError(Snapwell::TransportError::Code::network,
                                       QNetworkReply::HostNotFoundError, QStringLiteral("offline"));
    }
};

} // namespace

// ---- Logs ------------------------------------------------------------------------------------------

namespace {
std::mutex logMutex;
QStringList* logLines = nullptr;
} // namespace

LogCapture::LogCapture() {
    const std::lock_guard lock(logMutex);
    logLines = new QStringList;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    // The previous handler returns before the list is freed. The lock covers a message already on
    // its way through ours, which then sees null.
    qInstallMessageHandler(m_previous);
    const std::lock_guard lock(logMutex);
    delete logLines;
    logLines = nullptr;
}

void LogCapture::handler(QtMsgType, const QMessageLogContext&, const QString& message) {
    const std::lock_guard lock(logMutex);
    if (logLines) {
        logLines->append(message);
    }
}

QStringList LogCapture::lines() const {
    const std::lock_guard lock(logMutex);
    return logLines ? *logLines : QStringList();
}

QStringList LogCapture::linesStartingWith(const QString& prefix) const {
    QStringList matching;
    // Works on a copy, so the lock is not held while matching.
    for (const QString& line : lines()) {
        if (line.startsWith(prefix)) {
            matching << line;
        }
    }
    return matching;
}

void LogCapture::clear() {
    const std::lock_guard lock(logMutex);
    // Empties the list but keeps it installed, so capturing goes on.
    if (logLines) {
        logLines->clear();
    }
}

// ---- Camera ----------------------------------------------------------------------------------------

void FakeCameraSource::start() {
    ++startCount;
    if (readyOutcome) {
        // Taken now, so changing readyOutcome before the timer fires does not alter this start.
        const bool outcome = *readyOutcome;
        // The signal comes after start() has returned, as with a real device. Passing this as
        // context drops the call if the source is destroyed first.
        QTimer::singleShot(0, this, [this, outcome] { reportReady(outcome); });
    }
}

void FakeCameraSource::reportReady(bool ok) {
    emit startFinished(ok);
}

QCoro::Task<Snapwell::CaptureResult> FakeCameraSource::capture(double aspectRatio,
                                                               std::optional<QString> to) {
    ++captureCount;
    aspectRatios.append(aspectRatio);
    if (captureWaits) {
        m_waiting = true;
        // A releaseCapture() made before this capture began does not count.
        m_release = Release::none;
        while (m_release == Release::none) {
            // Sleeping hands the GUI thread back to the event loop, so the test can run and set
            // m_release.
            co_await QCoro::sleepFor(1ms);
        }
        m_waiting = false;
        if (m_release == Release::cancel) {
            co_return Snapwell::CaptureResult{std::nullopt, QStringLiteral("cancelled")};
        }
    }
    // Checked after the wait, so a test may still set failCaptures while the capture is held.
    if (failCaptures) {
        co_return Snapwell::CaptureResult{
            std::nullopt, captureError.value_or(QStringLiteral("The camera took no picture"))};
    }
    QImage frame(shotSize, QImage::Format_ARGB32_Premultiplied);
    frame.fill(shotColor);
    const QImage still = Snapwell::ImageIOUtil::centerCrop(frame, aspectRatio);
    // Without a target path no file is written and the image is only returned.
    if (to && !Snapwell::ImageIOUtil::writeJPEG(still, *to, 0.9)) {
        co_return Snapwell::CaptureResult{std::nullopt, QStringLiteral("The still could not be written")};
    }
    co_return Snapwell::CaptureResult{still, std::nullopt};
}

void FakeCameraSource::cancelCapture() {
    ++cancelCount;
    // The call is counted even when no capture waits, but only a waiting one is cancelled.
    if (m_waiting) {
        m_release = Release::cancel;
    }
}

// ---- Printer ---------------------------------------------------------------------------------------

bool ScriptedPrinter::hasPrinter(const std::optional<QString>& name) {
    std::unique_lock lock(m_mutex);
    ++m_probes;
    m_probedNames.append(name);
    // Each probe answers what was scripted when it began.
    const bool present = m_present;
    if (m_toHold > 0) {
        --m_toHold;
        const int ticket = ++m_heldTickets;
        // Tickets tell held probes apart. With holdNextProbes(2), two probes take tickets 1 and 2;
        // releaseProbes sets m_releasedUpTo to 2 and both go on, while a probe held later gets
        // ticket 3 and waits for the next release. The wait gives up the mutex, so the other
        // methods stay usable.
        m_probeReleased.wait(lock, [this, ticket] { return m_releasedUpTo >= ticket; });
    }
    return present;
}

Snapwell::PrinterStatus ScriptedPrinter::status(const std::optional<QString>& name) {
    // Called before locking, because hasPrinter takes the same non-recursive mutex. It may block
    // here when probes are held, even if a scripted status is then returned.
    const bool present = hasPrinter(name);
    std::lock_guard lock(m_mutex);
    if (m_status) {
        return *m_status;
    }
    return {present ? Snapwell::PrinterStatus::State::ready : Snapwell::PrinterStatus::State::missing,
            name.value_or(QString()), QString()};
}

void ScriptedPrinter::setStatus(std::optional<Snapwell::PrinterStatus> status) {
    std::lock_guard lock(m_mutex);
    m_status = std::move(status);
}

QList<Snapwell::PrintQueue> ScriptedPrinter::queues() {
    std::lock_guard lock(m_mutex);
    return m_queues;
}

void ScriptedPrinter::setQueues(QList<Snapwell::PrintQueue> queues) {
    std::lock_guard lock(m_mutex);
    m_queues = std::move(queues);
}

void ScriptedPrinter::setPresent(bool present) {
    std::lock_guard lock(m_mutex);
    // A probe already held keeps the answer it read when it began.
    m_present = present;
}

void ScriptedPrinter::holdNextProbes(int count) {
    std::lock_guard lock(m_mutex);
    m_toHold += count;
}

void ScriptedPrinter::releaseProbes() {
    {
        std::lock_guard lock(m_mutex);
        // Covers the probes holding a ticket now. Holds still counted in m_toHold stay, so a probe
        // that starts later can block again.
        m_releasedUpTo = m_heldTickets;
    }
    m_probeReleased.notify_all();
}

QList<std::optional<QString>> ScriptedPrinter::probedNames() const {
    std::lock_guard lock(m_mutex);
    return m_probedNames;
}

void ScriptedPrinter::print(const QString& file, const Options& options, qint64 copies,
                            const std::optional<QString>& printerName, Completion completion) {
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the hold is looked at, so jobs() lists held jobs as well.
        m_jobs.append({file, options, copies, printerName});
        if (holdJobs) {
            m_held.append(std::move(completion));
            return;
        }
    }
    // Fixed at submission: changing jobsSucceed later does not affect this job.
    const bool ok = jobsSucceed;
    // Started after the lock is gone, so the completion may call back into this printer.
    QThreadPool::globalInstance()->start([completion = std::move(completion), ok] { completion(ok); });
}

QList<ScriptedPrinter::Job> ScriptedPrinter::jobs() const {
    std::lock_guard lock(m_mutex);
    return m_jobs;
}

qsizetype ScriptedPrinter::pendingJobs() const {
    std::lock_guard lock(m_mutex);
    return m_held.size();
}

void ScriptedPrinter::finishJob(bool ok) {
    Completion completion;
    {
        std::lock_guard lock(m_mutex);
        // With no held job the call does nothing and the result is not kept for a later one.
        if (m_held.isEmpty()) {
            return;
        }
        completion = m_held.takeFirst();
    }
    QThreadPool::globalInstance()->start([completion = std::move(completion), ok] { completion(ok); });
}

// ---- Online sharing and photo library --------------------------------------------------------------

std::optional<QString> RecordingOnline::cloudShareLink(const QString& eventID, const QString& session) {
    // Both values go into one arg() call, so a percent sign followed by a digit inside an ID is
    // not replaced in turn.
    calls << QStringLiteral("cloudShareLink %1 %2").arg(eventID, session);
    return link;
}

void RecordingOnline::sessionArchived(const QString& eventID, const QString& session,
                                      const Omberly::ResolvedSettings&, std::optional<QFuture<void>>) {
    // Only the two IDs are recorded; the settings are ignored and the future is not waited for.
    calls << QStringLiteral("sessionArchived %1 %2").arg(eventID, session);
}

void RecordingOnline::eventWillBeDeleted(const QString& eventID) {
    calls << QStringLiteral("eventWillBeDeleted %1").arg(eventID);
}

void RecordingOnline::sessionHiddenChanged(const QString& eventID, const QString& session, bool hidden) {
    calls << QStringLiteral("sessionHiddenChanged %1 %2 %3")
                 .arg(eventID, session, hidden ? u"true"_s : u"false"_s);
}

QCoro::Task<Snapwell::PhotoLibraryAccess> FakePhotoLibrary::requestAccess() {
    ++requests;
    // Gives control back once, so the caller meets a real suspension and sees the old status until
    // the answer arrives.
    co_await QCoro::sleepFor(0ms);
    status = answer;
    co_return answer;
}

QCoro::Task<QString> FakePhotoLibrary::add(QStringList files, QString albumTitle,
                                           std::optional<QString> albumID) {
    // Noted before the failure check, so failed additions are listed too.
    additions.append({files, albumTitle, albumID});
    co_await QCoro::sleepFor(0ms);
    if (failure) {
        throw Snapwell::PhotoLibraryError(*failure);
    }
    // A known album ID comes back unchanged; without one, the title "Party" gives "album-Party".
    co_return albumID.value_or(QStringLiteral("album-") + albumTitle);
}

// ---- Waiting ---------------------------------------------------------------------------------------

bool settle(const std::function<bool()>& done, int boundMs) {
    return QTest::qWaitFor(done, boundMs);
}

namespace {
// The flag is shared by value: if drain() gives up at its bound, this coroutine can still write to
// it later.
QCoro::Task<> drainThenMark(Snapwell::AppState& engine, std::shared_ptr<bool> drained) {
    auto draining = engine.drainFileWork();
    co_await draining;
    *drained = true;
}
} // namespace

bool drain(Snapwell::AppState& engine) {
    const auto drained = std::make_shared<bool>(false);
    // The coroutine starts at once and runs on detached after the returned task is dropped.
    drainThenMark(engine, drained);
    return settle([&] { return *drained; });
}

bool layoutsRead(Snapwell::AppState& engine) {
    return settle([&] { return !engine.readingTemplates(); });
}

bool reloadLayouts(Snapwell::AppState& engine) {
    engine.reloadTemplates();
    return layoutsRead(engine);
}

void spin(int turns) {
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents does not deliver deleteLater() requests, so they are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void waitForPools() {
    // Each of the three waits has its own 60000 ms bound, and running into it is not reported.
    Snapwell::imageWorkers().waitForDone(kHangBoundMs);
    QThreadPool::globalInstance()->waitForDone(kHangBoundMs);
    // Key readers made by fixtures read the fixture; a mailer's run may queue one as it goes.
    Snapwell::SecretStore::pool().waitForDone(kHangBoundMs);
}

// ---- Fixture ---------------------------------------------------------------------------------------

EngineFixture::EngineFixture() {
    // Comes first because the event store below needs the defaults.
    defaults = Platform::UserDefaults::at(root.filePath(QStringLiteral("config")), QStringLiteral("booth"));
    session = std::make_unique<Snapwell::SessionStore>(dataDir());
    // No shipped layouts: each test names the layouts it offers.
    const QString emptySeed = root.filePath(QStringLiteral("no-seed"));
    QDir().mkpath(emptySeed);
    templates = std::make_unique<Snapwell::TemplateStore>(layoutDir(), emptySeed);
    camera = std::make_unique<Snapwell::CameraManager>(source, QStringLiteral("Camera"));

    Snapwell::EventStore events(dataDir(), defaults);
    const auto created = events.create(QStringLiteral("Summer Party"), QDateTime::currentDateTimeUtc());
    // If the event cannot be created, the fixture goes on with a default-constructed one.
    m_event = created.value_or(Omberly::Event());
    defaults->set(QStringLiteral("activeEventID"), m_event.id);
}

EngineFixture::~EngineFixture() {
    // A held probe blocks its thread, and the pool waits below could not finish while it does.
    printer->releaseProbes();
    // The engine holds plain pointers to the camera, session and template stores, so it goes while
    // they are still alive.
    engine.reset();
    // Let detached coroutines see that the engine is gone, and background work finish, before the
    // stores and the folders go (the engine itself waits for its file jobs).
    spin(5);
    waitForPools();
    // Delivers what the finished pool work posted back to this thread.
    spin(5);
}

QString EngineFixture::dataDir() const {
    return root.filePath(QStringLiteral("Snapwell"));
}

QString EngineFixture::layoutDir() const {
    return root.filePath(QStringLiteral("layouts"));
}

void EngineFixture::saveEvent() {
    Snapwell::EventStore events(dataDir(), defaults);
    // What the store returns replaces the local copy; when saving fails, the edited copy stays in
    // memory.
    if (const auto saved = events.save(m_event)) {
        m_event = *saved;
    }
}

void EngineFixture::editEvent(const std::function<void(Omberly::Event&)>& change) {
    change(m_event);
    saveEvent();
}

void EngineFixture::addLayout(const QString& id, const QList<QRect>& areas, QSize page) {
    Omberly::Template layout;
    layout.name = id;
    layout.page = {page.width(), page.height()};
    for (const QRect& rect : areas) {
        layout.photos.append(Omberly::Template::Slot(rect.x(), rect.y(), rect.width(), rect.height()));
    }
    // The ID serves as both the layout's name and its file name, so adding the same ID again
    // targets the same file.
    templates->save(layout, QDir(layoutDir()).filePath(id + QStringLiteral(".json")));
}

void EngineFixture::addStandardLayouts() {
    // Two by two slots of 560 x 420 with 40 around and between them: 40 + 560 + 40 + 560 + 40 =
    // 1240 wide and 40 + 420 + 40 + 420 + 40 = 960 high.
    addLayout(QStringLiteral("strip"),
              {QRect(40, 40, 560, 420), QRect(640, 40, 560, 420), QRect(40, 500, 560, 420),
               QRect(640, 500, 560, 420)},
              QSize(1240, 960));
    // Centred on the default 1800 x 1200 page: 90 + 1620 + 90 across and 60 + 1080 + 60 down.
    addLayout(QStringLiteral("postcard"), {QRect(90, 60, 1620, 1080)});
}

void EngineFixture::configureEmail(const QString& fromAddress, std::optional<QString> key) {
    Snapwell::EmailConfig config;
    config.fromAddress = fromAddress;
    config.save(*defaults);
    // The key stays in memory and is not written to the defaults.
    emailKey = std::move(key);
}

Snapwell::AppState::Services EngineFixture::services() {
    Snapwell::AppState::Services s;
    // Plain pointers: the fixture keeps ownership of these three.
    s.camera = camera.get();
    s.session = session.get();
    s.templates = templates.get();
    s.printer = printer;
    s.photos = photos;
    s.defaults = defaults;
    s.clock = clock;
    s.skinSmoother = skinSmoother;
    // The address is loaded when a mailer is built, while the key is read at each request for it,
    // so a changed emailKey reaches an existing mailer.
    s.makeMailer = [this] {
        ++mailersBuilt;
        return std::make_unique<Snapwell::Mailer>(
            dataDir(), Snapwell::EmailConfig::load(*defaults), [this] { return emailKey; },
            std::make_shared<OfflineTransport>());
    };
    s.makeOnline = [this]() -> std::unique_ptr<Snapwell::OnlineSharing> {
        ++onlinesBuilt;
        // Uses engine, which makeEngine assigns only after the AppState constructor has returned;
        // the builder must not run before that.
        auto made = std::make_unique<RecordingOnline>(dataDir(), engine->events(), defaults);
        // Only observes; the caller owns the object and decides how long this pointer is valid.
        online = made.get();
        return made;
    };
    return s;
}

Snapwell::AppState& EngineFixture::makeEngine() {
    engine = std::make_unique<Snapwell::AppState>(services());
    // Turns the event loop until the layouts are in or the hang bound passes; the result is not
    // checked here.
    layoutsRead(*engine);
    return *engine;
}

void EngineFixture::chooseAndLeave(qint64 index) {
    showScreen(Omberly::BoothScreen::selectFormat);
    engine->handle(Omberly::BoothIntent::SelectLayout{index});
    engine->startOver();
}

void EngineFixture::findPrinter() {
    // Set before the refresh, since a probe reads its answer as it begins.
    printer->setPresent(true);
    engine->refreshPrinter();
    settle([this] { return engine->hasPrinter(); });
}

void EngineFixture::fillWorkFolder(int shots) {
    QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::darkCyan);
    // With shots = 2 this writes capture-0.jpg and capture-1.jpg, then the collage; with 0, only
    // the collage.
    for (int i = 0; i < shots; ++i) {
        Snapwell::ImageIOUtil::writeJPEG(
            image, QDir(session->tmpDir()).filePath(QStringLiteral("capture-%1.jpg").arg(i)), 0.9);
    }
    Snapwell::ImageIOUtil::writeJPEG(image, QDir(session->tmpDir()).filePath(QStringLiteral("collage.jpg")),
                                     0.9);
}

} // namespace EngineTest
