#pragma once

#include "delivery/SystemPrinter.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace Snapwell {

// What the print system says of one queue, for the operator's screens.
struct PrinterStatus {
    enum class State {
        ready,     // takes jobs and prints them
        paused,    // takes jobs, which then wait ("Out of paper")
        rejecting, // takes no jobs
        missing,   // no such queue, no default queue, or the print system did not answer
    };
    State state = State::missing;
    QString queue;  // the queue asked about (the default queue's own name); empty when none is known
    QString reason; // the print system's words ("Out of paper"); empty when it gave none

    bool isReady() const { return state == State::ready; }
    // For the operator: "Ready", "Paused · Out of paper", "Not accepting jobs", "Not found".
    QString text() const;

    friend bool operator==(const PrinterStatus&, const PrinterStatus&) = default;
};

// A printer back-end. `hasPrinter`, `status` and `queues` block while they ask the print system, so
// callers run them off the GUI thread; `print` returns at once and reports on the back-end's own
// thread, never the GUI thread.
class PhotoPrinter {
public:
    using Options = std::map<QString, QString>;
    using Completion = std::function<void(bool ok)>;

    virtual ~PhotoPrinter() = default;

    // True when the named queue (none: the system's default queue) exists and takes jobs now. Probes
    // may overlap: a later one can start before an earlier one has answered.
    virtual bool hasPrinter(const std::optional<QString>& name) = 0;
    // The named queue's state with the print system's reason; by default what `hasPrinter` and
    // `queueProblem` tell.
    virtual PrinterStatus status(const std::optional<QString>& name);
    // The system's print queues, for the printer choices; none by default.
    virtual QList<PrintQueue> queues() { return {}; }
    // Prints `file` with the layout's print options; `completion` runs exactly once, true only when
    // the print system took the job. The file may be deleted as soon as this returns.
    virtual void print(const QString& file, const Options& options, qint64 copies,
                       const std::optional<QString>& printerName, Completion completion) = 0;
    // Why the last probe found the queue not ready, in the print system's words ("Out of paper");
    // none while it is ready or when the back-end cannot tell. For the operator's screens.
    virtual std::optional<QString> queueProblem() const { return std::nullopt; }
};

// The back-end of a booth without a printer: no queue answers and every job fails.
class NoPrinter : public PhotoPrinter {
public:
    bool hasPrinter(const std::optional<QString>& name) override;
    void print(const QString& file, const Options& options, qint64 copies,
               const std::optional<QString>& printerName, Completion completion) override;
};

} // namespace Snapwell
