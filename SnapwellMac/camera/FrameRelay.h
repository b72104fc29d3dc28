#pragma once

#include <QImage>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Snapwell {

// Carries a camera's preview frames, and any other work, from its worker threads to the thread this
// object lives on (the GUI thread), for as long as it lives: what is posted after it is gone, or is
// still on its way when it goes, is dropped. Of the frames only the newest one not yet delivered is
// kept, so a busy GUI thread skips frames instead of queueing them.
class FrameRelay : public QObject {
    Q_OBJECT
public:
    // The end a worker holds: safe to use from any thread, also after the relay is gone.
    class Inbox {
    public:
        void postFrame(const QImage& frame);
        // Runs `job` on the relay's thread.
        void post(std::function<void()> job);

    private:
        friend class FrameRelay;
        std::mutex m_mutex;
        FrameRelay* m_relay = nullptr;
        std::optional<QImage> m_frame;
    };

    explicit FrameRelay(QObject* parent = nullptr);
    ~FrameRelay() override;

    const std::shared_ptr<Inbox>& inbox() const { return m_inbox; }

signals:
    void frame(const QImage& image);

private:
    void deliverFrame();

    std::shared_ptr<Inbox> m_inbox;
};

} // namespace Snapwell
