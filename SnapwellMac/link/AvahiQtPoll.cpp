/*
 * Bridges Avahi's callback-driven poll API to Qt. AvahiQtPoll fills a table of functions; Avahi
 * calls them to make, change and free watches and timeouts. Each watch turns into up to two socket
 * notifiers and each timeout into one timer, whose signals call Avahi back. The state sits in the
 * watch or timeout itself, so the functions ignore the poll argument.
 */
#include "link/AvahiQtPoll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <algorithm>
#include <limits>

// Avahi declares these as opaque; the adapter gives them their bodies.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent wanted{};
    // Set just before the callback runs, so that watchGetEvents can answer from inside it.
    AvahiWatchEvent happened{};
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    // Both notifiers stay null until their direction is first asked for.
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    QTimer* timer = nullptr;
};

namespace Snapwell {

namespace {

// Notifiers and timers may be freed from inside their own signal, so they are deleted later.
// A notifier stops watching at once: its descriptor may be closed before the notifier is gone.
void retire(QSocketNotifier* notifier) {
    if (notifier != nullptr) {
        notifier->setEnabled(false);
        notifier->disconnect();
        notifier->deleteLater();
    }
}

void retire(QTimer* timer) {
    timer->stop();
    timer->disconnect();
    timer->deleteLater();
}

void fire(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->happened = event;
    // The callback may free the watch; nothing of it is touched afterwards.
    watch->callback(watch, watch->fd, event, watch->userdata);
}

// Makes a notifier the first time its direction is wanted and from then on only switches it on or
// off. An update from IN to OUT thus keeps the read notifier, disabled, for later use.
void applyEvents(AvahiWatch* watch, AvahiWatchEvent events) {
    watch->wanted = events;
    if ((events & AVAHI_WATCH_IN) && !watch->read) {
        watch->read = new QSocketNotifier(watch->fd, QSocketNotifier::Read);
        QObject::connect(watch->read, &QSocketNotifier::activated, [watch] { fire(watch, AVAHI_WATCH_IN); });
    }
    if ((events & AVAHI_WATCH_OUT) && !watch->write) {
        watch->write = new QSocketNotifier(watch->fd, QSocketNotifier::Write);
        QObject::connect(watch->write, &QSocketNotifier::activated,
                         [watch] { fire(watch, AVAHI_WATCH_OUT); });
    }
    if (watch->read) {
        watch->read->setEnabled((events & AVAHI_WATCH_IN) != 0);
    }
    if (watch->write) {
        watch->write->setEnabled((events & AVAHI_WATCH_OUT) != 0);
    }
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                     void* userdata) {
    auto* watch = new AvahiWatch;
    watch->fd = fd;
    watch->callback = callback;
    watch->userdata = userdata;
    applyEvents(watch, event);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
    applyEvents(watch, event);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
    return watch->happened;
}

// The signals are disconnected before the delete because their lambdas hold this pointer.
void watchFree(AvahiWatch* watch) {
    retire(watch->read);
    retire(watch->write);
    delete watch;
}

// `when` is an absolute wall-clock time, or null to disarm. Starting a timer that already runs
// replaces its old deadline.
void arm(AvahiTimeout* timeout, const struct timeval* when) {
    if (when == nullptr) {
        timeout->timer->stop();
        return;
    }
    struct timeval now {};
    gettimeofday(&now, nullptr);
    // With `when` at 10 s 250000 µs and now at 9 s 750000 µs, this is 1000 - 500 = 500 ms. A time
    // already past is negative and is clamped to 0 below, so it fires on the next pass of the
    // event loop.
    const qint64 ms = (static_cast<qint64>(when->tv_sec) - now.tv_sec) * 1000 +
                      (static_cast<qint64>(when->tv_usec) - now.tv_usec) / 1000;
    timeout->timer->start(static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* timeout = new AvahiTimeout;
    timeout->callback = callback;
    timeout->userdata = userdata;
    timeout->timer = new QTimer;
    // Fires once for each arming; Avahi sets a new time through timeoutUpdate if it wants another
    // call.
    timeout->timer->setSingleShot(true);
    QObject::connect(timeout->timer, &QTimer::timeout,
                     [timeout] { timeout->callback(timeout, timeout->userdata); });
    arm(timeout, when);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* when) {
    arm(timeout, when);
}

void timeoutFree(AvahiTimeout* timeout) {
    retire(timeout->timer);
    delete timeout;
}

} // namespace

AvahiQtPoll::AvahiQtPoll() {
    m_poll.userdata = this;
    m_poll.watch_new = watchNew;
    m_poll.watch_update = watchUpdate;
    m_poll.watch_get_events = watchGetEvents;
    m_poll.watch_free = watchFree;
    m_poll.timeout_new = timeoutNew;
    m_poll.timeout_update = timeoutUpdate;
    m_poll.timeout_free = timeoutFree;
}

} // namespace Snapwell
