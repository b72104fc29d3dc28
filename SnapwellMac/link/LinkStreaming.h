#pragma once

#include "Omberly/BoothScreen.h"
#include "Omberly/BoothState.h"
#include "Omberly/LinkFrame.h"
#include "link/LinkServerOptions.h"
#include "link/PreviewTuner.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class SerialQueue;
}

namespace Snapwell {

class AppState;
class LinkConnection;
class LinkPeers;

// What the booth pushes to its peers: the booth's state, the event's pictures and the session's, and
// the live preview paced to what each peer takes. Runs on the GUI thread; scaling, encoding and binary
// sends run on the encode queue.
class LinkStreaming : public QObject {
    Q_OBJECT
public:
    // The screens on which the live preview flows.
    static const QSet<Omberly::BoothScreen>& previewScreens();

    // `state` is held weakly; `options` and `peers` must outlive this.
    LinkStreaming(const LinkServerOptions& options, AppState* state, const LinkPeers& peers,
                  std::shared_ptr<Platform::SerialQueue> encodeQueue, QObject* parent = nullptr);

    // Brings every peer, or one, up to the booth's state and pictures.
    void flush();
    void flush(const std::shared_ptr<LinkConnection>& connection);
    // A peer that was slow caught up: what was held back, as it is now.
    void drained(const std::shared_ptr<LinkConnection>& connection);
    // A new guest screen starts at the first preview level and is sent everything.
    void guestScreenActivated();
    // The guest screen's current preview rate, whether or not there is one.
    double previewFPSShown() const { return m_previewFPSShown; }

    // Defined by the tests only: offers frames and reads the pacing.
    struct TestAccess;

signals:
    void previewFPSShownChanged();

private:
    void scheduleFlush();
    void sendAssetsIfNeeded(const std::shared_ptr<LinkConnection>& connection, AppState& state,
                            const Omberly::BoothState& snapshot);
    void sendAnimation(const std::shared_ptr<LinkConnection>& connection, const QString& file, quint32 key);
    void sendImage(const QImage& image, Omberly::LinkFrame::Kind kind, quint32 key, int maxPixel, bool png,
                   const std::shared_ptr<LinkConnection>& connection);
    void cameraPreviewChanged();
    void offerPreview(const QImage& image);
    void offerConsolePreview(const QImage& image, const std::shared_ptr<LinkConnection>& connection);
    void sendPreview(const QImage& image, int maxPixel, const std::shared_ptr<LinkConnection>& connection,
                     std::function<void(std::optional<double> sendTime)> done);
    void previewSent(std::optional<double> sendTime);
    std::chrono::steady_clock::time_point monotonic() const;

    const LinkServerOptions& m_options;
    QPointer<AppState> m_state;
    const LinkPeers& m_peers;
    std::shared_ptr<Platform::SerialQueue> m_encodeQueue;
    double m_previewFPSShown = 15;
    double m_previewFPS = 15;
    int m_previewMaxPixel = 1280;
    PreviewTuner m_tuner;
    bool m_flushScheduled = false;
    bool m_previewInFlight = false;
    // The guest screen's next frame is due.
    std::optional<std::chrono::steady_clock::time_point> m_nextPreviewAt;
    quint32 m_previewSeq = 0;
};

} // namespace Snapwell
