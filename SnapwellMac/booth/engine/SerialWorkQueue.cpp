#include "booth/engine/SerialWorkQueue.h"

namespace Snapwell {

SerialWorkQueue::SerialWorkQueue(const QString& name, std::chrono::milliseconds endWait)
    : m_endWait(endWait), m_queue(name, endWait) {}

SerialWorkQueue::~SerialWorkQueue() {
    // Items run in order, so an empty item run to its end means everything queued before it has run.
    m_queue.syncFor(m_endWait, [] {});
}

} // namespace Snapwell
