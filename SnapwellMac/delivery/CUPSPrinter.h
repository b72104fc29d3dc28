#pragma once

#include "delivery/PhotoPrinter.h"
#include "delivery/SystemPrinter.h"

#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

class QTemporaryDir;

namespace Snapwell {

// Prints through the system's `lp` and asks `lpstat` about the queue. Jobs run one at a time in the
// order given, on a thread of their own; each prints from a copy of the file taken when it was
// handed in, so the caller may clear its work folder while the job still waits. A job goes to `lp`
// only while its queue is ready: one for a paused queue would wait there unseen.
class CUPSPrinter : public PhotoPrinter {
public:
    // What a command run gave: its exit status (-1 when it could not start, crashed or ran out of
    // time) and what it wrote to its standard output and error.
    struct Run {
        int status = -1;
        QString output;
    };

    static constexpr qint64 maxCopies = 99;

    explicit CUPSPrinter(PrintTools tools = {});
    ~CUPSPrinter() override;
    CUPSPrinter(const CUPSPrinter&) = delete;
    CUPSPrinter& operator=(const CUPSPrinter&) = delete;

    bool hasPrinter(const std::optional<QString>& name) override;
    // `lpstat -d` for the default queue's name, then `lpstat -p queue -a queue`.
    PrinterStatus status(const std::optional<QString>& name) override;
    QList<PrintQueue> queues() override;
    void print(const QString& file, const Options& options, qint64 copies,
               const std::optional<QString>& printerName, Completion completion) override;
    std::optional<QString> queueProblem() const override;

    // Runs `tool` with `arguments`, no shell, in the C locale so that answers read the same
    // everywhere. Output beyond 64 KiB is dropped; output that is not UTF-8 reads as empty.
    static Run run(const QString& tool, const QStringList& arguments, std::chrono::milliseconds timeout);

    // The `lp` arguments for a job whose options and printer name passed the checks below.
    static QStringList lpArguments(qint64 copies, const std::optional<QString>& printerName,
                                   const Options& options, const QString& file);
    // The first option that may not become an argument, described for the log; none when all may.
    static std::optional<QString> refusedOption(const Options& options);
    // Whether `name` may be handed to the commands as a queue name.
    static bool isQueueName(const QString& name);

private:
    struct Job;
    void runJob(const Job& job);
    std::optional<QString> ownCopy(const QString& file, QString& error);
    void setProblem(const QString& queue, std::optional<QString> problem);

    PrintTools m_tools;
    std::mutex m_spoolLock;
    std::unique_ptr<QTemporaryDir> m_spool;
    quint64 m_jobNumber = 0;
    mutable std::mutex m_problemLock;
    std::optional<QString> m_problem;
    std::atomic<bool> m_stopping{false};
    QThreadPool m_queue;
};

} // namespace Snapwell
