// The print back-end over stand-in `lp` and `lpstat` commands: the arguments a job becomes, what is
// refused before it becomes one, the probe's reading of the queue's state, time limits, and a job's
// own copy of the file.

#include "DeliveryTestSupport.h"

#include "delivery/CUPSPrinter.h"
#include "delivery/SystemPrinter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QTest>

#include <atomic>

using namespace DeliveryTest;
using Snapwell::CUPSPrinter;
using Snapwell::PrintQueue;
using Snapwell::PrintTools;

namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// An lpstat that answers from files of the test: "-d" prints "default.out" with status "default.rc",
// "-p NAME -a NAME" prints "state.out" with status "state.rc", and "-l -p -d" prints "list.out".
// Every call is written to "calls".
const QByteArray kLpstat = R"SH(
echo "$*" >> "$D/calls"
case "$1" in
  -d) cat "$D/default.out" 2>/dev/null; exit "$(cat "$D/default.rc" 2>/dev/null || echo 0)" ;;
  -p) cat "$D/state.out" 2>/dev/null; exit "$(cat "$D/state.rc" 2>/dev/null || echo 0)" ;;
  -l) cat "$D/list.out" 2>/dev/null; exit "$(cat "$D/list.rc" 2>/dev/null || echo 0)" ;;
esac
exit 9
)SH";

// An lp that writes its arguments (one a line, then "--") to "lp.args" and keeps a copy of the file
// it was given in "printed/". While the file "hold" exists the first job waits (marking "held").
const QByteArray kLp = R"SH(
if [ -e "$D/hold" ] && [ ! -e "$D/held" ]; then
  touch "$D/held"; i=0
  while [ -e "$D/hold" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done
fi
for a in "$@"; do printf '%s\n' "$a"; done >> "$D/lp.args"; echo "--" >> "$D/lp.args"
for last in "$@"; do :; done
n=$(ls "$D/printed" | wc -l)
cp "$last" "$D/printed/job-$n" || { echo "lp: Error - unable to access \"$last\""; exit 1; }
echo "request id is Photo-$n (1 file(s))"
)SH";

// The answer for a queue that is ready in both respects: the first line says that it prints, the
// second that it takes jobs.
const QByteArray kEnabled = "printer Photo is idle.  enabled since Mon 01 Jun 2026 10:00:00\n"
                            "Photo accepting requests since Mon 01 Jun 2026 10:00:00\n";
// Two queues that differ where the list reader could slip: Photo has a description, Office has an
// empty one, and the default is named only in the last line, apart from its own entry.
const QByteArray kListed = "printer Photo is idle.  enabled since Mon 01 Jun 2026 10:00:00\n"
                           "\tForm mounted:\n\tDescription: Photo printer\n\tAlerts: none\n"
                           "printer Office is idle.  enabled since Mon 01 Jun 2026 10:00:00\n"
                           "\tDescription: \n"
                           "system default destination: Office\n";

// Written by the completion on another thread and read by the test, hence the atomics.
// `onCallerThread` starts as true, so only a completion that really ran elsewhere clears it.
struct Outcome {
    std::atomic<int> calls{0};
    std::atomic<bool> ok{false};
    std::atomic<bool> onCallerThread{true};
};

// The scripts read their answer files anew on every call, so set() changes what a printer sees
// next without building a new one. Each Tools has a folder of its own, which keeps calls and
// prints of one case out of the next.
class Tools {
public:
    Tools() {
        // Needed before the first lp run, which counts the files in this folder to number its copy
        // and then writes there.
        QDir(dir.path()).mkpath(QStringLiteral("printed"));
        tools.lp = writeScript(dir.path(), QStringLiteral("lp"), kLp);
        tools.lpstat = writeScript(dir.path(), QStringLiteral("lpstat"), kLpstat);
        set(QStringLiteral("list.out"), kListed);
        // A ready default queue, unless a test says otherwise.
        set(QStringLiteral("default.out"), "system default destination: Photo\n");
        set(QStringLiteral("state.out"), kEnabled);
    }

    void set(const QString& name, const QByteArray& text) { writeFile(dir.filePath(name), text); }
    QStringList calls() const {
        return QString::fromUtf8(readFile(dir.filePath(QStringLiteral("calls"))))
            .split(u'\n', Qt::SkipEmptyParts);
    }
    // The argument lists `lp` was run with, in order.
    QList<QStringList> lpRuns() const {
        // Starts with one open list; each "--" closes it and opens another, and the last, still
        // open one is dropped. "-n", "1", "p.jpg", "--" gives [[-n, 1, p.jpg], []] and so one run;
        // when lp never ran, [[]] becomes no runs.
        QList<QStringList> runs{{}};
        for (const QString& line :
             QString::fromUtf8(readFile(dir.filePath(QStringLiteral("lp.args")))).split(u'\n')) {
            if (line == u"--") {
                runs.append(QStringList());
            } else if (!line.isEmpty()) {
                // Blank lines are skipped, so an empty argument would not show up here, and one
                // holding a line break would show up as two.
                runs.last().append(line);
            }
        }
        runs.removeLast();
        return runs;
    }
    // Copies are numbered from 0 in the order lp made them. A run that never got as far as copying
    // takes no number.
    QByteArray printed(int index) const {
        return readFile(dir.filePath(QStringLiteral("printed/job-") + QString::number(index)));
    }
    // Writing the same name again replaces the content, which a test uses to show that an earlier
    // job no longer depends on the file.
    QString photo(const QString& name, const QByteArray& bytes) const {
        const QString path = dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }

    QTemporaryDir dir;
    PrintTools tools;
};

// The completion holds `outcome` by reference, so the outcome must outlive the job: call
// finished() on it before it goes out of scope.
void print(CUPSPrinter& printer, const QString& file, const CUPSPrinter::Options& options, qint64 copies,
           const std::optional<QString>& name, Outcome& outcome) {
    QThread* caller = QThread::currentThread();
    printer.print(file, options, copies, name, [&outcome, caller](bool ok) {
        outcome.ok = ok;
        outcome.onCallerThread = QThread::currentThread() == caller;
        // Counted last, since finished() waits for the count and the test reads the other two
        // fields right after.
        ++outcome.calls;
    });
}

// Keeps handling events while it waits, and gives false once kBound has passed. An outcome that
// has already completed returns at once, so every job needs a fresh one.
bool finished(const Outcome& outcome) {
    return QTest::qWaitFor([&] { return outcome.calls.load() > 0; }, kBound);
}

} // namespace

TEST(CUPSPrinter, BuildsTheLpArgumentsInOrder) {
    struct Case {
        const char* name;
        qint64 copies;
        std::optional<QString> printer;
        CUPSPrinter::Options options;
        QStringList expected;
    };
    // The spaces are deliberate: the path has to stay one argument and come last, after all
    // options.
    const QString file = u"/tmp/a folder/collage print.jpg"_s;
    // Copies are held to 1 to 99: 0 and -4 become 1, 250 becomes 99. Without a printer there is no
    // -d at all, which leaves the choice of the default queue to lp.
    const Case cases[] = {
        {"two on a named queue",
         2,
         u"Photo"_s,
         {{u"media"_s, u"4x6"_s}},
         {u"-n"_s, u"2"_s, u"-d"_s, u"Photo"_s, u"-o"_s, u"media=4x6"_s, file}},
        {"no copies become one", 0, std::nullopt, {}, {u"-n"_s, u"1"_s, file}},
        {"negative copies become one", -4, std::nullopt, {}, {u"-n"_s, u"1"_s, file}},
        {"copies are bounded", 250, std::nullopt, {}, {u"-n"_s, u"99"_s, file}},
        {"one argument per option",
         1,
         std::nullopt,
         {{u"PageSize"_s, u"w288h432"_s}, {u"print-scaling"_s, u"fit"_s}},
         {u"-n"_s, u"1"_s, u"-o"_s, u"PageSize=w288h432"_s, u"-o"_s, u"print-scaling=fit"_s, file}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CUPSPrinter::lpArguments(c.copies, c.printer, c.options, file), c.expected) << c.name;
    }
}

TEST(CUPSPrinter, RefusesOptionsAndQueueNamesThatCouldBecomeOtherArguments) {
    // Hyphens, underscores and commas inside a value are ordinary in option values and must pass;
    // only a hyphen at the start could read as an option.
    const CUPSPrinter::Options good{{u"PageSize"_s, u"w288h432-div2"_s},
                                    {u"media"_s, u"na_index-4x6_4x6in"_s},
                                    {u"print-scaling"_s, u"fit"_s},
                                    {u"page-ranges"_s, u"1,2"_s},
                                    {u"ColorModel"_s, u"RGB"_s}};
    EXPECT_FALSE(CUPSPrinter::refusedOption(good));
    // One option per entry, so the failure message can name it from begin(). They cover spaces and
    // line breaks that would start another option, shell characters, quotes, a leading hyphen,
    // empty names and values, "=" in a name, an overlong value and a letter outside ASCII.
    const CUPSPrinter::Options bad[] = {
        {{u"media"_s, u"4x6 sides=two-sided"_s}},
        {{u"media"_s, u"4x6;rm -rf ~"_s}},
        {{u"media"_s, u"$(reboot)"_s}},
        {{u"media"_s, u"4x6\nPageSize=A4"_s}},
        {{u"media"_s, u"-d"_s}},
        {{u"-d"_s, u"Office"_s}},
        {{u"media"_s, u""_s}},
        {{u""_s, u"4x6"_s}},
        {{u"a=b"_s, u"c"_s}},
        {{u"media"_s, u"\"4x6\""_s}},
        {{u"media"_s, u"4x6\\"_s}},
        {{u"media"_s, QString(200, u'a')}},
        {{u"media"_s, u"`id`"_s}},
        {{u"mé"_s, u"x"_s}},
    };
    for (const CUPSPrinter::Options& options : bad) {
        EXPECT_TRUE(CUPSPrinter::refusedOption(options))
            << options.begin()->first.toStdString() << "=" << options.begin()->second.toStdString();
    }
    for (const QString& name :
         {u"Photo"_s, u"DNP_DS620"_s, u"EPSON_XP-8700_Series"_s, u"printer@host.local"_s, u"a.b+c"_s}) {
        EXPECT_TRUE(CUPSPrinter::isQueueName(name)) << name.toStdString();
    }
    // Position counts as well as the character: "a.b+c" above is a queue name, ".hidden" is not,
    // and a hyphen is refused only at the start. The default QString stands for no name given.
    for (const QString& name : {QString(), u"-d"_s, u"Photo Printer"_s, u"Photo;ls"_s, u"a/b"_s, u"$(id)"_s,
                                u"x\ny"_s, u".hidden"_s}) {
        EXPECT_FALSE(CUPSPrinter::isQueueName(name)) << name.toStdString();
    }
}

TEST(CUPSPrinter, RunReportsStatusOutputStartFailuresAndTimeLimits) {
    QTemporaryDir dir;
    // Writes to both streams and fails, to show that one output holds both and that the command's
    // own exit status is passed on.
    const QString both = writeScript(dir.path(), QStringLiteral("both"), "echo out; echo err >&2; exit 3");
    const CUPSPrinter::Run run = CUPSPrinter::run(both, {}, 10s);
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(run.output.contains(u"out") && run.output.contains(u"err"));

    // printf repeats its format for each argument, so the bars show where one ends. "$(id)" and
    // ";" coming back unchanged prove that no shell reads the arguments.
    const QString spaced = writeScript(dir.path(), QStringLiteral("args"), "printf '%s|' \"$@\"");
    EXPECT_EQ(
        CUPSPrinter::run(spaced, {QStringLiteral("a b"), QStringLiteral("$(id)"), QStringLiteral(";")}, 10s)
            .output,
        QStringLiteral("a b|$(id)|;|"));

    // A command that cannot be started has no exit status; -1 stands for that, and the output
    // carries the reason instead.
    const CUPSPrinter::Run missing = CUPSPrinter::run(dir.filePath(QStringLiteral("nothing")), {}, 10s);
    EXPECT_EQ(missing.status, -1);
    EXPECT_FALSE(missing.output.isEmpty());

    // The bytes 0xFF 0xFE are not valid UTF-8. The whole output is then given as empty, even
    // though "abc" after them would be readable.
    const QString binary = writeScript(dir.path(), QStringLiteral("binary"), "printf '\\377\\376abc'");
    EXPECT_EQ(CUPSPrinter::run(binary, {}, 10s).output, QString());

    // Writes 300000 characters, of which 65536 are kept. The command still has to be able to
    // finish, although it writes far more than is stored.
    const QString chatty =
        writeScript(dir.path(), QStringLiteral("chatty"), "head -c 300000 /dev/zero | tr '\\0' x");
    EXPECT_EQ(CUPSPrinter::run(chatty, {}, 10s).output.size(), 64 * 1024);

    // A print system that hangs cannot hold the caller.
    const QString hung = writeScript(dir.path(), QStringLiteral("hung"), "exec sleep 120");
    // The script uses exec, so the process stopped at the limit is the sleep itself and no child
    // stays behind holding the output open.
    const CUPSPrinter::Run stopped = CUPSPrinter::run(hung, {}, 200ms);
    // The same status as for a command that never started; only the text tells the two apart.
    EXPECT_EQ(stopped.status, -1);
    EXPECT_TRUE(stopped.output.contains(u"did not finish")) << stopped.output.toStdString();
}

TEST(CUPSPrinter, ProbeReadsTheQueueStateAndKeepsTheReason) {
    struct Case {
        const char* name;
        std::optional<QString> queue;
        // Only read when `queue` is empty: the printer then asks for the default first and for
        // that queue's state second. Cases with a named queue leave it blank.
        QByteArray defaultOut;
        int defaultStatus;
        QByteArray stateOut;
        int stateStatus;
        bool present;
        std::optional<QString> problem;
    };
    const Case cases[] = {
        {"default queue ready",
         std::nullopt,
         "system default destination: Photo\n",
         0,
         kEnabled,
         0,
         true,
         {}},
        {"default instance prints on its queue",
         std::nullopt,
         "system default destination: Photo/borderless\n",
         0,
         kEnabled,
         0,
         true,
         {}},
        {"no default queue", std::nullopt, "no system default destination\n", 0, kEnabled, 0, false,
         u"No default printer is set."_s},
        // lpstat's own complaint holds ": " too; the exit status says it failed.
        {"scheduler down", std::nullopt, "lpstat: Scheduler is not running.\n", 1, kEnabled, 0, false,
         u"lpstat: Scheduler is not running."_s},
        {"named queue ready", u"Photo"_s, "", 0, kEnabled, 0, true, {}},
        {"paused for paper", u"Photo"_s, "", 0,
         "printer Photo disabled since Mon 01 Jun 2026 10:00:00 -\n\tOut of paper\n"
         "Photo accepting requests since Mon 01 Jun 2026 10:00:00\n",
         0, false, u"Out of paper"_s},
        {"paused without a word", u"Photo"_s, "", 0,
         "printer Photo disabled since Mon 01 Jun 2026 10:00:00 -\n"
         "Photo accepting requests since Mon 01 Jun 2026 10:00:00\n",
         0, false, u"The print queue Photo is paused."_s},
        {"refusing jobs", u"Photo"_s, "", 0,
         "printer Photo is idle.  enabled since Mon 01 Jun 2026 10:00:00\n"
         "Photo not accepting requests since Mon 01 Jun 2026 10:00:00 -\n\tDoor open\n",
         0, false, u"Door open"_s},
        {"unknown queue", u"Photo"_s, "", 0, "lpstat: Invalid destination name in list \"Photo\".\n", 1,
         false, u"lpstat: Invalid destination name in list \"Photo\"."_s},
        {"answer about another queue", u"Photo"_s, "", 0, "printer Photo2 is idle.  enabled since x\n", 0,
         false, u"The print system gave no state for Photo."_s},
    };
    // A new printer for each case, because the problem is remembered between probes and one case's
    // reason could otherwise hide a missing one in the next.
    for (const Case& c : cases) {
        Tools t;
        t.set(QStringLiteral("default.out"), c.defaultOut);
        t.set(QStringLiteral("default.rc"), QByteArray::number(c.defaultStatus));
        t.set(QStringLiteral("state.out"), c.stateOut);
        t.set(QStringLiteral("state.rc"), QByteArray::number(c.stateStatus));
        CUPSPrinter printer(t.tools);
        // Comes before queueProblem(), which only tells what this last probe found.
        EXPECT_EQ(printer.hasPrinter(c.queue), c.present) << c.name;
        EXPECT_EQ(printer.queueProblem(), c.problem) << c.name;
    }
}

TEST(CUPSPrinter, StatusNamesTheQueuesStateAndTheReason) {
    using State = Snapwell::PrinterStatus::State;
    struct Case {
        const char* name;
        std::optional<QString> queue;
        QByteArray stateOut;
        int stateStatus;
        Snapwell::PrinterStatus status;
        QString text;
    };
    // A pause without a reason leaves the reason empty here and the text is plain "Paused"; the
    // fallback sentence "The print queue Photo is paused." belongs to queueProblem(). For a
    // missing queue the reason is filled in but left out of the text, which stays "Not found".
    const Case cases[] = {
        {"ready default", std::nullopt, kEnabled, 0, {State::ready, u"Photo"_s, {}}, u"Ready"_s},
        {"paused for paper",
         u"Photo"_s,
         "printer Photo disabled since Mon 01 Jun 2026 10:00:00 -\n\tOut of paper\n"
         "Photo accepting requests since Mon 01 Jun 2026 10:00:00\n",
         0,
         {State::paused, u"Photo"_s, u"Out of paper"_s},
         u"Paused · Out of paper"_s},
        {"paused without a word",
         u"Photo"_s,
         "printer Photo disabled since Mon 01 Jun 2026 10:00:00 -\n",
         0,
         {State::paused, u"Photo"_s, {}},
         u"Paused"_s},
        {"refusing jobs",
         u"Photo"_s,
         "printer Photo is idle.  enabled since x\nPhoto not accepting requests since x -\n\tDoor open\n",
         0,
         {State::rejecting, u"Photo"_s, u"Door open"_s},
         u"Not accepting jobs · Door open"_s},
        {"unknown queue",
         u"Photo"_s,
         "lpstat: Invalid destination name in list \"Photo\".\n",
         1,
         {State::missing, u"Photo"_s, u"lpstat: Invalid destination name in list \"Photo\"."_s},
         u"Not found"_s},
    };
    for (const Case& c : cases) {
        Tools t;
        t.set(QStringLiteral("state.out"), c.stateOut);
        t.set(QStringLiteral("state.rc"), QByteArray::number(c.stateStatus));
        CUPSPrinter printer(t.tools);
        const Snapwell::PrinterStatus status = printer.status(c.queue);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(status.text(), c.text) << c.name;
        // The yes or no answer has to agree with the full status, since both read the same queue.
        EXPECT_EQ(printer.hasPrinter(c.queue), c.status.isReady()) << c.name;
    }
}

// A queue paused after the last probe took the job, which then waited there while the guest was told
// it was printing.
TEST(CUPSPrinter, AJobForAQueueThatIsNotReadyIsNotSent) {
    struct Case {
        const char* name;
        std::optional<QString> queue;
        QByteArray defaultOut;
        QByteArray stateOut;
        QString logged;
    };
    // The queue is named in the log even when it was found as the default. Only when there is no
    // default is there no name to give, and the line says "the printer" instead.
    const Case cases[] = {
        {"paused for paper", u"Photo"_s, "system default destination: Photo\n",
         "printer Photo disabled since x -\n\tOut of paper\nPhoto accepting requests since x\n",
         u"Printer: Photo isn't ready (Paused · Out of paper); the job was not sent"_s},
        {"default queue refusing jobs", std::nullopt, "system default destination: Photo\n",
         "printer Photo is idle.  enabled since x\nPhoto not accepting requests since x -\n\tDoor open\n",
         u"Printer: Photo isn't ready (Not accepting jobs · Door open); the job was not sent"_s},
        {"no default queue", std::nullopt, "no system default destination\n", kEnabled,
         u"Printer: the printer isn't ready (Not found); the job was not sent"_s},
    };
    for (const Case& c : cases) {
        Tools t;
        t.set(QStringLiteral("default.out"), c.defaultOut);
        t.set(QStringLiteral("state.out"), c.stateOut);
        CUPSPrinter printer(t.tools);
        // Opened before the job is handed in, so the refusal cannot be logged before anyone
        // listens.
        LogCapture log;
        Outcome refused;
        print(printer, t.photo(QStringLiteral("p.jpg"), "JPEG"), {}, 1, c.queue, refused);
        ASSERT_TRUE(finished(refused)) << c.name;
        EXPECT_FALSE(refused.ok.load()) << c.name;
        // The completion alone cannot show this: a false result could also come from an lp that
        // ran and failed.
        EXPECT_TRUE(t.lpRuns().isEmpty()) << c.name;
        EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.lines().join(u'\n').toStdString();

        // Once the queue runs again, the next job goes.
        t.set(QStringLiteral("default.out"), "system default destination: Photo\n");
        // The same printer object goes on, which shows that a refusal is not remembered and the
        // state is asked again for each job.
        t.set(QStringLiteral("state.out"), kEnabled);
        Outcome sent;
        print(printer, t.photo(QStringLiteral("q.jpg"), "JPEG"), {}, 1, c.queue, sent);
        ASSERT_TRUE(finished(sent)) << c.name;
        EXPECT_TRUE(sent.ok.load()) << c.name;
        // Exactly one run: the refused job was dropped, not kept back and sent along with this
        // one.
        EXPECT_EQ(t.lpRuns().size(), 1) << c.name;
    }
}

TEST(CUPSPrinter, ProbeAsksAboutTheQueueByItsOwnArgumentsAndRecoversWithIt) {
    Tools t;
    t.set(QStringLiteral("state.out"), "printer Photo disabled since x -\n\tOut of paper\n");
    CUPSPrinter printer(t.tools);
    LogCapture log;
    EXPECT_FALSE(printer.hasPrinter(QStringLiteral("Photo")));
    // Asked again with nothing changed: this probe runs the command but must add no second log
    // line.
    EXPECT_FALSE(printer.hasPrinter(QStringLiteral("Photo")));
    t.set(QStringLiteral("state.out"), kEnabled);
    EXPECT_TRUE(printer.hasPrinter(QStringLiteral("Photo")));
    EXPECT_FALSE(printer.queueProblem());
    // One command asks for both the printer's state and whether it accepts jobs, and every probe
    // runs it again instead of reusing an earlier answer.
    EXPECT_EQ(t.calls(), QStringList(3, QStringLiteral("-p Photo -a Photo")));
    // Said once when it stops and once when it comes back.
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("Printer: Photo not ready: Out of paper"),
                                        QStringLiteral("Printer: Photo ready")}));

    // A name that is no queue name never reaches the command.
    EXPECT_FALSE(printer.hasPrinter(QStringLiteral("-d")));
    EXPECT_FALSE(printer.hasPrinter(QStringLiteral("Photo;reboot")));
    // Still the three calls from before, so both names were turned down without running lpstat.
    EXPECT_EQ(t.calls().size(), 3);
}

TEST(CUPSPrinter, ProbeOfAHungPrintSystemAnswersNotReady) {
    Tools t;
    t.tools.lpstat = writeScript(t.dir.path(), QStringLiteral("lpstat-hung"), "exec sleep 120");
    // Keeps the test short: each probe below waits for the whole limit, as the script would sleep
    // for two minutes.
    t.tools.statusTimeout = 200ms;
    CUPSPrinter printer(t.tools);
    EXPECT_FALSE(printer.hasPrinter(QStringLiteral("Photo")));
    // Without a name it is already the question for the default queue that hangs, so this takes
    // another path than the named probe above.
    EXPECT_FALSE(printer.hasPrinter(std::nullopt));
    EXPECT_TRUE(printer.queueProblem());
}

TEST(CUPSPrinter, PrintsFromItsOwnCopyAndRemovesItOnceTheJobIsTaken) {
    Tools t;
    CUPSPrinter printer(t.tools);
    // The space in the name must survive the way from the source path to the argument list.
    const QString photo = t.photo(QStringLiteral("work/collage print.jpg"), "JPEG-1");
    Outcome outcome;
    print(printer, photo, {{u"PageSize"_s, u"w288h432"_s}}, 2, QStringLiteral("Photo"), outcome);
    ASSERT_TRUE(finished(outcome));
    EXPECT_TRUE(outcome.ok.load());
    EXPECT_FALSE(outcome.onCallerThread.load());

    const QList<QStringList> runs = t.lpRuns();
    ASSERT_EQ(runs.size(), 1);
    const QStringList& arguments = runs.first();
    // Six arguments ahead of the file, which is last. Checked with an ASSERT because the lines
    // below index into the list.
    ASSERT_EQ(arguments.size(), 7);
    EXPECT_EQ(arguments.mid(0, 6),
              (QStringList{u"-n"_s, u"2"_s, u"-d"_s, u"Photo"_s, u"-o"_s, u"PageSize=w288h432"_s}));
    // The path lp was given has to be the printer's own copy: absolute, so that it does not depend
    // on a working folder, and with the ending of the source kept.
    const QString own = arguments.last();
    EXPECT_NE(own, photo);
    EXPECT_TRUE(own.startsWith(u'/'));
    EXPECT_TRUE(own.endsWith(u".jpg"));
    EXPECT_EQ(t.printed(0), QByteArray("JPEG-1"));
    // Looked at right after the completion, so the copy must be gone before the completion is
    // called, not some time later.
    EXPECT_FALSE(QFileInfo::exists(own));
    // Only the copy is removed; the source still belongs to the caller.
    EXPECT_TRUE(QFileInfo::exists(photo));
}

// The guest taps "Done" while earlier jobs still wait: the work folder is emptied, yet every job that
// was handed in prints what it was given.
TEST(CUPSPrinter, JobsWaitingInTheQueueSurviveTheWorkFolderBeingCleared) {
    Tools t;
    CUPSPrinter printer(t.tools);
    // Set before the first job, so that its lp is sure to wait before it reads the file.
    t.set(QStringLiteral("hold"), "");
    const QString first = t.photo(QStringLiteral("work/collage_print.jpg"), "FIRST");
    Outcome one;
    print(printer, first, {}, 1, std::nullopt, one);
    // Waits until the first lp is really running. The second job is then bound to queue up behind
    // it, and the file changes below happen with both unfinished.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFileInfo::exists(t.dir.filePath(QStringLiteral("held"))); }, kBound));

    // Reuses the path of the first job on purpose: if that job still read from the source it would
    // print SECOND.
    const QString second = t.photo(QStringLiteral("work/collage_print.jpg"), "SECOND");
    Outcome two;
    print(printer, second, {}, 1, std::nullopt, two);
    // Comes directly after print() returns, with the second lp not yet started, so the copy must
    // already have been taken inside print().
    ASSERT_TRUE(QDir(t.dir.filePath(QStringLiteral("work"))).removeRecursively());
    // Lets the first lp go on. Left in place, the file would hold it for 1200 waits of 0.05
    // seconds, about a minute.
    QFile::remove(t.dir.filePath(QStringLiteral("hold")));

    ASSERT_TRUE(finished(one));
    ASSERT_TRUE(finished(two));
    EXPECT_TRUE(one.ok.load());
    EXPECT_TRUE(two.ok.load());
    // Jobs run one at a time in the order they were handed in, so the numbers of the copies follow
    // that order.
    EXPECT_EQ(t.printed(0), QByteArray("FIRST"));
    EXPECT_EQ(t.printed(1), QByteArray("SECOND"));
}

TEST(CUPSPrinter, FailedAndRefusedJobsCompleteFalseOnceWithAReason) {
    struct Case {
        const char* name;
        QByteArray lp; // empty: the recording stand-in
        CUPSPrinter::Options options;
        std::optional<QString> queue;
        bool sourceExists;
        // Only a part of the line has to match. "cannot take " ends early because the path after
        // it differs in each run.
        QString logged;
        // False where the job must be turned down before lp is started. The failing lp does run
        // but records nothing, so its case only skips the check.
        bool lpRuns;
    };
    const Case cases[] = {
        {"lp fails",
         "echo 'lp: The printer or class does not exist.'; exit 1",
         {},
         std::nullopt,
         true,
         u"Printer: lp failed (1): lp: The printer or class does not exist."_s,
         true},
        {"option with a space",
         "",
         {{u"media"_s, u"4x6 job-hold-until=indefinite"_s}},
         std::nullopt,
         true,
         u"Printer: refused print option \"media\" = \"4x6 job-hold-until=indefinite\""_s,
         false},
        {"unknown queue",
         "",
         {},
         QStringLiteral("Elsewhere"),
         true,
         u"Printer: no print queue named \"Elsewhere\""_s,
         false},
        {"queue name that is an option",
         "",
         {},
         QStringLiteral("-oraw"),
         true,
         u"Printer: no print queue named \"-oraw\""_s,
         false},
        {"missing file", "", {}, std::nullopt, false, u"Printer: cannot take "_s, false},
    };
    for (const Case& c : cases) {
        Tools t;
        if (!c.lp.isEmpty()) {
            t.tools.lp = writeScript(t.dir.path(), QStringLiteral("lp-failing"), c.lp);
        }
        CUPSPrinter printer(t.tools);
        // For the missing file only the path is made up and nothing is written, so the copy fails
        // before there is a job.
        const QString photo =
            c.sourceExists ? t.photo(QStringLiteral("p.jpg"), "JPEG") : t.dir.filePath(u"gone.jpg"_s);
        LogCapture log;
        Outcome outcome;
        print(printer, photo, c.options, 1, c.queue, outcome);
        ASSERT_TRUE(finished(outcome)) << c.name;
        // Leaves time for a second completion to arrive, which the count below would show;
        // finished() returns at the first.
        QTest::qWait(20);
        EXPECT_EQ(outcome.calls.load(), 1) << c.name;
        EXPECT_FALSE(outcome.ok.load()) << c.name;
        EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.lines().join(u'\n').toStdString();
        if (!c.lpRuns) {
            EXPECT_TRUE(t.lpRuns().isEmpty()) << c.name;
        }
    }
}

TEST(CUPSPrinter, AHungLpEndsItsJobAndTheNextOneRuns) {
    Tools t;
    // The path is saved before it is replaced, because the new script hands over to the recording
    // one.
    const QString recording = t.tools.lp;
    // The first call leaves a marker and hangs, and each later call finds the marker and passes
    // its arguments on unchanged. That way one command serves both the hanging and the healthy
    // job.
    t.tools.lp =
        writeScript(t.dir.path(), QStringLiteral("lp-hung"),
                    "if [ ! -e \"$D/hung-once\" ]; then touch \"$D/hung-once\"; exec sleep 120; fi\nexec \"" +
                        recording.toUtf8() + "\" \"$@\"");
    // Long enough for the second, healthy lp to finish on a busy machine: the limit applies to every
    // job alike.
    t.tools.submitTimeout = 5s;
    CUPSPrinter printer(t.tools);
    Outcome one;
    Outcome two;
    // Both are handed in before either has ended, so the second has to wait until the first is
    // stopped at its limit.
    print(printer, t.photo(QStringLiteral("a.jpg"), "A"), {}, 1, std::nullopt, one);
    print(printer, t.photo(QStringLiteral("b.jpg"), "B"), {}, 1, std::nullopt, two);
    ASSERT_TRUE(finished(one));
    ASSERT_TRUE(finished(two));
    EXPECT_FALSE(one.ok.load());
    EXPECT_TRUE(two.ok.load());
    // Number 0 is B: the hung run never reached the recording script, so A left no copy.
    EXPECT_EQ(t.printed(0), QByteArray("B"));
}

TEST(SystemPrinter, ListsTheQueuesWithTheirDescriptionsAndTheDefault) {
    Tools t;
    const QList<PrintQueue> queues = Snapwell::SystemPrinter::queues(t.tools);
    // The third value marks the default, taken from the closing line of the list. Office has an
    // empty description and stays in the list with an empty name; the order is the one lpstat
    // printed.
    EXPECT_EQ(queues, (QList<PrintQueue>{{QStringLiteral("Photo"), QStringLiteral("Photo printer"), false},
                                         {QStringLiteral("Office"), QString(), true}}));
    EXPECT_EQ(t.calls(), QStringList{QStringLiteral("-l -p -d")});

    // Without queues lpstat complains and exits with 1. That has to give an empty list, not an
    // entry made from the words of the complaint.
    t.set(QStringLiteral("list.out"), "lpstat: No destinations added.\n");
    t.set(QStringLiteral("list.rc"), "1");
    EXPECT_TRUE(Snapwell::SystemPrinter::queues(t.tools).isEmpty());
}
