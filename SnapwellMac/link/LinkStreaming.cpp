#include "link/LinkStreaming.h"

#include "Platform/GuiThreadHop.h"
#include "Platform/SerialQueue.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "imaging/ImageIOUtil.h"
#include "link/LinkConnection.h"
#include "link/LinkLog.h"
#include "link/LinkPeers.h"
#include "link/LinkTLS.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

namespace Snapwell {

using namespace Qt::StringLiterals;
using Omberly::BoothState;
using Omberly::CaptureMode;
using Omberly::LinkFrame;
using Omberly::LinkMessage;
using Omberly::LinkRole;

namespace {

constexpr int kImageQuality = 82;
constexpr int kPreviewQuality = 60;

// Longest side of each picture, for the guest screen and for a console.
constexpr int kReviewGuestPixels = 1600;
constexpr int kReviewConsolePixels = 1000;
constexpr int kCollageGuestPixels = 2000;
constexpr int kCollageConsolePixels = 1200;
constexpr int kLogoPixels = 800;
constexpr int kStartImagePixels = 1600;
constexpr int kLayoutArtPixels = 1200;

// The largest animation file a client takes in one message, after the frame's header.
constexpr qint64 kLargestAnimation = LinkTLS::clientMaximumMessageSize - LinkFrame::headerSize;

QByteArray encoded(const QImage& image, bool png, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const bool written = png ? image.save(&buffer, "PNG") : image.save(&buffer, "JPEG", quality);
    return written ? bytes : QByteArray();
}

// Paces frames by a schedule rather than by the time since the last one: camera frames come at their
// own rate with some jitter, and "a whole interval since the last" would let a 30 fps camera feed a
// 15 fps preview only every third frame. A frame may come a quarter of an interval early; the schedule
// then moves on by one interval, so the rate over any stretch stays at most the pace. After a pause the
// schedule starts afresh from now rather than letting frames catch up.
bool takeDue(std::optional<std::chrono::steady_clock::time_point>& next,
             std::chrono::steady_clock::time_point at, double fps) {
    using Duration = std::chrono::steady_clock::duration;
    const auto interval = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / fps));
    if (next && at < *next - interval / 4) {
        return false;
    }
    next = (!next || at - *next > interval) ? at + interval : *next + interval;
    return true;
}

} // namespace

const QSet<Omberly::BoothScreen>& LinkStreaming::previewScreens() {
    static const QSet<Omberly::BoothScreen> screens{
        Omberly::BoothScreen::attract, Omberly::BoothScreen::selectFormat, Omberly::BoothScreen::countdown,
        Omberly::BoothScreen::error};
    return screens;
}

LinkStreaming::LinkStreaming(const LinkServerOptions& options, AppState* state, const LinkPeers& peers,
                             std::shared_ptr<Platform::SerialQueue> encodeQueue, QObject* parent)
    : QObject(parent), m_options(options), m_state(state), m_peers(peers),
      m_encodeQueue(std::move(encodeQueue)) {
    if (m_state) {
        connect(m_state.data(), &AppState::changed, this, &LinkStreaming::scheduleFlush);
        connect(&m_state->camera(), &CameraManager::previewImageChanged, this,
                &LinkStreaming::cameraPreviewChanged);
        cameraPreviewChanged();
    }
}

void LinkStreaming::scheduleFlush() {
    if (!m_peers.active() && m_peers.consoles().isEmpty()) {
        return;
    }
    if (m_flushScheduled) {
        return;
    }
    m_flushScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_flushScheduled = false;
            flush();
        },
        Qt::QueuedConnection);
}

void LinkStreaming::flush() {
    QList<std::shared_ptr<LinkConnection>> targets;
    if (m_peers.active()) {
        targets.append(m_peers.active());
    }
    targets.append(m_peers.consoleConnections());
    for (const auto& connection : std::as_const(targets)) {
        flush(connection);
    }
}

void LinkStreaming::flush(const std::shared_ptr<LinkConnection>& connection) {
    if (!m_state) {
        return;
    }
    // A slow peer gets nothing more queued; once it caught up it gets the state and pictures as they
    // are then, the ones in between skipped.
    if (connection->isBacklogged()) {
        return;
    }
    AppState& state = *m_state;
    const BoothState snapshot = state.boothState();
    LinkConnection::Sent& sent = connection->sent;
    if (!sent.state || *sent.state != snapshot) {
        connection->send(LinkMessage(LinkMessage::State{snapshot}));
        sent.state = snapshot;
    }
    const bool guestScreen = connection == m_peers.active();
    if (guestScreen) {
        sendAssetsIfNeeded(connection, state, snapshot);
    }
    // Without the picture yet, nothing is recorded: a later push sends it.
    if (snapshot.reviewImageRevision != sent.reviewRevision && state.lastShotImage()) {
        sent.reviewRevision = snapshot.reviewImageRevision;
        sendImage(*state.lastShotImage(), LinkFrame::Kind::review,
                  LinkFrame::clampedKey(snapshot.reviewImageRevision),
                  guestScreen ? kReviewGuestPixels : kReviewConsolePixels, false, connection);
    }
    if (snapshot.collageImageRevision != sent.collageRevision && state.collageImage()) {
        sent.collageRevision = snapshot.collageImageRevision;
        sendImage(*state.collageImage(), LinkFrame::Kind::collage,
                  LinkFrame::clampedKey(snapshot.collageImageRevision),
                  guestScreen ? kCollageGuestPixels : kCollageConsolePixels, false, connection);
    }
    if (guestScreen && snapshot.animationRevision != sent.animationRevision &&
        snapshot.captureMode != CaptureMode::photo) {
        // The file is written after the state announces it: wait for it rather than record a revision
        // whose file is not there yet.
        const std::optional<QString> file = state.animationFileURL();
        if (file && QFileInfo::exists(*file)) {
            sent.animationRevision = snapshot.animationRevision;
            sendAnimation(connection, *file, LinkFrame::clampedKey(snapshot.animationRevision));
        }
    }
}

void LinkStreaming::drained(const std::shared_ptr<LinkConnection>& connection) {
    // What was held back while the peer was slow: the state and pictures as they are now.
    const bool console = connection->authenticated && connection->role == LinkRole::console &&
                         m_peers.connections().contains(connection);
    if (connection == m_peers.active() || console) {
        flush(connection);
    }
}

void LinkStreaming::sendAssetsIfNeeded(const std::shared_ptr<LinkConnection>& connection, AppState& state,
                                       const BoothState& snapshot) {
    LinkConnection::Sent& sent = connection->sent;
    // The logo and the welcome picture follow the engine's decoded pictures, which come a moment after
    // the stamp that names their files. An empty frame tells the guest screen the event has none.
    const auto keyOf = [](const std::optional<QImage>& image) -> qint64 {
        return image && !image->isNull() ? image->cacheKey() : 0;
    };
    if (const qint64 logo = keyOf(state.eventLogo()); sent.logo != logo) {
        sent.logo = logo;
        if (logo != 0) {
            sendImage(*state.eventLogo(), LinkFrame::Kind::logo, 0, kLogoPixels, true, connection);
        } else {
            connection->send(LinkFrame(LinkFrame::Kind::logo, 0, {}).encoded(), WebSocket::Opcode::binary);
        }
    }
    if (const qint64 start = keyOf(state.eventStartImage()); sent.startImage != start) {
        sent.startImage = start;
        if (start != 0) {
            sendImage(*state.eventStartImage(), LinkFrame::Kind::startImage, 0, kStartImagePixels, false,
                      connection);
        } else {
            connection->send(LinkFrame(LinkFrame::Kind::startImage, 0, {}).encoded(),
                             WebSocket::Opcode::binary);
        }
    }
    QStringList ids;
    for (const auto& layout : snapshot.layouts) {
        ids.append(layout.id);
    }
    const QString key = state.assetsStamp() + u"|"_s + ids.join(u',');
    if (sent.assetsKey == key) {
        return;
    }
    sent.assetsKey = key;
    const QList<Omberly::Template>& formats = state.formats();
    for (qsizetype i = 0; i < formats.size(); ++i) {
        std::optional<QImage> art;
        if (const auto cached = state.previewCache().constFind(i);
            cached != state.previewCache().constEnd()) {
            art = *cached;
        } else if (formats[i].foreground && !formats[i].foreground->isEmpty()) {
            art = ImageIOUtil::decodeArt(*formats[i].foreground);
            if (art && !art->isNull()) {
                state.cachePreview(i, *art);
            }
        }
        if (art && !art->isNull()) {
            sendImage(*art, LinkFrame::Kind::layoutArt, static_cast<quint32>(i), kLayoutArtPixels, true,
                      connection);
        }
    }
}

void LinkStreaming::sendAnimation(const std::shared_ptr<LinkConnection>& connection, const QString& file,
                                  quint32 key) {
    m_encodeQueue->async([connection, file, key] {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            return;
        }
        // A client drops a message over its limit together with the connection.
        if (in.size() > kLargestAnimation) {
            linkLog(u"LinkServer: the animation is too large for the guest screen ("_s +
                    QString::number(in.size()) + u" bytes); not sent"_s);
            return;
        }
        const QByteArray bytes = in.read(kLargestAnimation + 1);
        if (bytes.size() > kLargestAnimation || (bytes.isEmpty() && in.error() != QFileDevice::NoError)) {
            return;
        }
        connection->send(LinkFrame(LinkFrame::Kind::animation, key, bytes).encoded(),
                         WebSocket::Opcode::binary);
    });
}

void LinkStreaming::sendImage(const QImage& image, LinkFrame::Kind kind, quint32 key, int maxPixel, bool png,
                              const std::shared_ptr<LinkConnection>& connection) {
    m_encodeQueue->async([image, kind, key, maxPixel, png, connection] {
        const QImage scaled = ImageIOUtil::thumbnail(image, maxPixel).value_or(image);
        const QByteArray bytes = encoded(scaled, png, kImageQuality);
        if (bytes.isEmpty()) {
            return;
        }
        connection->send(LinkFrame(kind, key, bytes).encoded(), WebSocket::Opcode::binary);
    });
}

void LinkStreaming::cameraPreviewChanged() {
    const AppState* state = m_state.data();
    if (state == nullptr) {
        return;
    }
    const std::optional<QImage>& image = state->camera().previewImage();
    if (image && !image->isNull()) {
        offerPreview(*image);
    }
}

void LinkStreaming::offerPreview(const QImage& image) {
    const AppState* state = m_state.data();
    if (state == nullptr || !previewScreens().contains(state->screen())) {
        return;
    }
    for (const auto& connection : m_peers.consoleConnections()) {
        offerConsolePreview(image, connection);
    }
    // Frames are dropped, never queued: one in flight, none while the peer is slow, and no more often
    // than the current rate.
    const auto at = m_options.monotonic();
    const std::shared_ptr<LinkConnection>& active = m_peers.active();
    if (!active || m_previewInFlight || active->isBacklogged() ||
        !takeDue(m_nextPreviewAt, at, m_previewFPS)) {
        return;
    }
    m_previewInFlight = true;
    ++m_previewSeq;
    QPointer<LinkStreaming> self(this);
    std::weak_ptr<LinkConnection> target = active;
    sendPreview(image, m_previewMaxPixel, active, [self, target](std::optional<double> sendTime) {
        // A frame of a guest screen that has been replaced says nothing about the new one.
        LinkStreaming* server = self.data();
        if (server != nullptr && server->m_peers.active() && target.lock() == server->m_peers.active()) {
            server->previewSent(sendTime);
        }
    });
}

void LinkStreaming::offerConsolePreview(const QImage& image,
                                        const std::shared_ptr<LinkConnection>& connection) {
    if (connection->previewInFlight || connection->isBacklogged()) {
        return;
    }
    const PreviewTuner::Level& level = connection->tuner.level();
    const auto at = m_options.monotonic();
    if (!takeDue(connection->nextPreviewAt, at, std::min(m_options.consolePreviewFPS, level.fps))) {
        return;
    }
    connection->previewInFlight = true;
    ++m_previewSeq;
    std::weak_ptr<LinkConnection> weak = connection;
    sendPreview(image, std::min(m_options.consolePreviewMaxPixel, level.maxPixel), connection,
                [weak](std::optional<double> sendTime) {
                    if (const auto console = weak.lock()) {
                        console->previewInFlight = false;
                        if (sendTime) {
                            console->tuner.record(*sendTime); // takes effect with the next frame
                        }
                    }
                });
}

void LinkStreaming::sendPreview(const QImage& image, int maxPixel,
                                const std::shared_ptr<LinkConnection>& connection,
                                std::function<void(std::optional<double>)> done) {
    const quint32 key = m_previewSeq;
    const auto started = m_options.monotonic();
    QPointer<LinkStreaming> self(this);
    m_encodeQueue->async([image, maxPixel, key, connection, done, started, self] {
        const QImage scaled = ImageIOUtil::thumbnail(image, maxPixel).value_or(image);
        const QByteArray bytes = encoded(scaled, false, kPreviewQuality);
        if (bytes.isEmpty()) {
            Platform::postToGuiThread([done] { done(std::nullopt); });
            return;
        }
        // The completion runs on the GUI thread once the transport took the bytes.
        connection->send(LinkFrame(LinkFrame::Kind::preview, key, bytes).encoded(), WebSocket::Opcode::binary,
                         [done, started, self] {
                             if (const LinkStreaming* streaming = self.data()) {
                                 done(
                                     std::chrono::duration<double>(streaming->monotonic() - started).count());
                             }
                         });
    });
}

std::chrono::steady_clock::time_point LinkStreaming::monotonic() const {
    return m_options.monotonic();
}

void LinkStreaming::previewSent(std::optional<double> sendTime) {
    m_previewInFlight = false;
    if (!sendTime || !m_tuner.record(*sendTime)) {
        return;
    }
    m_previewFPS = m_tuner.level().fps;
    m_previewMaxPixel = m_tuner.level().maxPixel;
    m_previewFPSShown = m_previewFPS;
    emit previewFPSShownChanged();
    linkLog(u"LinkServer: preview now "_s + QString::number(qRound(m_previewFPS)) + u" fps, "_s +
            QString::number(m_previewMaxPixel) + u" px"_s);
}

void LinkStreaming::guestScreenActivated() {
    m_previewInFlight = false;
    m_tuner = PreviewTuner{};
    m_previewFPS = m_tuner.level().fps;
    m_previewMaxPixel = m_tuner.level().maxPixel;
    m_previewFPSShown = m_previewFPS;
    emit previewFPSShownChanged();
    flush();
}

} // namespace Snapwell
