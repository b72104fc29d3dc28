// The live preview over the device link on loopback: a camera delivering 1920 × 1080 frames at 30 per
// second into the booth's engine, the link server pushing them through its real TLS and WebSocket
// transport, and clients on 127.0.0.1 receiving them. Reported per client: frames received per second
// and the latency from the camera's frame to the client's receipt of it. One client is the guest
// screen (1280 pixels, one frame in flight); with three, the other two are consoles, which the booth
// caps at 10 frames per second and 800 pixels.
//
// Each camera frame carries its number in a row of black and white squares, read back from the
// received JPEG after the run, so that a receipt is matched to the frame it shows.

#include "Omberly/LinkAuth.h"
#include "Omberly/LinkFrame.h"
#include "Omberly/LinkMessage.h"
#include "Platform/UserDefaults.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "delivery/PhotoPrinter.h"
#include "imaging/TemplateStore.h"
#include "link/LinkIdentity.h"
#include "link/LinkServer.h"
#include "link/LinkSocket.h"
#include "link/LinkTLS.h"
#include "link/PairingStore.h"
#include "storage/SessionStore.h"

#include "BenchApplication.h"
#include "BenchSmoke.h"

#include <benchmark/benchmark.h>

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

using Omberly::LinkMessage;
using Omberly::LinkRole;

namespace {

// A link server's options for listening on 127.0.0.1 only.
Snapwell::LinkServer::Options previewLoopbackOnly() {
    Snapwell::LinkServer::Options options;
    // The port is left at its default here, so the rig reads the real one from the running server.
    options.listenAddress = QHostAddress(QHostAddress::LocalHost);
    return options;
}

// Marks are painted in these pixels. markOf divides a received picture's width by this width to
// find the squares again, so frames must be scaled as a whole and not cropped.
constexpr int kCameraWidth = 1920;
constexpr int kCameraHeight = 1080;
constexpr int kCameraFPS = 30;
// Has to stay above kWarmUpMs, because figures divides by the difference: 6000 leaves a window of
// 5 seconds, 2000 one of 1 second.
const int kRunMs = BenchSmoke::orLeast(6000, 2000);
// The first frames wait for the transport to settle; they are not counted.
constexpr int kWarmUpMs = 1000;
// Sixteen squares of 60 pixels take 960 of the 1920 across. Sixteen bits number 65536 frames, far
// more than the roughly 180 of a 6-second run, so no number comes up twice.
constexpr int kMarkBits = 16;
constexpr int kMarkSide = 60; // camera pixels; 40 at 1280, 25 at 800
// Anything that has not happened by then is broken, not slow.
constexpr int kPreviewHangMs = 60000;

// Keeps this thread's event loop turning until the condition holds, which lets signals, timers and
// sockets make progress meanwhile. The condition is tested first, so one that already holds
// returns without processing events. False means the time ran out.
bool waitForPreview(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > kPreviewHangMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A camera whose frames the bench hands in.
class BenchCamera : public Snapwell::CameraSource {
public:
    // Reports success from inside the call, so whoever listens must be connected before calling
    // start.
    void start() override { emit startFinished(true); }
    void stop() override {}
    // Gives back an empty result, since this bench uses the preview and takes no photos.
    QCoro::Task<Snapwell::CaptureResult> capture(double, std::optional<QString>) override {
        co_return Snapwell::CaptureResult{};
    }
    std::optional<QString> deviceName() const override { return QStringLiteral("Bench camera"); }
    void deliver(const QImage& frame) { emit previewFrame(frame); }
};

// A busy, photo-like picture, so that the JPEGs have realistic sizes.
QImage scene() {
    QImage image(kCameraWidth, kCameraHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, kCameraWidth, kCameraHeight);
    gradient.setColorAt(0, QColor(40, 60, 90));
    gradient.setColorAt(1, QColor(220, 180, 140));
    painter.fillRect(image.rect(), gradient);
    // The fixed seed gives the same picture on each run, so that JPEG sizes, and with them the
    // figures, stay comparable.
    QRandomGenerator random(7);
    for (int i = 0; i < 4000; ++i) {
        painter.fillRect(random.bounded(kCameraWidth), random.bounded(kCameraHeight), 6 + random.bounded(30),
                         6 + random.bounded(30), QColor::fromRgb(random.generate() | 0xff000000u));
    }
    return image;
}

// Writes the number into the top left corner, lowest bit first: 5 gives white squares at positions
// 0 and 2 and black ones at the other fourteen. Zero bits are painted too, because the scene
// underneath may be light. The base is copied and stays unmarked for the next frame.
QImage marked(const QImage& base, quint32 number) {
    QImage frame = base.copy();
    QPainter painter(&frame);
    for (int bit = 0; bit < kMarkBits; ++bit) {
        painter.fillRect(bit * kMarkSide, 0, kMarkSide, kMarkSide,
                         (number >> bit) & 1 ? Qt::white : Qt::black);
    }
    return frame;
}

// The reverse of marked, at whatever width the picture arrived. At 800 pixels the scale is about
// 0.417, so bit 2 is read at x = 62, y = 12, in the middle of its 25-pixel square. Bytes that
// don't decode as an image give nullopt.
std::optional<quint32> markOf(const QByteArray& jpeg) {
    const QImage image = QImage::fromData(jpeg);
    if (image.isNull()) {
        return std::nullopt;
    }
    const double scale = double(image.width()) / kCameraWidth;
    quint32 number = 0;
    for (int bit = 0; bit < kMarkBits; ++bit) {
        const QPoint centre(int((bit + 0.5) * kMarkSide * scale), int(0.5 * kMarkSide * scale));
        // JPEG compression blurs edges and shifts levels, hence the sample from the middle of the
        // square and the comparison with mid-grey instead of exact black or white.
        if (qGray(image.pixel(centre)) > 128) {
            number |= 1u << bit;
        }
    }
    return number;
}

// A paired device on the real transport that records when each preview frame arrived.
class Peer {
public:
    // The clock is held by reference and must be the one that stamps the camera's frames, or the
    // differences in figures mean nothing. It has to outlive the peer.
    Peer(quint16 port, QString id, LinkRole role, QString token, const QElapsedTimer& clock)
        : m_id(std::move(id)), m_role(role), m_token(std::move(token)), m_clock(clock) {
        m_socket.reset(Snapwell::LinkSocket::client(QStringLiteral("127.0.0.1"), port, std::nullopt, {},
                                                    Snapwell::LinkTLS::clientMaximumMessageSize));
        // Connected before start, so that the server's first message finds a listener. With the
        // socket as context, the connection ends together with the socket, which this peer owns.
        QObject::connect(
            m_socket.get(), &Snapwell::LinkSocket::messageReceived, m_socket.get(),
            [this](Snapwell::WebSocket::Opcode opcode, const QByteArray& bytes) { received(opcode, bytes); });
        m_socket->start();
    }

    // Set once the server has accepted the proof; PreviewRig::connect waits for it on every peer.
    bool verified = false;
    struct Receipt {
        qint64 atNs;
        QByteArray jpeg;
        int width = 0;
    };
    QList<Receipt> receipts;

private:
    // Binary messages carry frames, the others the handshake: the server's challenge is answered
    // with a Hello, and its Verified ends the exchange.
    void received(Snapwell::WebSocket::Opcode opcode, const QByteArray& bytes) {
        if (opcode == Snapwell::WebSocket::Opcode::binary) {
            const auto frame = Omberly::LinkFrame::decode(bytes);
            if (frame && frame->kind == Omberly::LinkFrame::Kind::preview) {
                // Only stamped and stored here. Decoding the JPEG now would hold up the frames
                // behind it and add to their latency.
                receipts.append(Receipt{m_clock.nsecsElapsed(), frame->payload});
            }
            return;
        }
        const LinkMessage message = LinkMessage::decode(bytes);
        if (const auto* challenge = message.as<LinkMessage::Challenge>()) {
            // The proof is made from the token's hash, both nonces and the id. The token itself
            // isn't sent; the peer's own nonce goes along in the Hello, as it is part of the
            // proof.
            const QString nonce = Omberly::LinkAuth::nonce();
            const QString proof = Omberly::LinkAuth::displayProof(Omberly::LinkAuth::tokenHash(m_token),
                                                                  challenge->nonce, nonce, m_id);
            m_socket->send(LinkMessage(LinkMessage::Hello{m_id, m_id, 9, proof, nonce, m_role}).encoded(),
                           Snapwell::WebSocket::Opcode::text);
        } else if (message.is<LinkMessage::Verified>()) {
            verified = true;
        }
    }

    QString m_id;
    LinkRole m_role;
    QString m_token;
    const QElapsedTimer& m_clock;
    std::unique_ptr<Snapwell::LinkSocket> m_socket;
};

// A whole booth in a temporary folder, with its link server and clients. The calls go in order:
// construct, connect, run, then figures for a peer. A rig is good for one run, as frame numbers
// start again at 0 and would overwrite the emission times.
class PreviewRig {
public:
    PreviewRig() {
        ensureGuiApplication();
        m_defaults =
            Platform::UserDefaults::at(m_root.filePath(QStringLiteral("config")), QStringLiteral("bench"));
        m_session = std::make_unique<Snapwell::SessionStore>(m_root.filePath(QStringLiteral("data")));
        m_templates = std::make_unique<Snapwell::TemplateStore>(m_root.filePath(QStringLiteral("layouts")));
        m_camera = std::make_unique<Snapwell::CameraManager>(m_source, QStringLiteral("Bench camera"));
        Snapwell::AppState::Services services;
        // The engine gets plain pointers to the camera and the two stores; the rig owns them and
        // must keep them until the engine is gone.
        services.camera = m_camera.get();
        services.session = m_session.get();
        services.templates = m_templates.get();
        services.printer = std::make_shared<Snapwell::NoPrinter>();
        services.defaults = m_defaults;
        engine = std::make_unique<Snapwell::AppState>(services);
        engine->startCamera();
        if (!waitForPreview([this] { return engine->cameraReady(); })) {
            qFatal("the camera did not start");
        }
        server = std::make_unique<Snapwell::LinkServer>(
            engine.get(), pairing,
            Snapwell::LinkIdentity::generate(QStringLiteral("bench"), QDateTime::currentDateTimeUtc()),
            QSet<LinkRole>{LinkRole::display, LinkRole::console}, Snapwell::LinkServer::Wording::mac(),
            previewLoopbackOnly());
        server->start(std::nullopt, false);
        // The port has no value until the server listens, and connect reads it without asking
        // again.
        if (!waitForPreview([this] { return server->port().has_value(); })) {
            qFatal("the link server did not start");
        }
    }
    // The order matters: clients go before the server and the server before the engine it points
    // to. Left to the members' own order, the camera and stores, declared further down, would be
    // destroyed while the engine still pointed to them.
    ~PreviewRig() {
        peers.clear();
        server.reset();
        engine.reset();
        // Work still in the thread pool has to end before the stores and the temporary folder
        // disappear.
        QThreadPool::globalInstance()->waitForDone();
    }

    // Starts the clock that all peers and the camera share, then pairs each device before its
    // client connects, since the client needs the token for its proof. The guest screen is added
    // first: previewTo takes it from the front and a console from the back.
    void connect(int consoles) {
        m_clock.start();
        const auto add = [this](const QString& id, LinkRole role) {
            const auto token = pairing.registerDevice(id, id, role, QDateTime::currentDateTimeUtc());
            peers.push_back(std::make_unique<Peer>(*server->port(), id, role, *token, m_clock));
        };
        add(QStringLiteral("guest-screen"), LinkRole::display);
        for (int i = 0; i < consoles; ++i) {
            add(QStringLiteral("console-%1").arg(i), LinkRole::console);
        }
        if (!waitForPreview([this] {
                return std::all_of(peers.begin(), peers.end(),
                                   [](const auto& peer) { return peer->verified; });
            })) {
            qFatal("the peers were not admitted");
        }
    }

    // Camera frames at the camera's rate for the run; the emission time of every frame by its number.
    void run() {
        const QImage base = scene();
        QTimer camera;
        camera.setTimerType(Qt::PreciseTimer);
        quint32 number = 0;
        QObject::connect(&camera, &QTimer::timeout, [&] {
            // Timed once the frame exists, as a camera's frame is when the driver hands it over.
            const QImage frame = marked(base, number);
            // Noted before delivery, so that the latency includes the engine's own handling of the
            // frame.
            m_emitted.insert(number, m_clock.nsecsElapsed());
            m_source->deliver(frame);
            ++number;
        });
        // Taken after the scene is painted, so that painting doesn't eat into the run.
        m_start = m_clock.nsecsElapsed();
        // Integer division makes this 33 ms, or about 30.3 frames per second, so a client that
        // gets every frame can show slightly more than 30.
        camera.start(1000 / kCameraFPS);
        waitForPreview([&] { return m_clock.nsecsElapsed() - m_start > qint64(kRunMs) * 1'000'000; });
        camera.stop();
        // Frames still on their way.
        QElapsedTimer tail;
        tail.start();
        waitForPreview([&] { return tail.elapsed() > 300; });
    }

    struct Figures {
        double fps = 0;
        double meanLatencyMs = 0;
        double p95LatencyMs = 0;
        int widest = 0;
    };
    // Counts what arrived between the warm-up and the end of the run. With 6000 ms that is seconds
    // 1 to 6, so 150 receipts make 30 frames per second.
    Figures figures(const Peer& peer) const {
        const qint64 from = m_start + qint64(kWarmUpMs) * 1'000'000;
        const qint64 to = m_start + qint64(kRunMs) * 1'000'000;
        QList<double> latencies;
        int widest = 0;
        for (const auto& receipt : peer.receipts) {
            // Judged by arrival, not emission. Frames that come in during the tail of run lie past
            // the end and are left out.
            if (receipt.atNs < from || receipt.atNs > to) {
                continue;
            }
            const auto number = markOf(receipt.jpeg);
            // A receipt whose mark can't be read, or names a frame that was not sent, counts
            // neither for the latency nor for the rate.
            if (!number || !m_emitted.contains(*number)) {
                continue;
            }
            widest = std::max(widest, QImage::fromData(receipt.jpeg).width());
            latencies.append(double(receipt.atNs - m_emitted.value(*number)) / 1e6);
        }
        Figures f;
        // With no usable receipt all figures stay 0, and the divisions below are never reached.
        if (latencies.isEmpty()) {
            return f;
        }
        std::sort(latencies.begin(), latencies.end());
        double sum = 0;
        for (double latency : latencies) {
            sum += latency;
        }
        f.fps = latencies.size() / (double(to - from) / 1e9);
        f.meanLatencyMs = sum / latencies.size();
        // Of 150 sorted latencies this picks index 142, as 142.5 is cut off. The min keeps the
        // index inside the list.
        f.p95LatencyMs =
            latencies[std::min<qsizetype>(latencies.size() - 1, qsizetype(latencies.size() * 0.95))];
        f.widest = widest;
        return f;
    }

    Snapwell::PairingStore pairing;
    std::unique_ptr<Snapwell::AppState> engine;
    std::unique_ptr<Snapwell::LinkServer> server;
    std::vector<std::unique_ptr<Peer>> peers;

private:
    // Declared before the stores and settings, so the folder is removed only after they are
    // destroyed.
    QTemporaryDir m_root;
    std::shared_ptr<Platform::UserDefaults> m_defaults;
    std::unique_ptr<Snapwell::SessionStore> m_session;
    std::unique_ptr<Snapwell::TemplateStore> m_templates;
    std::shared_ptr<BenchCamera> m_source = std::make_shared<BenchCamera>();
    std::unique_ptr<Snapwell::CameraManager> m_camera;
    QElapsedTimer m_clock;
    qint64 m_start = 0;
    // Clock reading at which each frame was handed over, by frame number; figures subtracts it
    // from the receipt's time.
    QHash<quint32, qint64> m_emitted;
};

void previewTo(benchmark::State& state, int consoles) {
    for (auto _ : state) {
        PreviewRig rig;
        rig.connect(consoles);
        rig.run();
        const auto guest = rig.figures(*rig.peers.front());
        // The time is just the fixed length of the run and says nothing about speed; the counters
        // hold the results.
        state.SetIterationTime(kRunMs / 1000.0);
        state.counters["guestFPS"] = guest.fps;
        state.counters["guestLatencyMs"] = guest.meanLatencyMs;
        state.counters["guestP95Ms"] = guest.p95LatencyMs;
        state.counters["guestPx"] = guest.widest;
        if (consoles > 0) {
            // Only the last console is reported, though the others load the server too.
            const auto console = rig.figures(*rig.peers.back());
            state.counters["consoleFPS"] = console.fps;
            state.counters["consoleLatencyMs"] = console.meanLatencyMs;
            state.counters["consolePx"] = console.widest;
        }
    }
}

void BM_LinkPreviewOneClient(benchmark::State& state) {
    previewTo(state, 0);
}

void BM_LinkPreviewThreeClients(benchmark::State& state) {
    previewTo(state, 2);
}

} // namespace

// One iteration is enough, as it is a whole run, and a further one would overwrite the counters.
BENCHMARK(BM_LinkPreviewOneClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LinkPreviewThreeClients)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
