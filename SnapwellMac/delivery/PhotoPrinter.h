#pragma once

#include <QList>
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

    // True when the named queue (none: the system's default queue) exists and answers. Probes may
    // overlap: a later one can start before an earlier one has answered.
    virtual bool hasPrinter(const std::optional<QString>& name) = 0;
    // Prints `file` with the layout's print options; `completion` runs exactly once, true only when
    // the print command finished with exit status 0.
    virtual void print(const QString& file, const Options& options, qint64 copies,
                       const std::optional<QString>& printerName, Completion completion) = 0;
};

// The back-end of a booth without a printer: no queue answers and every job fails.
class NoPrinter : public PhotoPrinter {
public:
    bool hasPrinter(const std::optional<QString>& name) override;
    void print(const QString& file, const Options& options, qint64 copies,
               const std::optional<QString>& printerName, Completion completion) override;
};

// One print queue of the system.
struct PrintQueue {
    QString id;
    QString name;
    bool isDefault = false;
    friend bool operator==(const PrintQueue&, const PrintQueue&) = default;
};

namespace SystemPrinter {
// The system's print queues; an empty list on error.
QList<PrintQueue> queues();
} // namespace SystemPrinter

} // namespace Snapwell
