#include "shell/QuitSignals.h"

#include "Platform/WorkerPool.h"
#include "shell/ShellLog.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace Snapwell {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the signal handler, so plain ints: the two ends of the socket pair.
int writeEnd = -1;
int readEnd = -1;
std::array<struct sigaction, kSignals.size()> previousActions{};
std::array<bool, kSignals.size()> installed{};

void onSignal(int signal) {
    const int saved = errno;
    // The time quitting may take counts from here, however long the event loop takes to read the pair.
    Platform::quitRequested();
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: when the pair is full, a quit is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        qCWarning(lcShell, "Lumabo: couldn't watch for quit signals: %s", strerror(errno));
        return;
    }
    writeEnd = ends[0];
    readEnd = ends[1];
    m_notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPending);
    // Ready before the first signal: the limit on quitting holds even while the event loop is held up.
    Platform::watchQuitting();

    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction current {};
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed[i] = ::sigaction(kSignals[i], &action, &previousActions[i]) == 0;
    }
}

QuitSignals::~QuitSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (installed[i]) {
            ::sigaction(kSignals[i], &previousActions[i], nullptr);
            installed[i] = false;
        }
    }
    delete m_notifier;
    m_notifier = nullptr;
    for (int* end : {&writeEnd, &readEnd}) {
        if (*end >= 0) {
            ::close(*end);
            *end = -1;
        }
    }
}

QString QuitSignals::name(int signal) {
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(signal);
    }
}

void QuitSignals::readPending() {
    unsigned char number = 0;
    while (::read(readEnd, &number, 1) == 1) {
        emit received(number);
    }
}

} // namespace Snapwell
