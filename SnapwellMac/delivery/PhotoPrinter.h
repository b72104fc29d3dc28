#pragma once

#include "delivery/SystemPrinter.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace Snapwell {

// A printer back-end. `hasPrinter` blocks while it asks the print system, so callers run it off the
// GUI thread; `print` returns at once and reports on the back-end's own thread, never the GUI thread.
class PhotoPrinter {
public:
    using Options = std::map<QString, QString>;
    using Completion = std::function<void(bool ok)>;

    virtual ~PhotoPrinter() = default;

    // True when the named queue (none: the system's default queue) exists and takes jobs now. Probes
    // may overlap: a later one can start before an earlier one has answered.
    virtual bool hasPrinter(const std::optional<QString>& name) = 0;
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
