// How long the GUI thread is blocked by any single event while guests use the booth's own screen: a
// whole session on the real guest root view at 1920 × 1080 (a four-shot photo with a retake, a filter,
// two copies printed, an e-mail and a phone number; then a GIF and a boomerang), with 12-megapixel
// stills and a 30-frames-a-second live picture. Every event the application delivers on the GUI thread
// is timed (a QApplication::notify override); nested deliveries count toward the outer one. The worst
// events are reported with their receiver and event type. Target: none above 16 ms.
//
// Also: one whole repaint of each settled screen (BM_GuestScreenRepaint).
//
// Run alone: lumabo_bench --benchmark_filter=Guest (they need a QApplication of their own).

#include "BenchApplication.h"
#include "BenchSmoke.h"
#include "Platform/UserDefaults.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "delivery/EmailConfig.h"
#include "delivery/GalleryServer.h"
#include "delivery/Mailer.h"
#include "delivery/PhotoPrinter.h"
#include "guest/BoothKeyboard.h"
#include "guest/ContactEntryView.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"
#include "guest/ResultView.h"
#include "guest/ReviewView.h"
#include "guest/SelectFormatView.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/TemplateStore.h"
#include "online/HTTPTransport.h"
#include "storage/EventStore.h"
#include "storage/SessionStore.h"
#include "support/EngineTestAccess.h"
#include "uikit/Components.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using Omberly::BoothScreen;
using namespace Snapwell;

namespace {

// A 12-megapixel camera's 4:3 still, and its live picture.
constexpr int kPhotoWidth = 4000;
// With the width this is a 4:3 picture of 12,000,000 pixels. The strip layout set up further down
// has 560 × 420 photo areas, also 4:3, so a shot cropped to that shape keeps its full size and its
// JPEG is as costly as a 12-megapixel one gets.
constexpr int kPhotoHeight = 3000;
const QSize kPreviewSize(1280, 720);
// 1000 / 33 gives about 30.3 frames a second.
constexpr int kPreviewIntervalMs = 33;
// The limit for one waitUntil call, not for a whole session: a step that does not come holds the
// run up for a minute before it is given up.
constexpr int kStepLimitMs = 60000;
// The budget is 16 ms in nanoseconds, and an event counts as over it from one nanosecond more.
// Half of it (8 ms) and a sixteenth (1 ms) also decide when and which inner paints are named in
// the report.
constexpr qint64 kBudgetNs = 16'000'000;
// How long a guest looks at a screen before tapping.
constexpr qint64 kSeeingMs = 300;

// ---- Timing every event of the GUI thread -------------------------------------------------------

struct Blocked {
    qint64 ns = 0;    // wall time
    qint64 cpuNs = 0; // the GUI thread's own CPU time in it (the rest is waiting for a core)
    // In the list by kind this is the receiver and the event name, which also serves as the key.
    // In the two lists of single events the screen and the costly inner paints are added.
    QString what;
};

// The clock belongs to the calling thread, so a difference of two readings means something only
// when both were taken on the same thread.
qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// What received an event, in words: its class, its name, and for plain helpers the owner's class.
QString describe(const QObject* receiver) {
    // A class without its own Q_OBJECT shows up under the name of its nearest base that has one.
    QString text = QString::fromLatin1(receiver->metaObject()->className());
    if (!receiver->objectName().isEmpty()) {
        text += u'"' + receiver->objectName() + u'"';
    }
    const QObject* owner = receiver->parent();
    // The climb stops at the first of at most three ancestors whose class name does not begin with
    // Q. Names carry their namespace, so the booth's own classes pass this test while Qt's
    // layouts, timers and plain widgets are stepped over.
    for (int depth = 0; owner != nullptr && depth < 3; ++depth, owner = owner->parent()) {
        const QString name = QString::fromLatin1(owner->metaObject()->className());
        if (!name.startsWith(QLatin1String("Q"))) {
            text += QStringLiteral(" in ") + name;
            break;
        }
    }
    return text;
}

QString eventName(QEvent::Type type) {
    switch (type) {
    case QEvent::UpdateRequest:
        return QStringLiteral("UpdateRequest (paint)");
    case QEvent::Paint:
        return QStringLiteral("Paint");
    case QEvent::Timer:
        return QStringLiteral("Timer");
    case QEvent::MetaCall:
        return QStringLiteral("MetaCall (queued call)");
    case QEvent::MouseButtonPress:
        return QStringLiteral("MouseButtonPress");
    case QEvent::MouseButtonRelease:
        return QStringLiteral("MouseButtonRelease (tap)");
    case QEvent::DeferredDelete:
        return QStringLiteral("DeferredDelete");
    case QEvent::Resize:
        return QStringLiteral("Resize");
    case QEvent::Show:
        return QStringLiteral("Show");
    case QEvent::Expose:
        return QStringLiteral("Expose (paint)");
    default:
        // Types not listed above keep their number, so two different ones still make two different
        // kinds in the report.
        return QStringLiteral("event %1").arg(int(type));
    }
}

// The clock runs around the outermost delivery on the GUI thread. Whatever that event sends in
// turn re-enters notify with m_depth above zero and is not counted again, so the cost of one tap
// stays in one entry, however many events it sets off. The owner of the benchmark sets context,
// clears the lists and turns measuring on and off.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool measuring = false;
    QList<Blocked> worst;     // the slowest event of each kind, slowest first
    QList<Blocked> slowest;   // the slowest single events, slowest first
    QList<Blocked> costliest; // the single events that took the GUI thread's own time longest
    // Counts outermost deliveries while measuring is on; nested ones are left out, so this is
    // smaller than the number of notify calls.
    qint64 events = 0;
    qint64 overBudget = 0;
    qint64 overBudgetCpu = 0;
    // What the guest sees while an event runs, for the report.
    std::function<QString()> context;

    bool notify(QObject* receiver, QEvent* event) override {
        // Deliveries that are nested, come on another thread or fall outside a measurement pass
        // straight through. Paints nested in a measured event are the exception: their own CPU
        // time is noted for the outer event's line.
        if (!measuring || m_depth > 0 || QThread::currentThread() != thread()) {
            // The paints inside a measured event, by widget, to tell where a costly one goes.
            const bool inner = measuring && m_depth > 0 && event->type() == QEvent::Paint &&
                               QThread::currentThread() == thread();
            // The description is made before delivery and only when it will be used, which keeps
            // string building out of the many inner events that are not paints.
            const QString name = inner ? describe(receiver) : QString();
            const qint64 cpuStart = inner ? threadCpuNs() : 0;
            ++m_depth;
            const bool done = QApplication::notify(receiver, event);
            --m_depth;
            if (inner) {
                m_paints.append({name, threadCpuNs() - cpuStart});
            }
            return done;
        }
        // Named before delivery: the receiver may be gone afterwards.
        const QString what = describe(receiver) + QStringLiteral(": ") + eventName(event->type());
        // The screen is read before delivery as well, because a tap may change it and the report
        // should name the one the guest was looking at.
        const QString where = context ? context() : QString();
        ++m_depth;
        // Cleared here, so that the list holds the paints of this one outer event when it is read
        // after the delivery.
        m_paints.clear();
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNs();
        const bool done = QApplication::notify(receiver, event);
        // Both ends are read straight after delivery, before any of the report's strings are built
        // or lists sorted. That bookkeeping therefore does not count toward the event it
        // describes.
        const qint64 ns = timer.nsecsElapsed();
        const qint64 cpuNs = threadCpuNs() - cpuStart;
        --m_depth;
        QString paints;
        // The breakdown is made for events above 8 ms of the thread's own time, and names the
        // paints above 1 ms. An event that spent 20 ms mostly waiting for a core gets none, since
        // no paint of its own explains the time.
        if (cpuNs > kBudgetNs / 2) {
            for (const auto& [name, paintNs] : std::as_const(m_paints)) {
                if (paintNs > kBudgetNs / 16) {
                    paints += QStringLiteral(" · %1 %2")
                                  .arg(name.section(u':', -1))
                                  .arg(double(paintNs) / 1e6, 0, 'f', 1);
                }
            }
        }
        ++events;
        // Wall time and CPU time are counted apart: an event with 18 ms of wall time and 5 ms of
        // CPU time raises the first counter and not the second, which points to waiting and not to
        // work.
        overBudget += ns > kBudgetNs ? 1 : 0;
        overBudgetCpu += cpuNs > kBudgetNs ? 1 : 0;
        // This goes in without the screen. With it, the milliseconds since the last tap would make
        // nearly each occurrence a kind of its own.
        note({ns, cpuNs, what});
        const Blocked single{ns, cpuNs, what + QStringLiteral(" [") + where + u']' + paints};
        keepLongest(slowest, single, &Blocked::ns);
        keepLongest(costliest, single, &Blocked::cpuNs);
        return done;
    }

private:
    QList<std::pair<QString, qint64>> m_paints;

    // Keeps the 25 largest entries by the chosen member, largest first. Once the list is full, a
    // newcomer must beat the last one: with 5 ms at the end, another 5 ms is turned away at once,
    // while 6 ms is added as the 26th, sorted in, and the 5 ms entry falls off.
    static void keepLongest(QList<Blocked>& list, const Blocked& blocked, qint64 Blocked::*by) {
        if (list.size() >= 25 && blocked.*by <= list.last().*by) {
            return;
        }
        list.append(blocked);
        std::sort(list.begin(), list.end(),
                  [by](const Blocked& a, const Blocked& b) { return a.*by > b.*by; });
        if (list.size() > 25) {
            list.removeLast();
        }
    }

    void note(Blocked blocked) {
        // One entry per kind of event: its slowest occurrence.
        for (Blocked& known : worst) {
            if (known.what == blocked.what) {
                if (blocked.ns > known.ns) {
                    known = blocked;
                }
                // Sorting moves entries about under the running loop, so the return has to follow
                // directly.
                std::sort(worst.begin(), worst.end(),
                          [](const Blocked& a, const Blocked& b) { return a.ns > b.ns; });
                return;
            }
        }
        worst.append(std::move(blocked));
        std::sort(worst.begin(), worst.end(), [](const Blocked& a, const Blocked& b) { return a.ns > b.ns; });
        // A kind that falls off the end is forgotten, but it comes back if a later occurrence is
        // slow enough to rank among the 20.
        if (worst.size() > 20) {
            worst.removeLast();
        }
    }

    int m_depth = 0;
};

TimedApplication* application() {
    // The result may be null when the process cannot give this kind of application. The benchmarks
    // here check for that first and skip themselves, because widgets cannot be made without it.
    return ensureApplicationOf<TimedApplication>();
}

// ---- How full Qt's global thread pool is -------------------------------------------------------
// The raster paint engine hands big fills of the GUI thread to the global pool in pieces and waits
// for them: while every thread of the pool is busy with long jobs, a paint waits for one to end.

class PoolWatch {
public:
    // The thread begins to sample as soon as it is constructed, so m_thread has to stay the last
    // member: the atomics it writes are declared above it and are then already initialised.
    PoolWatch() : m_thread([this] { watch(); }) {}
    ~PoolWatch() {
        // The flag must be set before the join, otherwise the loop would not end. The wait is
        // about one sampling step of 1 ms.
        m_stop = true;
        m_thread.join();
    }
    // The three readers may be called while the thread is still sampling, since the values are
    // atomics. They are read one by one, so they need not come from the same sample.
    int busiest() const { return m_busiest; }
    double fullMs() const { return double(m_fullNs) / 1e6; }
    qint64 longestFullMs() const { return m_longestFullNs / 1'000'000; }

private:
    void watch() {
        QThreadPool* pool = QThreadPool::globalInstance();
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        // Minus one stands for "not full at the last sample"; zero would not do, as it is a valid
        // time on this clock.
        qint64 fullSince = -1;
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const qint64 now = clock.nsecsElapsed();
            const int active = pool->activeThreadCount();
            m_busiest = std::max<int>(m_busiest, active);
            // A full sample charges the whole step since the previous one. Three full samples in a
            // row at 10, 11 and 12 ms, after a free one at 9 ms, add 3 ms to the sum and make a
            // longest stretch of 12 - 9 = 3 ms. A pool that fills and empties between two samples
            // goes unnoticed.
            if (active >= pool->maxThreadCount()) {
                m_fullNs += now - last;
                fullSince = fullSince < 0 ? last : fullSince;
                m_longestFullNs = std::max(m_longestFullNs.load(), now - fullSince);
            } else {
                fullSince = -1;
            }
            last = now;
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_busiest{0};
    std::atomic<qint64> m_fullNs{0};
    std::atomic<qint64> m_longestFullNs{0};
    std::thread m_thread;
};

// ---- The booth ---------------------------------------------------------------------------------

QImage still(int index) {
    // Draws a made-up photo whose colours depend on the index. The gradient and the 300 outlined
    // ellipses give the scaler and the JPEG encoder varied content to work on, unlike a flat
    // colour, and the same index gives the same picture on each run.
    QImage photo(kPhotoWidth, kPhotoHeight, QImage::Format_RGB32);
    QPainter painter(&photo);
    QLinearGradient gradient(0, 0, kPhotoWidth, kPhotoHeight);
    gradient.setColorAt(0, QColor::fromHsv((index * 70) % 360, 120, 200));
    gradient.setColorAt(1, QColor::fromHsv((index * 70 + 150) % 360, 160, 70));
    painter.fillRect(photo.rect(), gradient);
    for (int i = 0; i < 300; ++i) {
        painter.setPen(QPen(QColor::fromHsv((i * 37) % 360, 140, 210), 3 + i % 9));
        // The remainders scatter the centres over the whole picture without a random source. For i
        // = 5 the centre is (4985 % 4000, 3065 % 3000) = (985, 65), with radii 45 and 35.
        painter.drawEllipse(QPoint((i * 997) % kPhotoWidth, (i * 613) % kPhotoHeight), 40 + i % 300,
                            30 + i % 200);
    }
    return photo;
}

// 12-megapixel stills cropped and written off the GUI thread, as a camera body's download is; a live
// picture at 30 frames a second.
class TwelveMegapixelCamera : public CameraSource {
public:
    TwelveMegapixelCamera() {
        for (int i = 0; i < 4; ++i) {
            // Stills and previews are drawn once up front, so that making the pictures does not
            // count as the booth's work during a session.
            m_stills.append(still(i));
            m_previews.append(
                m_stills.last().scaled(kPreviewSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
    }
    void start() override {
        m_timer.setInterval(kPreviewIntervalMs);
        // The four previews go round in turn, so consecutive frames differ and the live view has
        // new content to draw at each tick.
        QObject::connect(&m_timer, &QTimer::timeout, this,
                         [this] { emit previewFrame(m_previews[m_tick++ % m_previews.size()]); });
        m_timer.start();
        // Success is reported from the event loop, after start() has returned, as a real camera's
        // answer would be. Listeners that connect right after the call still receive it.
        QTimer::singleShot(0, this, [this] { emit startFinished(true); });
    }
    void stop() override { m_timer.stop(); }
    QCoro::Task<Snapwell::CaptureResult> capture(double aspectRatio, std::optional<QString> to) override {
        // The still is picked on the caller's thread and the job takes its own reference to it, so
        // the pool thread touches no member of the camera. A QImage copy shares its pixels and
        // costs next to nothing.
        const QImage photo = m_stills[m_next++ % m_stills.size()];
        auto taking = QtConcurrent::run([photo, aspectRatio, to]() -> std::optional<QImage> {
            QImage shot = ImageIOUtil::centerCrop(photo, aspectRatio);
            // Without a path the shot is just cropped. A write that fails gives an empty result,
            // so the caller does not get an image whose file is missing.
            if (to && !ImageIOUtil::writeJPEG(shot, *to, 0.9)) {
                return std::nullopt;
            }
            return shot;
        });
        // Waiting here suspends the coroutine and lets the event loop go on. The crop and the JPEG
        // run on the global pool, the same one PoolWatch samples, so they can hold up the GUI
        // thread's big paints.
        std::optional<QImage> shot = co_await taking;
        co_return Snapwell::CaptureResult{std::move(shot), std::nullopt};
    }
    bool previewMirrored() const override { return true; }
    std::optional<QString> deviceName() const override { return QStringLiteral("12-megapixel camera"); }

private:
    QList<QImage> m_stills;
    QList<QImage> m_previews;
    QTimer m_timer;
    qsizetype m_tick = 0;
    qsizetype m_next = 0;
};

// Accepts any print at once and reports success without touching a printer.
class InstantPrinter : public PhotoPrinter {
public:
    bool hasPrinter(const std::optional<QString>&) override { return true; }
    void print(const QString&, const Options&, qint64, const std::optional<QString>&,
               Completion completion) override {
        // The completion runs later and on a pool thread, not inside print(), so whoever passes it
        // must be ready for a call from a thread other than the GUI's.
        QThreadPool::globalInstance()->start([completion = std::move(completion)] { completion(true); });
    }
};

// E-mails stay in the outbox: no request leaves the machine.
class OfflineTransport : public HTTPTransport {
public:
    QCoro::Task<HTTPResponse> data(HTTPRequest) override {
        // The co_return below is not reached, yet it makes this function a coroutine. The error is
        // therefore stored in the task and appears where the caller awaits it, as a real network
        // failure would, instead of flying out of the call itself.
        throw TransportError(TransportError::Code::network, QNetworkReply::HostNotFoundError,
                             QStringLiteral("The bench is offline."));
        co_return HTTPResponse{};
    }
    QCoro::Task<HTTPResponse> upload(HTTPRequest request, QString) override {
        // Awaiting data() passes the same error on, so uploads fail in the same way as plain
        // requests.
        co_return co_await data(std::move(request));
    }
};

class LanGallery : public GalleryServer {
public:
    // Just remembers the store; no server is opened here. The fixed address below stands in for
    // the machine's own, so the result does not depend on the network the bench runs in.
    void start(EventStore* events) override { m_events = events; }
    std::optional<QString> lanAddress() const override { return QStringLiteral("192.168.7.20"); }
};

// Runs the event loop until the condition holds, and returns false after the step limit. The
// condition is tested first, so one that already holds returns without handling an event. Because
// this is called from outside any event, the deliveries it makes are outermost ones and get timed.
bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > kStepLimitMs) {
            return false;
        }
        // Up to 5 ms of events, then 1 ms of sleep: the condition is looked at often, and the loop
        // does not keep a core busy that the pool's threads could use.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// The guest's last tap, for the report: what was tapped, and when.
struct LastTap {
    QString what;
    QElapsedTimer since;
};
LastTap& lastTap() {
    // One instance is shared by the taps, which write it, and the report's context, which reads
    // it. Its timer is invalid until the first tap, which the reader has to check.
    static LastTap tap;
    return tap;
}

// A complete booth in a temporary folder: stores, camera, engine, model and the guest's view, with
// the guest's taps as methods. Later members use earlier ones, and the folder comes first so that
// it is removed last.
struct Rig {
    QTemporaryDir root;
    std::shared_ptr<Platform::UserDefaults> defaults;
    std::unique_ptr<SessionStore> session;
    std::unique_ptr<TemplateStore> templates;
    std::unique_ptr<CameraManager> camera;
    std::unique_ptr<AppState> engine;
    std::unique_ptr<GuestModel> model;
    std::unique_ptr<GuestRootView> view;

    Rig() {
        defaults =
            Platform::UserDefaults::at(root.filePath(QStringLiteral("config")), QStringLiteral("booth"));
        const QString data = root.filePath(QStringLiteral("Snapwell"));
        session = std::make_unique<SessionStore>(data);
        const QString noSeed = root.filePath(QStringLiteral("no-seed"));
        // The folder for ready-made layouts exists but is empty, so the strip saved below is the
        // one this bench supplies.
        QDir().mkpath(noSeed);
        templates = std::make_unique<TemplateStore>(root.filePath(QStringLiteral("layouts")), noSeed);
        Omberly::Template strip;
        strip.name = QStringLiteral("Strip");
        // Two columns and two rows with 40-pixel gaps fill the page exactly: 40 + 560 + 40 + 560 +
        // 40 = 1240 across and 40 + 420 + 40 + 420 + 40 = 960 down.
        strip.page = {1240, 960};
        for (const QRect& area : {QRect(40, 40, 560, 420), QRect(640, 40, 560, 420), QRect(40, 500, 560, 420),
                                  QRect(640, 500, 560, 420)}) {
            strip.photos.append(Omberly::Template::Slot(area.x(), area.y(), area.width(), area.height()));
        }
        templates->save(strip, QDir(templates->dir()).filePath(QStringLiteral("strip.json")));

        EventStore events(data, defaults);
        auto event = events.create(QStringLiteral("Anna & Ben"), QDateTime::currentDateTimeUtc());
        auto& s = event->settings;
        s.filtersEnabled = true;
        s.shareEnabled = true;
        s.emailEnabled = true;
        s.phoneCollectionEnabled = true;
        s.gifEnabled = true;
        s.boomerangEnabled = true;
        s.saveToPhotos = false;
        s.consentText = QStringLiteral("I agree that the host may keep my details to send me my photos.");
        events.save(*event);
        // The event is saved and named as the active one before the engine exists, so that
        // reloadActiveEvent() further down can find it with these settings.
        defaults->set(QStringLiteral("activeEventID"), event->id);
        EmailConfig config;
        config.fromAddress = QStringLiteral("booth@example.com");
        config.save(*defaults);

        camera = std::make_unique<CameraManager>(std::make_shared<TwelveMegapixelCamera>(),
                                                 QStringLiteral("Camera"));
        AppState::Services services;
        services.camera = camera.get();
        services.session = session.get();
        services.templates = templates.get();
        services.printer = std::make_shared<InstantPrinter>();
        services.defaults = defaults;
        services.gallery = std::make_shared<LanGallery>();
        // The mail settings are loaded afresh at each call. The function holds a plain pointer to
        // this rig, so the engine that keeps it must go before the rig does; the destructor sees
        // to that.
        services.makeMailer = [this, data] {
            return std::make_unique<Mailer>(
                data, EmailConfig::load(*defaults),
                [] { return std::optional<QString>(QStringLiteral("key")); },
                std::make_shared<OfflineTransport>());
        };
        engine = std::make_unique<AppState>(std::move(services));
        // Shorter ticks keep the run short; the events of each tick are the same.
        AppState::TestAccess::arrange(
            *engine, [](EngineState& state) { state.capture.tick = std::chrono::milliseconds(150); });
        engine->reloadActiveEvent();
        engine->reloadTemplates();
        engine->startCamera();
        model = GuestModel::local(*engine);
        model->bind(*engine);
        view = std::make_unique<GuestRootView>(*model);
        view->resize(1920, 1080);
        view->show();
        // As the booth does, the screens are made once ahead while it waits for its first guest.
        view->prepareScreensAhead();
        // The booth's start is not part of a guest's session: the welcome screen is up and painted,
        // and its screens prepared, before anything is timed.
        waitUntil([&] { return view->isSettled() && view->screensPrepared(); });
        QElapsedTimer painted;
        painted.start();
        waitUntil([&] { return painted.elapsed() > 500; });
    }

    ~Rig() {
        // The view reads the model and the model is bound to the engine, so they are taken down in
        // that order while the camera and the stores still exist.
        view.reset();
        model.reset();
        engine.reset();
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            // Without a running exec() loop, processEvents() may leave deleteLater() objects
            // waiting, so their events are sent by hand. Several rounds are made because a
            // deletion can post further events or deletions.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // Pool jobs may still be writing into the temporary folder. They get up to ten seconds to
        // finish before the members, and the folder with them, are destroyed.
        QThreadPool::globalInstance()->waitForDone(10000);
    }

    // The screen is up; screens over the live picture never settle while frames keep coming.
    bool on(const char* screen) {
        return waitUntil([&] { return view->currentScreen()->objectName() == QLatin1String(screen); });
    }
    // A guest's tap: not before the guest has seen what to tap, a moment after it appeared.
    static void pause() {
        QElapsedTimer seeing;
        seeing.start();
        waitUntil([&] { return seeing.elapsed() > kSeeingMs; });
    }
    static void tap(QWidget* widget) {
        // Events keep running during the pause, so the widget must be one that stays alive for
        // those 300 ms.
        pause();
        noteTap(widget);
        // The press and the release reach the widget through the application's notify, so what the
        // tap sets off is timed like any other event.
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    static void noteTap(const QWidget* widget) {
        lastTap().what = QString::fromLatin1(widget->metaObject()->className()).section(u':', -1);
        if (!widget->accessibleName().isEmpty()) {
            lastTap().what += u' ' + widget->accessibleName();
        }
        lastTap().since.start();
    }

    // Goes from the welcome screen to a layout: a tap anywhere to start, then the card at the
    // index. Waiting for the welcome screen first also covers the way back from the previous
    // result.
    bool choose(qsizetype index) {
        if (!on("AttractView")) {
            return false;
        }
        tap(view->currentScreen());
        if (!on("SelectFormatView")) {
            return false;
        }
        auto* picker = qobject_cast<SelectFormatView*>(view->currentScreen());
        LayoutChoice* card = picker->cards().value(index);
        pause();
        noteTap(card);
        // The click goes to the middle of the card's cell and not of the widget, whose own
        // rectangle may reach beyond the part that takes the tap.
        QTest::mouseClick(card, Qt::LeftButton, {}, card->cell().center().toPoint());
        return true;
    }

    bool typeAndSend(ResultView* result, ResultView::Action action, const QStringList& keys) {
        tap(result->actionRow(action));
        if (!waitUntil([&] { return result->contactSheet() && result->contactSheet()->isVisible(); })) {
            return false;
        }
        ContactEntryView* sheet = result->contactSheet();
        // Each key is a full tap with its pause, so a phone number of 13 keys takes at least 13 ×
        // 300 ms = 3.9 seconds.
        for (const QString& key : keys) {
            tap(sheet->keyboard()->keyButton(key));
        }
        tap(sheet->consentToggle());
        tap(sheet->sendButton());
        // The sheet has gone once the result screen no longer hands one out. Waiting for the view
        // to settle too lets the next tap land on a row that has stopped moving.
        return waitUntil([&] { return result->contactSheet() == nullptr && view->isSettled(); });
    }

    // The whole run; false when a step did not come.
    static bool failed(int step) {
        std::fprintf(stderr, "GuestSession: step %d did not come\n", step);
        return false;
    }

    bool runSession() {
        if (!waitUntil([&] {
                // The run starts once frames arrive as well as the camera and printer being
                // reported, so the first screens already show a live picture.
                return engine->cameraReady() && engine->hasPrinter() && !model->preview().isNull();
            })) {
            return failed(1);
        }
        // Photo: four shots, all retaken, a filter, two copies printed, an e-mail and a number.
        if (!choose(0) || !on("ReviewView") || !waitUntil([&] { return view->isSettled(); })) {
            return failed(2);
        }
        // Read before the tap: the review screen is already up, so its name alone could not tell
        // the old shots from the retaken ones. The revision going up by one does.
        const qint64 revision = engine->boothState().reviewImageRevision;
        tap(qobject_cast<ReviewView*>(view->currentScreen())->retakeRow());
        if (!waitUntil([&] { return engine->boothState().reviewImageRevision == revision + 1; }) ||
            !on("ReviewView") || !waitUntil([&] { return view->isSettled(); })) {
            return failed(3);
        }
        // Looked up again after the retake, because the screen has been left and entered since the
        // earlier pointer was taken.
        auto* review = qobject_cast<ReviewView*>(view->currentScreen());
        // Coming back to mono after warm also covers a filter that has been shown before.
        for (const FilterPreset preset : {FilterPreset::mono, FilterPreset::warm, FilterPreset::mono}) {
            tap(review->thumb(preset));
            waitUntil([&] { return view->isSettled(); });
        }
        tap(review->keepButton());
        if (!waitUntil([&] {
                return view->currentScreen()->objectName() == QLatin1String("ResultView") &&
                       !model->collageImage().isNull() && view->isSettled();
            })) {
            return failed(4);
        }
        auto* result = qobject_cast<ResultView*>(view->currentScreen());
        tap(result->copiesPicker()->plusButton());
        waitUntil([&] { return model->state().printCopies == 2 && view->isSettled(); });
        tap(result->printButton());
        // Two copies are one print, so the count goes to 1 and not to 2.
        if (!waitUntil([&] { return model->state().printCount == 1; })) {
            return failed(5);
        }
        if (!typeAndSend(result, ResultView::Action::email,
                         {u"a"_s, u"n"_s, u"n"_s, u"a"_s, BoothKeyboard::firstDomain}) ||
            !typeAndSend(result, ResultView::Action::phone,
                         {u"+"_s, u"4"_s, u"4"_s, u"7"_s, u"7"_s, u"0"_s, u"0"_s, u"9"_s, u"0"_s, u"0"_s,
                          u"1"_s, u"2"_s, u"3"_s})) {
            return failed(6);
        }
        tap(result->doneButton());
        // GIF and boomerang, each to its result and back.
        for (const qsizetype index : {1, 2}) {
            if (!choose(index) || !waitUntil([&] {
                    return view->currentScreen()->objectName() == QLatin1String("ResultView") &&
                           !model->animationFrames().isEmpty() && view->isSettled();
                })) {
                std::fprintf(stderr, "on %s, frames %d, settled %d, error %s\n",
                             qPrintable(view->currentScreen()->objectName()),
                             int(model->animationFrames().size()), int(view->isSettled()),
                             qPrintable(model->state().errorMessage.value_or(QString())));
                return failed(7);
            }
            // Let the animation play a while.
            QElapsedTimer playing;
            playing.start();
            // The frames played in this second and a half are timed too, so the report includes
            // the animation's steady cost and not just its first appearance.
            waitUntil([&] { return playing.elapsed() > 1500; });
            tap(qobject_cast<ResultView*>(view->currentScreen())->doneButton());
        }
        return on("AttractView");
    }
};

void BM_GuestSessionLongestBlock(benchmark::State& state) {
    TimedApplication* app = application();
    if (app == nullptr) {
        state.SkipWithError("needs its own QApplication: run with --benchmark_filter=Guest");
        return;
    }
    for (auto _ : state) {
        // Built while measuring is off, so setting up the booth is not counted. It is declared
        // before the guard and the pool watch and so destroyed after them: by the time it is taken
        // down, measuring has stopped and the context no longer refers to it.
        Rig rig;
        // The context reads this iteration's rig: it goes with it, by whichever way out.
        const auto restore = qScopeGuard([app] {
            app->measuring = false;
            app->context = nullptr;
        });
        app->worst.clear();
        app->slowest.clear();
        app->events = 0;
        app->overBudget = 0;
        app->overBudgetCpu = 0;
        // The screen, whether it is changing or under a contact sheet, and how long after which tap.
        app->context = [&rig] {
            const GuestScreen* screen = rig.view ? rig.view->currentScreen() : nullptr;
            if (screen == nullptr) {
                return QString();
            }
            QString where = screen->objectName();
            if (!rig.view->isSettled()) {
                where += QStringLiteral(", changing");
            }
            if (const auto* result = qobject_cast<const ResultView*>(screen);
                result && result->contactSheet()) {
                where += QStringLiteral(", sheet");
            }
            // Until the first tap there is no time to report, and reading an invalid timer would
            // give a meaningless number.
            if (lastTap().since.isValid()) {
                where +=
                    QStringLiteral(", %1 ms after %2").arg(lastTap().since.elapsed()).arg(lastTap().what);
            }
            return where;
        };
        app->measuring = true;
        PoolWatch pool;
        const bool finished = rig.runSession();
        app->measuring = false;
        // Long full stretches here explain events with much wall time and little CPU time in the
        // lists below: the GUI thread was waiting for pool threads.
        std::fprintf(
            stderr,
            "Global pool: at most %d of %d threads busy; full for %.0f ms in all, %lld ms at most at once\n",
            pool.busiest(), QThreadPool::globalInstance()->maxThreadCount(), pool.fullMs(),
            static_cast<long long>(pool.longestFullMs()));
        if (!finished) {
            state.SkipWithError("the session did not reach its end");
            return;
        }
    }
    const auto ms = [](qint64 ns) {
        return double(ns) / 1e6;
    };
    // Fewer than three kinds may have been seen, so the list's size bounds the loop.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, app->worst.size()); ++i) {
        state.counters[QStringLiteral("worst%1_ms").arg(i + 1).toStdString()] = ms(app->worst[i].ns);
    }
    state.counters["events"] = double(app->events);
    state.counters["over_16ms"] = double(app->overBudget);
    state.counters["over_16ms_cpu"] = double(app->overBudgetCpu);
    std::fprintf(stderr, "Slowest events on the GUI thread, slowest of each kind (wall / own CPU):\n");
    for (qsizetype i = 0; i < std::min<qsizetype>(12, app->worst.size()); ++i) {
        std::fprintf(stderr, "  %7.2f / %7.2f ms  %s\n", ms(app->worst[i].ns), ms(app->worst[i].cpuNs),
                     qPrintable(app->worst[i].what));
    }
    std::fprintf(stderr, "Slowest single events [screen]:\n");
    for (const Blocked& blocked : app->slowest) {
        std::fprintf(stderr, "  %7.2f / %7.2f ms  %s\n", ms(blocked.ns), ms(blocked.cpuNs),
                     qPrintable(blocked.what));
    }
    std::fprintf(stderr, "Single events longest in the GUI thread's own time [screen]:\n");
    for (const Blocked& blocked : app->costliest) {
        std::fprintf(stderr, "  %7.2f / %7.2f ms  %s\n", ms(blocked.ns), ms(blocked.cpuNs),
                     qPrintable(blocked.what));
    }
}

// One whole repaint of a settled screen at 1920 × 1080 (what a screen change or an expose costs), into
// a picture made once.
void BM_GuestScreenRepaint(benchmark::State& state) {
    TimedApplication* app = application();
    if (app == nullptr) {
        state.SkipWithError("needs its own QApplication: run with --benchmark_filter=Guest");
        return;
    }
    // The argument is the numeric value of the screen, so the range registered below has to match
    // the enum.
    const auto screen = static_cast<BoothScreen>(state.range(0));
    Omberly::BoothState booth = GuestModel::placeholderState();
    booth.screen = screen;
    // Options are switched on and pictures supplied, so that the screens have their optional parts
    // to draw and not an empty layout.
    booth.shotsRequired = 4;
    booth.shotIndex = 3;
    booth.countdown = 2;
    booth.reviewsAllShots = true;
    booth.filtersEnabled = true;
    booth.canPrint = true;
    booth.maxPrintCopies = 10;
    booth.shareEnabled = true;
    booth.emailEnabled = true;
    booth.phoneCollectionEnabled = true;
    booth.shareURL = QStringLiteral("http://192.168.7.20:8080/e/anna-ben/2025-06-14-180000");
    // The model works from this fixed state without an engine, so nothing changes the screen while
    // it is measured.
    GuestModel model(booth, {});
    const QImage photo = still(0);
    model.setPreview(photo.scaled(kPreviewSize));
    model.setReviewImage(photo.scaled(1454, 1104));
    model.setCollageImage(photo.scaled(1240, 960));
    GuestRootView view(model);
    view.resize(1920, 1080);
    view.show();
    waitUntil([&] { return view.isSettled(); });
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    // One repaint ahead of the loop takes the work done just once, such as filling caches, out of
    // the measured time.
    view.render(&target);
    for (auto _ : state) {
        view.render(&target);
    }
    state.SetLabel(GuestRootView::viewName(screen).toStdString());
}

} // namespace

// The range is inclusive: seven runs, for screens 0 to 6.
BENCHMARK(BM_GuestScreenRepaint)
    ->Unit(benchmark::kMillisecond)
    ->DenseRange(0, 6)
    ->MinTime(BenchSmoke::minTime(0.5));
// One iteration is a whole session with its pauses, and its duration includes building the booth.
// The figures to read are the counters and the printed lists, not the benchmark's time.
BENCHMARK(BM_GuestSessionLongestBlock)->Unit(benchmark::kMillisecond)->Iterations(1);

namespace {

// One whole repaint of the layout choice 20 ms after a card was tapped, while the card lifts and the
// others dim, at 1920 × 1080. Argument: the card (a strip of four, a GIF's stack, a boomerang's).
void BM_GuestChosenCardRepaint(benchmark::State& state) {
    if (application() == nullptr) {
        state.SkipWithError("needs its own QApplication: run with --benchmark_filter=Guest");
        return;
    }
    using Omberly::SlotRect;
    Omberly::BoothState booth = GuestModel::placeholderState();
    booth.screen = BoothScreen::selectFormat;
    booth.layouts = {Omberly::LayoutSummary(u"strip"_s, u"Strip"_s, QString(), 1240, 960,
                                            {SlotRect(40, 40, 560, 420), SlotRect(640, 40, 560, 420),
                                             SlotRect(40, 500, 560, 420), SlotRect(640, 500, 560, 420)},
                                            Omberly::CaptureMode::photo),
                     Omberly::LayoutSummary(u"__gif"_s, u"GIF"_s, QString(), 1080, 1080,
                                            {SlotRect(0, 0, 1080, 1080)}, Omberly::CaptureMode::gif),
                     Omberly::LayoutSummary(u"__boomerang"_s, u"Boomerang"_s, QString(), 1080, 1080,
                                            {SlotRect(0, 0, 1080, 1080)}, Omberly::CaptureMode::boomerang)};
    GuestModel model(booth, {});
    model.setPreview(still(0).scaled(kPreviewSize));
    GuestRootView view(model);
    view.resize(1920, 1080);
    view.show();
    waitUntil([&] { return view.isSettled(); });
    auto* picker = qobject_cast<SelectFormatView*>(view.currentScreen());
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    const qsizetype chosen = state.range(0);
    const auto wait = [](qint64 ms) {
        QElapsedTimer timer;
        timer.start();
        waitUntil([&] { return timer.elapsed() > ms; });
    };
    for (auto _ : state) {
        state.PauseTiming();
        // Each round starts from untouched cards. The wait of 700 ms lets them return to rest, so
        // that the next choice starts its animation from the same place.
        for (LayoutChoice* card : picker->cards()) {
            card->setChosen(false, false);
        }
        wait(700);
        for (qsizetype i = 0; i < picker->cards().size(); ++i) {
            // The first argument chooses the card and the second dims it. With card 1 chosen, it
            // gets (true, false) while cards 0 and 2 get (false, true).
            picker->cards()[i]->setChosen(i == chosen, i != chosen);
        }
        // The wait ends at the first check after more than 20 ms, so the moment painted lies
        // slightly later, by up to one round of the event loop.
        wait(20);
        state.ResumeTiming();
        // This single repaint is what gets timed; resetting, waiting and choosing happen with the
        // clock paused.
        picker->render(&target);
    }
}

} // namespace

// The count is fixed because paused time does not count toward a time target. Each round waits at
// least 0.72 seconds for one repaint, so a run sized by measured time could take far longer than
// its figure suggests.
BENCHMARK(BM_GuestChosenCardRepaint)
    ->Unit(benchmark::kMillisecond)
    ->DenseRange(0, 2)
    ->Iterations(BenchSmoke::iterations(8));

namespace {

// Repaints of an animated result at 1920 × 1080 as the frame player asks for them: each paints the
// print's area. Reported: the costliest while the print falls and once it rests, in the GUI thread's
// own time. Argument: the frames (four GIF shots, a boomerang's thirty).
void BM_GuestAnimatedResultRepaint(benchmark::State& state) {
    if (application() == nullptr) {
        state.SkipWithError("needs its own QApplication: run with --benchmark_filter=Guest");
        return;
    }
    const int frameCount = static_cast<int>(state.range(0));
    Omberly::BoothState booth = GuestModel::placeholderState();
    booth.screen = BoothScreen::result;
    // The number of frames decides the mode: 4 makes a GIF and 30 a boomerang.
    booth.captureMode = frameCount > 4 ? Omberly::CaptureMode::boomerang : Omberly::CaptureMode::gif;
    booth.canPrint = true;
    booth.shareEnabled = true;
    booth.emailEnabled = true;
    booth.shareURL = QStringLiteral("http://192.168.7.20:8080/e/anna-ben/2025-06-14-180000");
    QList<QImage> frames;
    for (int i = 0; i < frameCount; ++i) {
        // The frames are prepared outside the measured loop; four pictures repeat, so neighbouring
        // frames differ.
        frames.append(still(i % 4).scaled(1080, 1080));
    }
    double dropping = 0;
    double resting = 0;
    for (auto _ : state) {
        GuestModel model(booth, {});
        model.setAnimation(frames, 0.1);
        GuestRootView view(model);
        view.resize(1920, 1080);
        view.show();
        auto* result = qobject_cast<ResultView*>(view.currentScreen());
        if (result == nullptr) {
            state.SkipWithError("no result screen");
            return;
        }
        QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::black);
        // Until the print has fallen and then played for a second.
        waitUntil([&] { return result->isDropping(); });
        QElapsedTimer resting1s;
        bool rested = false;
        // The condition does the measuring here: each check paints once, then waitUntil runs
        // events for a few milliseconds, which moves the fall and the frames on before the next
        // check.
        waitUntil([&] {
            // Read before painting, so that the cost is booked to the phase the picture was
            // painted in.
            const bool falling = result->isDropping();
            timespec start{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            view.render(&target, QPoint(), QRegion(result->geometry()));
            timespec end{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            // The nanosecond part may be negative and still comes out right. From 1.999 s to 2.003
            // s it is 1000 + (3 - 999) = 4 ms.
            const double ms =
                double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6;
            (falling ? dropping : resting) = std::max(falling ? dropping : resting, ms);
            // The second of play is counted from the first check that finds the print at rest, and
            // the timer is started just once.
            if (!falling && !rested) {
                rested = true;
                resting1s.start();
            }
            return rested && resting1s.elapsed() > 1000;
        });
    }
    // Both are the costliest single repaints seen, not averages.
    state.counters["dropping_ms"] = dropping;
    state.counters["resting_ms"] = resting;
}

} // namespace

BENCHMARK(BM_GuestAnimatedResultRepaint)->Unit(benchmark::kMillisecond)->Arg(4)->Arg(30)->Iterations(1);
