#pragma once

#include "online/SyncJob.h"

#include <QCoroTask>

namespace Snapwell {

// What a sync queue hands its jobs to: the online gallery uploader for the cloud queue, the Drive
// uploader for the Drive queue. One object per queue, kept for the queue's life; used on the GUI thread.
class SyncBackend {
public:
    virtual ~SyncBackend() = default;

    // Nothing when the back-end can work now, else why not (shown as the queue's status, and no job
    // runs). Read at every pass and status change: cheap and without side effects.
    virtual SyncReadiness readiness() const = 0;

    // One attempt of the job. The back-end may change `job.progress`, which the queue keeps whatever
    // the outcome; every other change to `job` is dropped. `job` lives until the task ends. The queue
    // runs one job at a time per back-end and never cancels a running attempt. Problems come back as
    // outcomes; an exception that escapes counts as a retry.
    virtual QCoro::Task<SyncOutcome> perform(SyncJob& job) = 0;
};

} // namespace Snapwell
