// The companion against a booth that proved itself and then sends what no booth holds, from a scripted
// booth on loopback: after a state of an ordinary event, a state of 150,000 layouts that its event all
// offers (18.7 MB, under the link's limit for a proved booth), then a state whose title is 300,000
// emoji.
//
// BM_CompanionMirrorsHugeStates: the companion's window in this process (its root view in the main
// window, 1280 × 800), memory set up as `main` sets it up (bench/BenchMain.cpp). Reported per state: the time
// from handing the state to the booth's socket until the mirror shows it settled (the picker with a card per
// layout it holds; the welcome screen with its title), and the longest the GUI thread left a 10 ms timer
// waiting meanwhile. (The process's memory holds the scripted booth's copies too: the next benchmark measures
// the companion alone.)
//
// BM_CompanionProcessWithHugeStates: the real program (LUMABO_BINARY, default the one built beside this)
// in companion mode with throw-away home folders, paired with the scripted booth, offscreen. Reported:
// its resident memory with the ordinary state (normal), the most above normal while each huge state is
// read and shown, how long it kept a processor busy after each state (until it was idle for 1 s), and
// how long it took to end after SIGTERM with the huge states shown.
//
// Targets: each state shown within 2 s, the window answering, memory at most 100 MB above normal,
// SIGTERM answered within 5 s.
//
// Run alone: lumabo_bench --benchmark_filter=Companion (the first needs a QApplication of its own).

#include "BenchApplication.h"
#include "Omberly/LinkAuth.h"
#include "Platform/SecretBackend.h"
#include "Platform/UserDefaults.h"
#include "companion/CompanionRootView.h"
#include "companion/LinkClient.h"
#include "guest/AttractView.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"
#include "guest/SelectFormatView.h"
#include "link/LinkPairingVault.h"
#include "link/LinkTestSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using Omberly::LinkMessage;
using Snapwell::WebSocket::Opcode;

namespace {

constexpr int kCompanionHangMs = 120'000;
constexpr qsizetype kHugeLayouts = 150'000;
constexpr qsizetype kHugeTitleEmoji = 300'000;
const QString kCompanionToken = u"token-of-the-bench"_s;

// The three states, each encoded once, before anything is timed.
struct CompanionStates {
    QByteArray ordinary;
    QByteArray manyLayouts;
    QByteArray longTitle;
};

const CompanionStates& companionStates() {
    static const CompanionStates states = [] {
        CompanionStates made;
        Omberly::BoothState ordinary = Snapwell::GuestModel::placeholderState();
        ordinary.event.name = u"Ana & Luis wedding"_s;
        ordinary.layouts = {Omberly::LayoutSummary(u"strip"_s, u"Strip"_s, QString(), 600, 1800,
                                                   {Omberly::SlotRect(50, 50, 500, 500)},
                                                   Omberly::CaptureMode::photo)};
        made.ordinary = LinkMessage(LinkMessage::State{ordinary}).encoded();

        Omberly::BoothState many = ordinary;
        many.screen = Omberly::BoothScreen::selectFormat;
        many.layouts.clear();
        many.layouts.reserve(kHugeLayouts);
        for (qsizetype i = 0; i < kHugeLayouts; ++i) {
            const QString id = u"layout-%1"_s.arg(i);
            many.layouts.append(Omberly::LayoutSummary(id, u"Layout %1"_s.arg(i), QString(), 600, 1800, {},
                                                       Omberly::CaptureMode::photo));
            many.event.layoutIDs.append(id);
        }
        made.manyLayouts = LinkMessage(LinkMessage::State{many}).encoded();

        Omberly::BoothState titled = ordinary;
        QString title;
        title.reserve(kHugeTitleEmoji * 2);
        for (qsizetype i = 0; i < kHugeTitleEmoji; ++i) {
            const char32_t face = U'\U0001F600' + char32_t(i % 80);
            title += QString::fromUcs4(&face, 1);
        }
        titled.event.branding.title = title;
        made.longTitle = LinkMessage(LinkMessage::State{titled}).encoded();
        return made;
    }();
    return states;
}

// The scripted booth's end of one companion: it proves itself with the token the companion holds.
struct ProvingBooth {
    LinkTest::Booth booth;
    std::shared_ptr<Snapwell::LinkConnection> peer;

    QString address() const { return u"127.0.0.1:%1"_s.arg(booth.port()); }

    // Waits for the companion's hello and answers it with the proof.
    bool prove(int hangMs) {
        if (!QTest::qWaitFor([&] { return !booth.connections.empty(); }, hangMs)) {
            return false;
        }
        peer = booth.connections.front();
        std::optional<QString> nonce;
        const bool said = QTest::qWaitFor(
            [&] {
                for (const auto& [id, message] : booth.received) {
                    if (const auto* hello = message.as<LinkMessage::Hello>()) {
                        nonce = hello->nonce;
                    }
                }
                return nonce.has_value();
            },
            hangMs);
        if (!said) {
            return false;
        }
        peer->send(LinkMessage(LinkMessage::Verified{
            Omberly::LinkAuth::boothProof(Omberly::LinkAuth::tokenHash(kCompanionToken), peer->nonce, *nonce),
            u"Bench booth"_s}));
        return true;
    }
    void send(const QByteArray& state) const { peer->send(state, Opcode::text); }
};

// The longest the GUI thread left a 10 ms timer waiting since the last reset.
class GuiGaps {
public:
    GuiGaps() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_timer.start();
    }
    void reset() {
        m_longest = 0;
        m_since.restart();
    }
    qint64 longestMs() const { return std::max(m_longest, m_since.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

} // namespace

void BM_CompanionMirrorsHugeStates(benchmark::State& state) {
    if (ensureApplicationOf<QApplication>() == nullptr) {
        state.SkipWithError("needs its own QApplication: run with --benchmark_filter=Companion");
        return;
    }
    const CompanionStates& states = companionStates();
    for (auto _ : state) {
        QTemporaryDir home;
        ProvingBooth scripted;
        const auto defaults = Platform::UserDefaults::at(home.path(), u"Lumabo"_s);
        defaults->set(Snapwell::LinkClient::rememberedBoothKey, scripted.address());
        auto vault = std::make_shared<Snapwell::MemoryPairingVault>();
        vault->setPairing(
            Snapwell::BoothPairing{kCompanionToken,
                                   Snapwell::LinkTLS::fingerprint(LinkTest::boothIdentity().certificateDER)},
            scripted.address());
        Snapwell::LinkClient client(Omberly::LinkRole::console, u"Bench"_s, defaults, vault);
        QMainWindow window;
        window.setCentralWidget(new Snapwell::CompanionRootView(
            client, [] {}, &window));
        window.resize(1280, 800);
        window.show();
        if (!scripted.prove(kCompanionHangMs)) {
            state.SkipWithError("the companion never said hello");
            return;
        }
        Snapwell::GuestModel& model = client.model();
        scripted.send(states.ordinary);
        using Phase = Snapwell::LinkClient::Phase;
        if (!QTest::qWaitFor(
                [&] {
                    return client.phase().kind == Phase::Kind::live &&
                           model.state().event.name == u"Ana & Luis wedding"_s;
                },
                kCompanionHangMs)) {
            state.SkipWithError("the companion never went live");
            return;
        }
        QTest::qWait(1000);
        Snapwell::GuestRootView* root = window.findChild<Snapwell::GuestRootView*>();
        GuiGaps gaps;

        // The layouts, all at once.
        gaps.reset();
        QElapsedTimer clock;
        clock.start();
        scripted.send(states.manyLayouts);
        const bool picked = QTest::qWaitFor(
            [&] {
                const auto* picker =
                    root ? qobject_cast<Snapwell::SelectFormatView*>(root->currentScreen()) : nullptr;
                return picker != nullptr && !picker->cards().isEmpty() && root->isSettled();
            },
            kCompanionHangMs);
        const qint64 layoutsShownMs = clock.elapsed();
        const qint64 layoutsGapMs = gaps.longestMs();
        const auto* picker =
            root ? qobject_cast<Snapwell::SelectFormatView*>(root->currentScreen()) : nullptr;
        const qsizetype cards = picker ? picker->cards().size() : 0;

        // The title.
        gaps.reset();
        clock.restart();
        scripted.send(states.longTitle);
        const bool welcomed = QTest::qWaitFor(
            [&] {
                return root && qobject_cast<Snapwell::AttractView*>(root->currentScreen()) != nullptr &&
                       root->isSettled();
            },
            kCompanionHangMs);
        const qint64 titleShownMs = clock.elapsed();
        const qint64 titleGapMs = gaps.longestMs();

        state.counters["layouts_shown_ms"] = double(layoutsShownMs);
        state.counters["layouts_gui_gap_ms"] = double(layoutsGapMs);
        state.counters["cards"] = double(cards);
        state.counters["title_shown_ms"] = double(titleShownMs);
        state.counters["title_gui_gap_ms"] = double(titleGapMs);
        std::printf("layouts: %s after %lld ms (%lld cards), GUI thread away at most %lld ms; "
                    "title: %s after %lld ms, GUI thread away at most %lld ms\n",
                    picked ? "shown" : "NOT shown", static_cast<long long>(layoutsShownMs),
                    static_cast<long long>(cards), static_cast<long long>(layoutsGapMs),
                    welcomed ? "shown" : "NOT shown", static_cast<long long>(titleShownMs),
                    static_cast<long long>(titleGapMs));
    }
}
BENCHMARK(BM_CompanionMirrorsHugeStates)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

namespace {

// What /proc tells of another process.
struct ProcessUse {
    qint64 rssKiB = 0;
    qint64 peakKiB = 0;
    qint64 cpuTicks = 0;
};

ProcessUse useOf(qint64 pid) {
    ProcessUse use;
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const auto value = [&line] {
                return line.split(':').value(1).trimmed().split(' ').first().toLongLong();
            };
            if (line.startsWith("VmRSS:")) {
                use.rssKiB = value();
            } else if (line.startsWith("VmHWM:")) {
                use.peakKiB = value();
            }
        }
    }
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // After the command's closing parenthesis: state is field 3, utime and stime fields 14 and 15.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) {
            use.cpuTicks = fields[11].toLongLong() + fields[12].toLongLong();
        }
    }
    return use;
}

// Waits until the process used no processor for `quietMs`; the time until its last busy moment, and the
// peak of its resident memory meanwhile (sampled every 20 ms).
struct Busy {
    qint64 busyMs = 0;
    qint64 peakKiB = 0;
};

Busy waitUntilIdle(qint64 pid, int quietMs, int hangMs) {
    Busy busy;
    QElapsedTimer clock;
    clock.start();
    qint64 ticks = useOf(pid).cpuTicks;
    qint64 lastBusy = 0;
    while (clock.elapsed() < hangMs && clock.elapsed() - lastBusy < quietMs) {
        QTest::qWait(20);
        const ProcessUse now = useOf(pid);
        busy.peakKiB = std::max(busy.peakKiB, now.rssKiB);
        if (now.cpuTicks > ticks) {
            ticks = now.cpuTicks;
            lastBusy = clock.elapsed();
        }
    }
    busy.busyMs = lastBusy;
    return busy;
}

QString companionBinary() {
    const QString given = qEnvironmentVariable("LUMABO_BINARY");
    return given.isEmpty() ? QStringLiteral(LUMABO_BUILT_BINARY) : given;
}

} // namespace

void BM_CompanionProcessWithHugeStates(benchmark::State& state) {
    if (QCoreApplication::instance() == nullptr) {
        ensureApplicationOf<QApplication>();
    }
    const CompanionStates& states = companionStates();
    for (auto _ : state) {
        QTemporaryDir work;
        const QString root = work.path();
        for (const char* folder : {"home", "config", "data", "cache", "runtime"}) {
            QDir(root).mkpath(QString::fromLatin1(folder));
        }
        QFile::setPermissions(root + u"/runtime"_s,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ProvingBooth scripted;
        // The program's own settings and keyring file, as it finds them under these folders.
        const auto defaults = Platform::UserDefaults::at(root + u"/config/Lumabo"_s, u"Lumabo"_s);
        defaults->set(u"macMode"_s, u"companion"_s);
        defaults->set(Snapwell::LinkClient::rememberedBoothKey, scripted.address());
        Snapwell::SecretPairingVault vault(
            Omberly::LinkRole::console,
            std::make_shared<Platform::FileSecretBackend>(root + u"/data/Lumabo/secrets"_s));
        QFuture<bool> stored = vault.setPairing(
            Snapwell::BoothPairing{kCompanionToken,
                                   Snapwell::LinkTLS::fingerprint(LinkTest::boothIdentity().certificateDER)},
            scripted.address());
        stored.waitForFinished();
        if (!stored.result()) {
            state.SkipWithError("couldn't store the pairing");
            return;
        }

        QProcess companion;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, root + u"/home"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, root + u"/config"_s);
        environment.insert(u"XDG_DATA_HOME"_s, root + u"/data"_s);
        environment.insert(u"XDG_CACHE_HOME"_s, root + u"/cache"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, root + u"/runtime"_s);
        environment.insert(u"LUMABO_SECRET_BACKEND"_s, u"file"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        companion.setProcessEnvironment(environment);
        companion.setProcessChannelMode(QProcess::MergedChannels);
        companion.setStandardOutputFile(root + u"/log"_s);
        companion.start(companionBinary(), {});
        if (!companion.waitForStarted(kCompanionHangMs) || !scripted.prove(kCompanionHangMs)) {
            state.SkipWithError("the companion never said hello");
            return;
        }
        const qint64 pid = companion.processId();
        scripted.send(states.ordinary);
        waitUntilIdle(pid, 2000, kCompanionHangMs);
        const qint64 normalKiB = useOf(pid).rssKiB;

        scripted.send(states.manyLayouts);
        const Busy layouts = waitUntilIdle(pid, 1000, kCompanionHangMs);
        scripted.send(states.longTitle);
        const Busy title = waitUntilIdle(pid, 1000, kCompanionHangMs);
        const qint64 afterKiB = useOf(pid).rssKiB;

        // The huge picker once more, then SIGTERM while it is shown.
        scripted.send(states.manyLayouts);
        QTest::qWait(1000);
        QElapsedTimer clock;
        clock.start();
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        const bool ended = companion.waitForFinished(kCompanionHangMs);
        const qint64 quitMs = clock.elapsed();
        if (!ended) {
            companion.kill();
            companion.waitForFinished();
        }

        state.counters["normal_MiB"] = double(normalKiB) / 1024;
        state.counters["layouts_peak_above_MiB"] = double(layouts.peakKiB - normalKiB) / 1024;
        state.counters["layouts_busy_ms"] = double(layouts.busyMs);
        state.counters["title_peak_above_MiB"] = double(title.peakKiB - normalKiB) / 1024;
        state.counters["title_busy_ms"] = double(title.busyMs);
        state.counters["after_above_MiB"] = double(afterKiB - normalKiB) / 1024;
        state.counters["sigterm_ms"] = double(quitMs);
        std::printf(
            "normal %.0f MiB; layouts: busy %lld ms, at most %.0f MiB above normal; title: busy %lld ms, "
            "at most %.0f MiB above; after both %.0f MiB above; SIGTERM: %s after %lld ms (status %d)\n",
            double(normalKiB) / 1024, static_cast<long long>(layouts.busyMs),
            double(layouts.peakKiB - normalKiB) / 1024, static_cast<long long>(title.busyMs),
            double(title.peakKiB - normalKiB) / 1024, double(afterKiB - normalKiB) / 1024,
            ended ? "ended" : "NOT ended", static_cast<long long>(quitMs), companion.exitCode());
    }
}
BENCHMARK(BM_CompanionProcessWithHugeStates)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
