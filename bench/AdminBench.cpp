// How long the GUI thread is blocked by any single event while the operator uses the admin window
// with a keyring that takes two seconds for every answer (a locked keyring asking for its password):
// the password gate's check, the admin window's General pane with its secret-store reads, an e-mail
// key saved and removed, the ready check, all at 1280 × 800. Every event the application delivers on
// the GUI thread is timed (a QApplication::notify override); nested deliveries count toward the outer
// one. Reported: the slowest event while a secret-store call was waiting, and the slowest of all
// (building the General pane included). Target: none above 16 ms while the keyring is waited for.
//
// The event editor opened from the events pane over a layout library of large files (four layouts as
// large as a layout file may be, and one of 50 MB), against an empty library: the slowest event from
// the Edit click until the editor lists the layouts, and the times until it shows and until the list is
// in. Target: the slowest event is the editor being built, as with an empty library; no layout file is
// read on the GUI thread.
//
// The layout editor opened from the Layouts section on a layout whose frame is a "data:" image of about
// 10 or 50 MB: the longest the GUI thread is kept from a timer ticking every 2 ms while the editor opens
// and shows its art. Target: no block above 200 ms.
//
// Run alone: lumabo_bench --benchmark_filter='Admin|EventEditor' (they need a QApplication of their own).

#include "BenchApplication.h"
#include "BenchSmoke.h"
#include "Omberly/BoothJSON.h"
#include "Platform/SecretBackend.h"
#include "Platform/UserDefaults.h"
#include "admin/AdminForm.h"
#include "admin/AdminHooks.h"
#include "admin/AdminView.h"
#include "admin/DefaultableRows.h"
#include "admin/EmailSettingsSection.h"
#include "admin/EventEditorView.h"
#include "admin/EventsPane.h"
#include "admin/LayoutEditorSheet.h"
#include "admin/PasswordGateView.h"
#include "admin/PreflightView.h"
#include "admin/SettingsPane.h"
#include "admin/TemplatesPane.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "camera/DemoCameraSource.h"
#include "delivery/PhotoPrinter.h"
#include "imaging/TemplateStore.h"
#include "link/LinkServer.h"
#include "link/PairingStore.h"
#include "storage/EventStore.h"
#include "storage/SecretStore.h"
#include "storage/SessionStore.h"
#include "support/FakeSecretBackend.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <thread>

#include <time.h>

using namespace Snapwell;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kKeyringDelayMs = 2000;
constexpr int kStepLimitMs = 60000;

// Every secret-store call takes two seconds, and says how many are under way. It holds the operator's
// own admin password.
class SlowSecrets : public Platform::SecretBackend {
public:
    QString name() const override { return u"slow keyring"_s; }
    Platform::SecretRead read(const QString&, const QString& account) override {
        const Busy busy(this);
        std::lock_guard lock(m_mutex);
        const auto found = m_items.constFind(account);
        return found == m_items.constEnd() ? Platform::SecretRead{Platform::SecretStatus::absent, {}}
                                           : Platform::SecretRead{Platform::SecretStatus::found, *found};
    }
    bool write(const QString&, const QString& account, const QString& secret) override {
        const Busy busy(this);
        std::lock_guard lock(m_mutex);
        m_items.insert(account, secret);
        return true;
    }
    bool remove(const QString&, const QString& account) override {
        const Busy busy(this);
        std::lock_guard lock(m_mutex);
        m_items.remove(account);
        return true;
    }
    std::atomic<int> waiting{0};

private:
    std::mutex m_mutex;
    QHash<QString, QString> m_items{{SecretStore::adminPasswordAccount, u"tulip-87"_s}};

    struct Busy {
        explicit Busy(SlowSecrets* owner) : secrets(owner) {
            ++secrets->waiting;
            std::this_thread::sleep_for(std::chrono::milliseconds(kKeyringDelayMs));
        }
        ~Busy() { --secrets->waiting; }
        SlowSecrets* secrets;
    };
};

class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool measuring = false;
    std::function<bool()> keyringBusy;
    qint64 worstWhileWaitingNs = 0;
    qint64 worstNs = 0;
    QString worstAny;
    qint64 events = 0;
    qint64 overBudgetWhileWaiting = 0;
    // The events over the budget while the keyring was waited for, in words.
    QStringList slowWhileWaiting;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!measuring || m_depth > 0 || QThread::currentThread() != thread()) {
            ++m_depth;
            const bool done = QApplication::notify(receiver, event);
            --m_depth;
            return done;
        }
        const bool waiting = keyringBusy && keyringBusy();
        // Named before delivery: a deferred delete frees the receiver.
        const char* name = receiver->metaObject()->className();
        const QString objectName = receiver->objectName();
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const bool done = QApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        --m_depth;
        ++events;
        if (ns > worstNs) {
            worstNs = ns;
            worstAny = QStringLiteral("%1 \"%2\" event %3")
                           .arg(QString::fromLatin1(name), objectName)
                           .arg(int(event->type()));
        }
        if (waiting) {
            worstWhileWaitingNs = std::max(worstWhileWaitingNs, ns);
            if (ns > 16'000'000) {
                ++overBudgetWhileWaiting;
                slowWhileWaiting << QStringLiteral("%1 ms %2 \"%3\" event %4")
                                        .arg(double(ns) / 1e6, 0, 'f', 1)
                                        .arg(QString::fromLatin1(name), objectName)
                                        .arg(int(event->type()));
            }
        }
        return done;
    }

private:
    int m_depth = 0;
};

TimedApplication* application() {
    return ensureApplicationOf<TimedApplication>();
}

// What a benchmark's iteration leaves on the shared application and the secret store is undone when it
// ends, by whichever way out: the next benchmark must find nothing that points into this one's locals.
auto leaveApplicationAsFound(TimedApplication* app) {
    return qScopeGuard([app] {
        app->measuring = false;
        app->keyringBusy = nullptr;
        SecretStore::setBackend(nullptr);
    });
}

bool waitUntil(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, kStepLimitMs);
}

class PresentPrinter : public PhotoPrinter {
public:
    bool hasPrinter(const std::optional<QString>&) override { return true; }
    void print(const QString&, const Options&, qint64, const std::optional<QString>&,
               Completion completion) override {
        completion(true);
    }
};

// A booth link that is never started, with pairing kept in memory.
class IdleLink : public NoDeviceLinkServer {
public:
    PairingStore& pairing() const override { return *m_pairing; }

private:
    PairingStore* m_pairing = new PairingStore(this);
};

// The engine's services as the booth gives them, with a printer that is always there.
AppState::Services adminBenchServices(CameraManager& camera, SessionStore& session, TemplateStore& templates,
                                      const std::shared_ptr<Platform::UserDefaults>& defaults) {
    AppState::Services services;
    services.camera = &camera;
    services.session = &session;
    services.templates = &templates;
    services.printer = std::make_shared<PresentPrinter>();
    services.defaults = defaults;
    return services;
}

} // namespace

void BM_AdminWindowWithSlowKeyring(benchmark::State& state) {
    TimedApplication* app = application();
    if (app == nullptr) {
        state.SkipWithError("needs its own QApplication: run with --benchmark_filter='Admin|EventEditor'");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        auto secrets = std::make_shared<SlowSecrets>();
        const auto restore = leaveApplicationAsFound(app);
        SecretStore::setBackend(secrets);
        const auto defaults = Platform::UserDefaults::at(dir.filePath(u"config"_s), u"Lumabo"_s);
        SessionStore session(dir.filePath(u"data"_s));
        TemplateStore templates(dir.filePath(u"data/templates"_s));
        CameraManager camera(std::make_shared<DemoCameraSource>(), u"Demo camera"_s);
        AppState engine(adminBenchServices(camera, session, templates, defaults));
        IdleLink link;
        AdminHooks hooks = AdminHooks::booth(defaults);
        hooks.openURL = [](const QUrl&) {
        };

        app->keyringBusy = [secrets] {
            return secrets->waiting.load() > 0;
        };
        app->worstNs = 0;
        app->worstAny.clear();
        app->worstWhileWaitingNs = 0;
        app->events = 0;
        app->overBudgetWhileWaiting = 0;
        app->slowWhileWaiting.clear();
        app->measuring = true;

        PasswordGateView gate(engine);
        gate.resize(424, 400);
        gate.show();
        QTest::keyClicks(gate.passwordField(), u"tulip-87"_s);
        QTest::mouseClick(gate.unlockButton(), Qt::LeftButton);
        waitUntil([&] { return engine.presentingAdmin(); });

        AdminView admin(engine, link, hooks);
        admin.resize(1049, 688);
        admin.show();
        // Chosen with the mouse, so that building the pane counts as the event it is.
        QListWidget* list = admin.sidebarList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        auto* pane = qobject_cast<SettingsPane*>(admin.pane());
        waitUntil([&] { return pane->isBuilt(); });
        waitUntil([&] { return pane->email().hasKey().has_value(); });
        pane->email().keyRow()->field()->setText(u"re_key_123"_s);
        QTest::mouseClick(pane->email().saveButton(), Qt::LeftButton);
        waitUntil([&] { return pane->email().hasKey() == true; });
        QTest::mouseClick(pane->email().removeKeyButton(), Qt::LeftButton);
        waitUntil([&] { return pane->email().hasKey() == false; });
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(3)).center());
        auto* ready = qobject_cast<PreflightView*>(admin.pane());
        waitUntil([&] { return ready->checksDone() > 0; });
        app->measuring = false;
        SecretStore::setBackend(nullptr);
    }
    state.counters["worst_while_keyring_waits_ms"] = double(app->worstWhileWaitingNs) / 1e6;
    state.counters["worst_any_ms"] = double(app->worstNs) / 1e6;
    state.counters["over_16ms_while_waiting"] = double(app->overBudgetWhileWaiting);
    state.counters["events"] = double(app->events);
    std::fprintf(stderr, "  slowest event of all: %s\n", qPrintable(app->worstAny));
    for (const QString& slow : app->slowWhileWaiting) {
        std::fprintf(stderr, "  over 16 ms while the keyring waits: %s\n", qPrintable(slow));
    }
}

BENCHMARK(BM_AdminWindowWithSlowKeyring)->Unit(benchmark::kMillisecond)->Iterations(1);

namespace {

// A layout file of about `bytes`: the most areas, each cut to an outline of the most points, and a
// description that fills it up.
QByteArray editorBenchLayout(const QString& name, qint64 bytes) {
    Omberly::Template layout = Omberly::Template::makeNew(name);
    QList<Omberly::ShapePoint> outline;
    for (qint64 i = 0; i < Omberly::SlotShape::maxPathPoints; ++i) {
        const double turn = 2 * std::numbers::pi * double(i) / double(Omberly::SlotShape::maxPathPoints);
        outline.append({0.5 + 0.4371 * std::cos(turn), 0.5 + 0.4129 * std::sin(turn)});
    }
    layout.photos.clear();
    for (qint64 i = 0; i < Omberly::Template::maxPhotos; ++i) {
        layout.photos.append(
            Omberly::Template::Slot(40 + i, 40 + i, 400, 300, Omberly::SlotShape::path(outline, false)));
    }
    const qint64 areas = Omberly::BoothJSON::encoder().encode(layout).size();
    layout.description = QString(std::max<qint64>(0, bytes - areas - 64), u'x');
    return Omberly::BoothJSON::encoder().encode(layout);
}

bool writeEditorBenchFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

void BM_EventEditorOverLargeLayoutFiles(benchmark::State& state) {
    TimedApplication* app = application();
    if (app == nullptr) {
        state.SkipWithError("needs its own QApplication: run with --benchmark_filter='Admin|EventEditor'");
        return;
    }
    const bool large = state.range(0) != 0;
    double shownMs = 0;
    double listedMs = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const auto restore = leaveApplicationAsFound(app);
        SecretStore::setBackend(std::make_shared<FakeSecretBackend>());
        const auto defaults = Platform::UserDefaults::at(dir.filePath(u"config"_s), u"Lumabo"_s);
        SessionStore session(dir.filePath(u"data"_s));
        const QString library = dir.filePath(u"data/templates"_s);
        TemplateStore templates(library, dir.filePath(u"no-seeds"_s));
        qint64 expected = 0;
        if (large) {
            for (int i = 0; i < 4; ++i) {
                const QString name = u"full-"_s + QString::number(i);
                if (!writeEditorBenchFile(
                        library + u'/' + name + u".json"_s,
                        editorBenchLayout(name, TemplateStore::maxLayoutFileBytes - 1024))) {
                    state.SkipWithError("couldn't write the layout files");
                    return;
                }
            }
            expected = 4;
            if (!writeEditorBenchFile(library + u"/huge.json"_s, editorBenchLayout(u"Huge"_s, 50'000'000))) {
                state.SkipWithError("couldn't write the layout files");
                return;
            }
        }
        CameraManager camera(std::make_shared<DemoCameraSource>(), u"Demo camera"_s);
        AppState engine(adminBenchServices(camera, session, templates, defaults));
        const std::optional<Omberly::Event> event =
            engine.events().create(u"Gala"_s, QDateTime::currentDateTimeUtc());
        if (!event) {
            state.SkipWithError("couldn't make the event");
            return;
        }
        waitUntil([&] { return !engine.readingTemplates(); });

        EventsPane pane(engine);
        pane.resize(1049, 688);
        pane.show();
        waitUntil([&] { return pane.counted() && !pane.cards().isEmpty(); });

        app->worstNs = 0;
        app->worstAny.clear();
        app->events = 0;
        app->measuring = true;
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(pane.cards().front()->editButton(), Qt::LeftButton);
        shownMs = double(clock.nsecsElapsed()) / 1e6;
        EventEditorView* editor = pane.editor();
        waitUntil([&] {
            return editor != nullptr && editor->form()->layoutsSection()->listed() &&
                   editor->form()->layoutsSection()->layouts().size() == expected;
        });
        listedMs = double(clock.nsecsElapsed()) / 1e6;
        app->measuring = false;
        if (editor != nullptr) {
            editor->form()->cancel();
        }
        SecretStore::setBackend(nullptr);
    }
    state.counters["editor_shown_ms"] = shownMs;
    state.counters["layouts_listed_ms"] = listedMs;
    state.counters["worst_event_ms"] = double(app->worstNs) / 1e6;
    std::fprintf(stderr, "  slowest event: %s\n", qPrintable(app->worstAny));
}

BENCHMARK(BM_EventEditorOverLargeLayoutFiles)
    ->ArgName("large_library")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

namespace {

// A PNG of noise, which no compressor shrinks, made so that its "data:" URL has about `chars`
// characters; at three bytes a pixel and four Base64 characters for three bytes, a pixel is about four.
QString noisyArtURL(qint64 chars) {
    const qint64 pixels = chars / 4;
    const int width = int(std::lround(std::sqrt(double(pixels) * 1.5)));
    const int height = int(pixels / width);
    QImage noise(width, height, QImage::Format_RGB32);
    quint32 seed = 0x9e3779b9;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            line[x] = 0xff000000u | (seed & 0x00ffffffu);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG");
    return u"data:image/png;base64,"_s + QString::fromLatin1(png.toBase64());
}

// The largest gap between the ticks of a timer that asks to tick every 2 ms on the GUI thread: how
// long the thread was kept from its events; and how much of that gap the thread spent on the processor
// (less than the gap when it waited for a lock or for its turn on a busy machine).
class GapProbe : public QObject {
public:
    struct Gap {
        double ms = 0;
        double cpuMs = 0;
    };

    GapProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start() {
        m_clock.start();
        m_last = now();
        m_longest = {};
        m_timer.start();
    }
    // The longest gap so far, the one still open included; the probe starts afresh.
    Gap takeLongest() {
        tick();
        const Gap longest{double(m_longest.wallNs) / 1e6, double(m_longest.cpuNs) / 1e6};
        m_longest = {};
        return longest;
    }
    void stop() { m_timer.stop(); }

private:
    struct Stamp {
        qint64 wallNs = 0;
        qint64 cpuNs = 0;
    };

    Stamp now() const {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return {m_clock.nsecsElapsed(), qint64(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec};
    }
    void tick() {
        const Stamp stamp = now();
        if (stamp.wallNs - m_last.wallNs > m_longest.wallNs) {
            m_longest = {stamp.wallNs - m_last.wallNs, stamp.cpuNs - m_last.cpuNs};
        }
        m_last = stamp;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    Stamp m_last;
    Stamp m_longest;
};

} // namespace

// The layout editor opened with the mouse from the admin window's Layouts section (1280 × 800) on a
// layout whose frame is a "data:" image of about 10 or 50 MB, left to settle, then closed with Cancel.
// The longest the GUI thread went without serving a timer set to tick every 2 ms, while the list shows
// the layout, while the editor opens and shows its art (until half a second after), and while Cancel
// closes it, with the processor time the GUI thread spent in that gap. Target: no block above 200 ms
// while the editor opens.
void BM_AdminLayoutEditorOverInlineArt(benchmark::State& state) {
    TimedApplication* app = application();
    if (app == nullptr) {
        state.SkipWithError("needs its own QApplication: run with --benchmark_filter='Admin|EventEditor'");
        return;
    }
    const QString art = noisyArtURL(state.range(0) * 1'000'000);
    GapProbe::Gap list;
    GapProbe::Gap open;
    GapProbe::Gap cancel;
    double artShownMs = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const auto restore = leaveApplicationAsFound(app);
        SecretStore::setBackend(std::make_shared<FakeSecretBackend>());
        const auto defaults = Platform::UserDefaults::at(dir.filePath(u"config"_s), u"Lumabo"_s);
        SessionStore session(dir.filePath(u"data"_s));
        const QString library = dir.filePath(u"data/templates"_s);
        TemplateStore templates(library, dir.filePath(u"no-seeds"_s));
        Omberly::Template layout = Omberly::Template::makeNew(u"Inline art"_s);
        layout.foreground = art;
        if (!writeEditorBenchFile(library + u"/inline-art.json"_s,
                                  Omberly::BoothJSON::encoder().encode(layout))) {
            state.SkipWithError("couldn't write the layout file");
            return;
        }
        CameraManager camera(std::make_shared<DemoCameraSource>(), u"Demo camera"_s);
        AppState engine(adminBenchServices(camera, session, templates, defaults));
        IdleLink link;
        AdminHooks hooks = AdminHooks::booth(defaults);
        waitUntil([&] { return !engine.readingTemplates(); });

        AdminView admin(engine, link, hooks);
        admin.resize(AdminView::sizeFor(QSize(1280, 800)).boundedTo(QSize(1280, 800)));
        admin.show();
        QTest::qWait(300);
        GapProbe probe;
        // Each phase's longest gap, and the slowest event in it.
        const auto phase = [&](const char* name) {
            const GapProbe::Gap gap = probe.takeLongest();
            std::fprintf(
                stderr,
                "  %s: longest block %.1f ms (%.1f ms on the processor), slowest event %s (%.1f ms)\n", name,
                gap.ms, gap.cpuMs, qPrintable(app->worstAny), double(app->worstNs) / 1e6);
            app->worstNs = 0;
            app->worstAny.clear();
            return gap;
        };
        probe.start();
        app->worstNs = 0;
        app->worstAny.clear();
        app->measuring = true;
        // Chosen with the mouse, so that building the pane counts as the event it is.
        QListWidget* sections = admin.sidebarList();
        QTest::mouseClick(sections->viewport(), Qt::LeftButton, {},
                          sections->visualItemRect(sections->item(2)).center());
        auto* pane = qobject_cast<TemplatesPane*>(admin.pane());
        if (pane == nullptr) {
            state.SkipWithError("the third section is not the layouts");
            return;
        }
        waitUntil([&] { return pane->isLoaded() && pane->cards().size() == 1; });
        QTest::qWait(300);
        list = phase("list");

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(pane->cards().front()->editButton(), Qt::LeftButton);
        LayoutEditorSheet* sheet = pane->editorSheet();
        waitUntil([&] { return sheet != nullptr && sheet->artLoaded(); });
        artShownMs = double(clock.nsecsElapsed()) / 1e6;
        QTest::qWait(500);
        open = phase("open");

        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        waitUntil([&] { return pane->editorSheet() == nullptr; });
        QTest::qWait(300);
        cancel = phase("cancel");
        app->measuring = false;
        probe.stop();
        SecretStore::setBackend(nullptr);
    }
    state.counters["url_chars"] = double(art.size());
    state.counters["list_longest_block_ms"] = list.ms;
    state.counters["open_longest_block_ms"] = open.ms;
    state.counters["open_longest_block_cpu_ms"] = open.cpuMs;
    state.counters["cancel_longest_block_ms"] = cancel.ms;
    state.counters["art_shown_ms"] = artShownMs;
}

BENCHMARK(BM_AdminLayoutEditorOverInlineArt)
    ->ArgName("megabytes")
    ->Apply(BenchSmoke::args<10, 50>)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
