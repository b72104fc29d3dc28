#include "Platform/WorkGate.h"

#include <condition_variable>
#include <mutex>

namespace Platform {

struct WorkGate::State {
    std::mutex mutex;
    std::condition_variable emptied;
    long inside = 0;
    bool closed = false;
};

WorkGate::Pass::~Pass() {
    if (!m_state) {
        return;
    }
    const std::lock_guard lock(m_state->mutex);
    if (--m_state->inside == 0 && m_state->closed) {
        m_state->emptied.notify_all();
    }
}

WorkGate::Pass WorkGate::Ticket::enter() const {
    const std::lock_guard lock(m_state->mutex);
    if (m_state->closed) {
        return Pass();
    }
    ++m_state->inside;
    return Pass(m_state);
}

WorkGate::WorkGate() : m_state(std::make_shared<State>()) {}

WorkGate::~WorkGate() {
    close();
}

void WorkGate::close() {
    std::unique_lock lock(m_state->mutex);
    m_state->closed = true;
    // Not bounded: what a pass guards is about to be freed, and only its end makes that safe.
    m_state->emptied.wait(lock, [this] { return m_state->inside == 0; });
}

} // namespace Platform
