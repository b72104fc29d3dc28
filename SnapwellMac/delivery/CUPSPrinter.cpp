/*
 * Prints files by running the lp and lpstat tools and reading their text answers. A print call
 * copies the file into a spool folder on the caller's thread and queues a job; a pool of one
 * thread then checks the options, the queue's name and its present state before it runs lp, and
 * reports through the job's completion. Probing the state works the same for jobs and for outside
 * callers, and leaves its latest finding in a problem text shared under a lock. The spool folder
 * and its job counter have a lock of their own.
 */
#include "delivery/CUPSPrinter.h"

#include "delivery/DeliveryLog.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>

namespace Snapwell {

namespace {

// lpstat and lp say a few lines; anything longer is noise and must not fill the memory.
constexpr qsizetype kMaxOutput = 64 * 1024;
// A tool that ignores being killed is left behind rather than blocking the queue.
constexpr int kKillWaitMs = 2000;
// Queue names and option words longer than this are no printer's.
constexpr qsizetype kMaxNameLength = 127;
constexpr qsizetype kMaxOptionKeyLength = 64;
constexpr qsizetype kMaxOptionValueLength = 128;

// Matches lpstat's untranslated wording, which run() forces with LC_ALL=C; the blank at the end
// belongs to the prefix.
const QString kDefaultLine = QStringLiteral("system default destination: ");

// ASCII only, unlike QChar::isLetterOrNumber, which also takes letters of other scripts.
bool isLetterOrDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// Only letters and digits first, then letters, digits and `extra`: no space can split an option and
// no leading "-" can turn a word into another option.
bool isWord(const QString& text, qsizetype maxLength, QStringView extra) {
    // Empty text is refused too, so an option without a value does not pass.
    if (text.isEmpty() || text.size() > maxLength || !isLetterOrDigit(text.front())) {
        return false;
    }
    return std::all_of(text.begin(), text.end(),
                       [extra](QChar c) { return isLetterOrDigit(c) || extra.contains(c); });
}

// Milliseconds left for QProcess's wait calls. An expired deadline gives 0, never a negative
// number, which those calls take as "wait without limit"; the cap of one hour keeps the cast to
// int in range.
int remainingMs(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, 60 * 60 * 1000));
}

QString firstLine(const QString& text) {
    for (const QString& line : text.split(u'\n')) {
        if (!line.trimmed().isEmpty()) {
            return line.trimmed();
        }
    }
    return QString();
}

// The tool's own first non-blank line, or "lpstat failed (1)" for a tool that ended with status 1
// and said nothing. It is never empty, so a status built from it always has a reason.
QString problemOf(const CUPSPrinter::Run& run) {
    const QString line = firstLine(run.output);
    return line.isEmpty() ? QStringLiteral("lpstat failed (") + QString::number(run.status) + u')' : line;
}

// The queue of "system default destination: NAME" (an instance "NAME/copy" prints on NAME).
std::optional<QString> defaultQueue(const QString& output) {
    for (const QString& line : output.split(u'\n')) {
        if (line.startsWith(kDefaultLine)) {
            const QString destination = line.mid(kDefaultLine.size()).trimmed();
            const QString queue = destination.section(u'/', 0, 0);
            if (CUPSPrinter::isQueueName(queue)) {
                return queue;
            }
        }
    }
    return std::nullopt;
}

// The indented message under a state line ("\tOut of paper"), when there is one.
std::optional<QString> messageAfter(const QStringList& lines, qsizetype index) {
    // Only a line that starts with a tab belongs to the state line before it; without this check
    // the next queue's line would be taken as the reason.
    if (index + 1 < lines.size() && lines[index + 1].startsWith(u'\t')) {
        const QString message = lines[index + 1].trimmed();
        if (!message.isEmpty()) {
            return message;
        }
    }
    return std::nullopt;
}

// The state of `queue` according to `lpstat -p queue -a queue`. A queue the print system paused (out
// of paper, door open) still exists and still takes jobs, which would then wait there for good.
PrinterStatus stateOf(const QString& output, const QString& queue) {
    const QStringList lines = output.split(u'\n');
    // The blank after the name keeps "Booth" from matching the line of "Booth2".
    const QString printerLine = QStringLiteral("printer ") + queue + u' ';
    const QString rejecting = queue + QStringLiteral(" not accepting requests");
    bool listed = false;
    // Kept rather than returned, and it wins over a later rejecting line. For "printer Booth
    // disabled since …", "\tOut of paper", "Booth not accepting requests …" the result is paused
    // with the reason "Out of paper".
    std::optional<PrinterStatus> paused;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.startsWith(printerLine)) {
            listed = true;
            if (line.contains(QStringLiteral(" disabled since "))) {
                paused = PrinterStatus{PrinterStatus::State::paused, queue,
                                       messageAfter(lines, i).value_or(QString())};
            }
        } else if (line.startsWith(rejecting) && !paused) {
            return {PrinterStatus::State::rejecting, queue, messageAfter(lines, i).value_or(QString())};
        }
    }
    if (paused) {
        return *paused;
    }
    // Output without a line for the queue, including the empty text run() gives for undecodable
    // bytes, counts as missing, so silence is never read as ready.
    if (!listed) {
        return {PrinterStatus::State::missing, queue,
                QStringLiteral("The print system gave no state for ") + queue + u'.'};
    }
    return {PrinterStatus::State::ready, queue, QString()};
}

// The sentence for the log and the operator of a queue that is not ready.
QString problemText(const PrinterStatus& status) {
    // The print system's own message comes first; the sentences below are for a state that came
    // without one.
    if (!status.reason.isEmpty()) {
        return status.reason;
    }
    switch (status.state) {
    case PrinterStatus::State::paused:
        return QStringLiteral("The print queue ") + status.queue + QStringLiteral(" is paused.");
    case PrinterStatus::State::rejecting:
        return QStringLiteral("The print queue ") + status.queue + QStringLiteral(" does not accept jobs.");
    case PrinterStatus::State::ready:
    case PrinterStatus::State::missing:
        break;
    }
    return QStringLiteral("The print queue ") + status.queue + QStringLiteral(" is not ready.");
}

// The file's extension when it is a plain one, so the print system can tell a JPEG from a PDF.
QString plainSuffix(const QString& file) {
    // "strip.JPG" gives "jpg". A suffix of more than 5 characters, or with anything but ASCII
    // letters and digits, gives an empty string, and the copy then goes without an extension.
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix.size() > 5 || !std::all_of(suffix.begin(), suffix.end(), isLetterOrDigit)) {
        return QString();
    }
    return suffix;
}

} // namespace

// Everything runJob needs, held by value because the caller's arguments are gone by the time the
// job runs. Without a value in `own` the copy failed and `copyError` says why; without a
// printerName the job goes to the system's default queue.
struct CUPSPrinter::Job {
    QString file;
    std::optional<QString> own;
    QString copyError;
    Options options;
    qint64 copies = 1;
    std::optional<QString> printerName;
    Completion completion;
};

CUPSPrinter::CUPSPrinter(PrintTools tools) : m_tools(std::move(tools)) {
    // One job at a time, in the order handed in.
    m_queue.setMaxThreadCount(1);
    m_queue.setObjectName(QStringLiteral("printer.cups"));
}

CUPSPrinter::~CUPSPrinter() {
    // Jobs still waiting fail at once; the one running ends within its time limit.
    m_stopping = true;
    // Queued jobs hold `this`, so they must all have ended before any member is destroyed. The
    // flag is set first, or each waiting job would still be printed while the destructor waits.
    m_queue.waitForDone();
}

// Runs one tool to its end and blocks the calling thread meanwhile. The status is the exit code,
// or -1 when the tool did not start, crashed or ran out of time, so callers need only compare with
// 0. For a failed start or a timeout the text is a message made here instead of the tool's output.
CUPSPrinter::Run CUPSPrinter::run(const QString& tool, const QStringList& arguments,
                                  std::chrono::milliseconds timeout) {
    QProcess process;
    // What the tool writes to its error channel lands in the same text, which is where problemOf
    // and the log find the reason of a failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A tool that reads its standard input gets the end of it at once instead of waiting for an
    // answer nobody can type.
    process.setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The line matching above knows only the English wording, whatever language the booth runs in.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.remove(QStringLiteral("LANGUAGE"));
    process.setProcessEnvironment(environment);

    // One deadline for starting and reading together, so a slow start leaves less time for the
    // rest.
    const QDeadlineTimer deadline(timeout);
    process.start(tool, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(remainingMs(deadline))) {
        const QString error = process.errorString();
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return {-1, error};
    }

    QByteArray output;
    const auto take = [&output, &process] {
        // Everything is read but only the part below the cap is kept. Reading even what is thrown
        // away empties the process's buffer, which would otherwise grow with a talkative tool.
        const QByteArray piece = process.readAll();
        output.append(piece.left(std::max<qsizetype>(0, kMaxOutput - output.size())));
    };
    bool timedOut = false;
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            timedOut = true;
            break;
        }
        process.waitForReadyRead(std::max(1, remainingMs(deadline)));
        take();
    }
    // Picks up what arrived together with the tool's exit, after the last round of the loop.
    take();
    if (timedOut) {
        process.kill();
        process.waitForFinished(kKillWaitMs);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
        return {-1, QFileInfo(tool).fileName() + QStringLiteral(" did not finish within ") +
                        QString::number(seconds) + QStringLiteral(" s")};
    }

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(output);
    // Text with invalid UTF-8 is dropped whole rather than matched with replacement characters in
    // it; the exit status is still reported.
    if (decoder.hasError()) {
        text.clear();
    }
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {status, text};
}

// Two copies on "Booth" with media=4x6 become: -n 2 -d Booth -o media=4x6 FILE. Nothing is checked
// here but the number of copies, where 0 becomes 1 and anything above maxCopies becomes maxCopies;
// runJob has the options and the queue name checked before.
QStringList CUPSPrinter::lpArguments(qint64 copies, const std::optional<QString>& printerName,
                                     const Options& options, const QString& file) {
    QStringList arguments{QStringLiteral("-n"), QString::number(std::clamp<qint64>(copies, 1, maxCopies))};
    if (printerName) {
        arguments << QStringLiteral("-d") << *printerName;
    }
    for (const auto& [key, value] : options) {
        arguments << QStringLiteral("-o") << key + u'=' + value;
    }
    arguments << file;
    return arguments;
}

// Gives the first pair that fails, worded for the log, or nothing when all pass. "A4 landscape" is
// refused for its blank and an empty value for being empty; one bad pair refuses the whole job.
std::optional<QString> CUPSPrinter::refusedOption(const Options& options) {
    for (const auto& [key, value] : options) {
        if (!isWord(key, kMaxOptionKeyLength, u"_.-") || !isWord(value, kMaxOptionValueLength, u"_.,:+-")) {
            return u'"' + key + QStringLiteral("\" = \"") + value + u'"';
        }
    }
    return std::nullopt;
}

bool CUPSPrinter::isQueueName(const QString& name) {
    return isWord(name, kMaxNameLength, u"_.@+-");
}

// The finding of the latest status() call, without a new probe. It is returned as a copy under the
// lock, since the job thread may replace it at any moment.
std::optional<QString> CUPSPrinter::queueProblem() const {
    std::lock_guard lock(m_problemLock);
    return m_problem;
}

void CUPSPrinter::setProblem(const QString& queue, std::optional<QString> problem) {
    std::lock_guard lock(m_problemLock);
    // Repeated probes with the same finding log nothing; only a change does. The queue is not
    // compared, so going from one ready queue to another is silent.
    if (problem == m_problem) {
        return;
    }
    const QString who =
        queue.isEmpty() ? QStringLiteral("Printer: ") : QStringLiteral("Printer: ") + queue + u' ';
    if (problem) {
        qCWarning(lcDelivery).noquote() << who + QStringLiteral("not ready: ") + *problem;
    } else {
        qCInfo(lcDelivery).noquote() << who + QStringLiteral("ready");
    }
    m_problem = std::move(problem);
}

bool CUPSPrinter::hasPrinter(const std::optional<QString>& name) {
    return status(name).isReady();
}

// Blocks for up to two lpstat runs, each with its own statusTimeout: one to find the default queue
// when the name is absent or blank, one for the state. Every way out goes through setProblem, so
// queueProblem() agrees with the status returned last.
PrinterStatus CUPSPrinter::status(const std::optional<QString>& name) {
    QString queue;
    if (!name || name->trimmed().isEmpty()) {
        const Run answer = run(m_tools.lpstat, {QStringLiteral("-d")}, m_tools.statusTimeout);
        const std::optional<QString> found = answer.status == 0 ? defaultQueue(answer.output) : std::nullopt;
        if (!found) {
            const QString reason =
                answer.status == 0 ? QStringLiteral("No default printer is set.") : problemOf(answer);
            setProblem(QString(), reason);
            return {PrinterStatus::State::missing, QString(), reason};
        }
        queue = *found;
    } else {
        queue = *name;
    }
    // Checked before the name becomes an argument of lpstat. A default queue has already passed
    // this check in defaultQueue, so only a name given by the caller can fail here.
    if (!isQueueName(queue)) {
        const QString reason = u'"' + queue + QStringLiteral("\" is not a print queue name.");
        setProblem(QString(), reason);
        return {PrinterStatus::State::missing, queue, reason};
    }
    // Both questions in one run: -p tells whether the queue prints or is paused, -a whether it
    // accepts jobs.
    const Run state = run(m_tools.lpstat, {QStringLiteral("-p"), queue, QStringLiteral("-a"), queue},
                          m_tools.statusTimeout);
    const PrinterStatus found = state.status == 0
                                    ? stateOf(state.output, queue)
                                    : PrinterStatus{PrinterStatus::State::missing, queue, problemOf(state)};
    qCDebug(lcDelivery).noquote() << QStringLiteral("Printer: probed \"") + queue + QStringLiteral("\": ") +
                                         (found.isReady() ? QStringLiteral("ready") : problemText(found));
    setProblem(queue, found.isReady() ? std::nullopt : std::optional<QString>(problemText(found)));
    return found;
}

QList<PrintQueue> CUPSPrinter::queues() {
    return SystemPrinter::queues(m_tools);
}

// Copies the file into the spool folder and gives the copy's path, or nothing with the reason in
// `error`. The lock is held through the copying, so callers on several threads take turns.
std::optional<QString> CUPSPrinter::ownCopy(const QString& file, QString& error) {
    std::lock_guard lock(m_spoolLock);
    if (!m_spool) {
        m_spool = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/lumabo-print-XXXXXX"));
    }
    if (!m_spool->isValid()) {
        error = m_spool->errorString();
        // Forgotten so that the next job tries to make the folder again instead of failing for as
        // long as the booth runs.
        m_spool.reset();
        return std::nullopt;
    }
    const QFileInfo source(file);
    // isFile() follows links, so a link has to be asked about separately.
    if (source.isSymLink() || !source.isFile()) {
        error = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    const QString suffix = plainSuffix(file);
    // The third job's "strip.JPG" becomes "job-3.jpg". The number goes up even when the copy
    // fails, so no name is used twice; QFile::copy does not overwrite an existing file.
    const QString target = m_spool->filePath(QStringLiteral("job-") + QString::number(++m_jobNumber) +
                                             (suffix.isEmpty() ? QString() : u'.' + suffix));
    // A copy, not a second name: the next sheet may be written over this one in place.
    QFile original(file);
    if (original.copy(target)) {
        return target;
    }
    error = original.errorString();
    return std::nullopt;
}

// Returns once the file is copied, before anything is printed. A failed copy is queued as well, so
// its completion comes from the job thread and in turn, like that of any other job.
void CUPSPrinter::print(const QString& file, const Options& options, qint64 copies,
                        const std::optional<QString>& printerName, Completion completion) {
    // Taken now: the caller clears its work folder when the guest is done, long before a job that
    // waits behind others runs.
    Job job{file, std::nullopt, QString(), options, copies, printerName, std::move(completion)};
    job.own = ownCopy(file, job.copyError);
    m_queue.start([this, job = std::move(job)] { runJob(job); });
}

// Runs on the pool's thread. Each way out calls `finish` exactly once, which removes the copy
// before it tells the caller; a new early return has to do the same, or the completion never comes
// and the copy stays in the spool folder.
void CUPSPrinter::runJob(const Job& job) {
    const auto finish = [&job](bool ok) {
        if (job.own) {
            QFile::remove(*job.own);
        }
        if (job.completion) {
            job.completion(ok);
        }
    };
    if (m_stopping) {
        qCWarning(lcDelivery).noquote() << QStringLiteral("Printer: job for ") + job.file +
                                               QStringLiteral(" dropped; the booth is closing");
        finish(false);
        return;
    }
    if (!job.own) {
        qCWarning(lcDelivery).noquote()
            << QStringLiteral("Printer: cannot take ") + job.file + QStringLiteral(": ") + job.copyError;
        finish(false);
        return;
    }
    if (const std::optional<QString> refused = refusedOption(job.options)) {
        qCWarning(lcDelivery).noquote() << QStringLiteral("Printer: refused print option ") + *refused;
        finish(false);
        return;
    }
    std::optional<QString> queue = job.printerName;
    // A blank name means the default queue, the same reading as in status().
    if (queue && queue->trimmed().isEmpty()) {
        queue.reset();
    }
    if (queue) {
        // A malformed name gets an empty list, so it is refused below without running a tool. The
        // id has to match exactly, upper and lower case included.
        const QList<PrintQueue> known =
            isQueueName(*queue) ? SystemPrinter::queues(m_tools) : QList<PrintQueue>();
        if (std::none_of(known.begin(), known.end(),
                         [&queue](const PrintQueue& q) { return q.id == *queue; })) {
            qCWarning(lcDelivery).noquote()
                << QStringLiteral("Printer: no print queue named \"") + *queue + u'"';
            finish(false);
            return;
        }
    }
    // Asked now, not at the last probe: a job handed to a paused queue would wait there, and the guest
    // would be told it was sent.
    const PrinterStatus now = status(queue);
    // now.queue is empty when no default printer was found, hence the general wording in the log.
    if (!now.isReady()) {
        qCWarning(lcDelivery).noquote()
            << QStringLiteral("Printer: ") +
                   (now.queue.isEmpty() ? QStringLiteral("the printer") : now.queue) +
                   QStringLiteral(" isn't ready (") + now.text() + QStringLiteral("); the job was not sent");
        finish(false);
        return;
    }
    // Only the log entry is made here; lpArguments does the limiting.
    if (job.copies > maxCopies) {
        qCWarning(lcDelivery).noquote() << QStringLiteral("Printer: ") + QString::number(job.copies) +
                                               QStringLiteral(" copies asked; printing ") +
                                               QString::number(maxCopies);
    }
    // `queue`, not now.queue: when no printer was named, -d is left out and lp picks its default
    // itself.
    const Run result =
        run(m_tools.lp, lpArguments(job.copies, queue, job.options, *job.own), m_tools.submitTimeout);
    if (result.status != 0) {
        qCWarning(lcDelivery).noquote() << QStringLiteral("Printer: lp failed (") +
                                               QString::number(result.status) + QStringLiteral("): ") +
                                               result.output.trimmed();
        finish(false);
        return;
    }
    qCDebug(lcDelivery).noquote() << QStringLiteral("Printer: ") + QString::number(job.copies) +
                                         QStringLiteral(" copies of ") + job.file +
                                         QStringLiteral(" handed to ") + now.queue;
    // True means that lp took the job, not that a sheet has come out.
    finish(true);
}

} // namespace Snapwell
