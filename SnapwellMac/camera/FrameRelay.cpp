#include "camera/FrameRelay.h"

#include <QMetaObject>

#include <utility>

namespace Snapwell {

void FrameRelay::Inbox::postFrame(const QImage& frame) {
    const std::lock_guard lock(m_mutex);
    if (m_relay == nullptr) {
        return;
    }
    const bool alreadyWaiting = m_frame.has_value();
    m_frame = frame;
    if (!alreadyWaiting) {
        QMetaObject::invokeMethod(m_relay, &FrameRelay::deliverFrame, Qt::QueuedConnection);
    }
}

void FrameRelay::Inbox::post(std::function<void()> job) {
    const std::lock_guard lock(m_mutex);
    if (m_relay != nullptr) {
        QMetaObject::invokeMethod(m_relay, std::move(job), Qt::QueuedConnection);
    }
}

FrameRelay::FrameRelay(QObject* parent) : QObject(parent), m_inbox(std::make_shared<Inbox>()) {
    m_inbox->m_relay = this;
}

FrameRelay::~FrameRelay() {
    // Under the lock: a worker posting right now either finished its post (which dies with this
    // object) or sees that nobody is there any more.
    const std::lock_guard lock(m_inbox->m_mutex);
    m_inbox->m_relay = nullptr;
    m_inbox->m_frame.reset();
}

void FrameRelay::deliverFrame() {
    std::optional<QImage> newest;
    {
        const std::lock_guard lock(m_inbox->m_mutex);
        newest = std::exchange(m_inbox->m_frame, std::nullopt);
    }
    if (newest) {
        emit frame(*newest);
    }
}

} // namespace Snapwell
