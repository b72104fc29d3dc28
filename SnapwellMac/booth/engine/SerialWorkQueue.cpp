#include "booth/engine/SerialWorkQueue.h"

namespace Snapwell {

SerialWorkQueue::SerialWorkQueue(const QString& name) {
    m_pool.setObjectName(name);
    // One thread and one queue: items of equal priority run in the order they were queued.
    m_pool.setMaxThreadCount(1);
}

SerialWorkQueue::~SerialWorkQueue() {
    m_pool.waitForDone();
}

} // namespace Snapwell
