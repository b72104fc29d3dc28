#pragma once

#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

class QThreadPool;

namespace Platform {

// A thread pool of the application's own, made into `slot` on first use and owned by the application.
// Its work is waited for as soon as the application starts to end, while Qt's shared pool still runs:
// a job on it (a smooth scaling, a conversion) may still hand pieces to that pool, and waiting only
// when the application's children go would wait for ever.
QThreadPool& applicationPool(QPointer<QThreadPool>& slot, const QString& name, int threads);

// How long the pools are waited for once quitting began, and a little later the longest quitting takes
// at all: a service manager, or a person at a terminal, kills a program that takes much more than five
// seconds to end.
inline constexpr std::chrono::milliseconds quitWait{4000};
inline constexpr std::chrono::milliseconds quitLimit{4500};
// How much longer than `quitLimit` the end waits for a file write under way (`WriteBeforeEnd`), so that
// the program still ends within five seconds.
inline constexpr std::chrono::milliseconds quitGrace{500};

// Starts the thread that ends the process at the limit once quitting is asked for. Called before the
// signals that ask for it are caught (and by beginQuitting); later calls change nothing.
void watchQuitting();

// The program was asked to quit (a signal): the limits below count from the first such request, not from
// when the event loop gets round to it, and the process ends by `quitLimit` from it even when the event
// loop never gets round to it (a GUI thread held by long work). Safe in a signal handler.
void quitRequested() noexcept;

// The program begins to quit and will end with `status`. From now on the pools are waited for until
// `quitWait` has passed, and by `quitLimit` the process ends with `status` whatever still runs or waits;
// both count from the first `quitRequested`, else from now.
// What must reach the disk is waited for first; a write cut short is left as atomic writes leave it (the
// old file whole, a temporary file the next start removes). Once; later calls change nothing.
void beginQuitting(int status);

// When the process ends at the latest, once quitting was asked for or began; none before.
std::optional<std::chrono::steady_clock::time_point> quitDeadline();

// Held around a file write that the end of quitting must not cut (a deferred writer's file, such as the
// outbox): when the end comes while one is held, it waits for it, up to `quitGrace`. From the end on none
// is admitted, and a write whose hold is not admitted must not start: its file stays as last written.
// A hold taken on a thread that already holds one counts as part of that one.
class WriteBeforeEnd {
public:
    WriteBeforeEnd();
    ~WriteBeforeEnd();
    WriteBeforeEnd(const WriteBeforeEnd&) = delete;
    WriteBeforeEnd& operator=(const WriteBeforeEnd&) = delete;

    bool admitted() const { return m_admitted; }

private:
    bool m_admitted = false;
    bool m_counted = false;
};

// Waits for the work of `pool`; once quitting began, only until `quitWait` from its start. Still busy
// then, the process ends at once with the quitting status: what follows the wait goes from under the
// work that still runs.
void finishPool(QThreadPool& pool);

} // namespace Platform
