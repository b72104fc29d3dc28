#pragma once

#include <avahi-common/watch.h>

namespace Snapwell {

// Runs Avahi's client on the Qt event loop of the thread that makes it: socket watches become
// QSocketNotifiers and timeouts QTimers. Outlive every Avahi object made with poll().
class AvahiQtPoll {
public:
    AvahiQtPoll();
    ~AvahiQtPoll() = default;
    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    const AvahiPoll* poll() const { return &m_poll; }

private:
    AvahiPoll m_poll{};
};

} // namespace Snapwell
