#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_THREAD_SANITIZER 1
#endif
#endif

#ifdef PLATFORM_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace Platform {

#ifdef PLATFORM_THREAD_SANITIZER
namespace Detail {

// A job with its hand-off told to ThreadSanitizer. Qt orders a post before its run with a lock inside
// Qt, which is not built with the sanitizer: without this every job run on another thread reads as a
// race with the code that made it. The job's thread acquires what the poster released before posting,
// also when the job is dropped unrun, since dropping it destroys what it holds. Qt's call object is
// shared by the poster and the job's thread, and whichever lets go last destroys the job: the run is
// released so that a destroying poster sees what the job did.
template <class Job>
struct TracedJob {
    std::unique_ptr<char> handoff;
    Job job;

    TracedJob(std::unique_ptr<char> h, Job j) : handoff(std::move(h)), job(std::move(j)) {}
    TracedJob(TracedJob&&) noexcept = default;
    TracedJob(const TracedJob&) = delete;
    TracedJob& operator=(const TracedJob&) = delete;
    TracedJob& operator=(TracedJob&&) = delete;
    ~TracedJob() {
        if (handoff) {
            __tsan_acquire(handoff.get());
        }
    }
    void operator()() {
        __tsan_acquire(handoff.get());
        job();
        __tsan_release(handoff.get());
    }
};

} // namespace Detail
#endif

// Runs `job` on `receiver`'s thread after what its event loop already holds, as
// QMetaObject::invokeMethod(receiver, job, Qt::QueuedConnection) does.
template <class Job>
void invokeQueued(QObject* receiver, Job job) {
#ifdef PLATFORM_THREAD_SANITIZER
    auto handoff = std::make_unique<char>();
    __tsan_release(handoff.get());
    // Making and posting the call is ordered before its run by Qt's lock alone; the job's own memory
    // is ordered by the release above.
    __tsan_ignore_thread_begin();
    QMetaObject::invokeMethod(receiver, Detail::TracedJob<Job>(std::move(handoff), std::move(job)),
                              Qt::QueuedConnection);
    __tsan_ignore_thread_end();
#else
    QMetaObject::invokeMethod(receiver, std::move(job), Qt::QueuedConnection);
#endif
}

} // namespace Platform
