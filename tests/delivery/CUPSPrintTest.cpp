// Real printing through the system's CUPS scheduler, on a file-backed queue of the test's own with the
// project's small photo PPD. Skips when no scheduler answers, except on CI.

#include "DeliveryTestSupport.h"

#include "delivery/CUPSPrinter.h"
#include "delivery/SystemPrinter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <atomic>

using namespace DeliveryTest;
using namespace Qt::StringLiterals;
using Snapwell::CUPSPrinter;

namespace {

// LUMABO_TEST_DATA wins when it is set. Otherwise the path is taken from where this source was
// compiled, so the fallback needs the source tree still in place. Nothing checks that the file
// exists: a wrong folder shows up as a failing lpadmin in TestQueue.
QString testData(const QString& name) {
    const QString folder = qEnvironmentVariable("LUMABO_TEST_DATA");
    if (!folder.isEmpty()) {
        return QDir(folder).filePath(name);
    }
    return QFileInfo(QString::fromUtf8(__FILE__)).dir().filePath(u"../data/"_s + name);
}

// A queue whose printer is a PDF file in the test's folder. Removed again at the end.
class TestQueue {
public:
    // Reports trouble through the flags instead of asserting: an early return leaves `ready`
    // false, and NEEDS_QUEUE turns that into a message in the test itself.
    TestQueue() {
        const CommandRun scheduler = runCommand(u"/usr/bin/lpstat"_s, {u"-r"_s});
        // Goes by the words, not the exit status. "scheduler is not running" does not contain this
        // phrase, so a stopped scheduler is not mistaken for a running one.
        running = scheduler.output.contains(u"scheduler is running");
        if (!running || !out.isValid()) {
            return;
        }
        // The scheduler writes the job's output as its own user.
        QFile::setPermissions(out.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                              QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
        // The process id keeps test programs running side by side apart, the random number keeps
        // the queues of one process apart, as in "lumabo-test-4242-90210".
        name = u"lumabo-test-"_s + QString::number(QCoreApplication::applicationPid()) + u'-' +
               QString::number(QRandomGenerator::global()->bounded(1000000));
        const CommandRun added = runCommand(
            u"/usr/sbin/lpadmin"_s, {u"-p"_s, name, u"-E"_s, u"-v"_s, u"file://"_s + pdf(), u"-P"_s,
                                     testData(u"lumabo-photo.ppd"_s), u"-D"_s, u"Lumabo test queue"_s});
        ready = added.status == 0;
        problem = added.output;
    }
    ~TestQueue() {
        // Only a queue that was really added is removed. The members go after this body, so the
        // queue is deleted while its output folder still exists.
        if (ready) {
            runCommand(u"/usr/sbin/lpadmin"_s, {u"-x"_s, name});
        }
    }
    TestQueue(const TestQueue&) = delete;
    TestQueue& operator=(const TestQueue&) = delete;

    QString pdf() const { return out.filePath(u"job.pdf"_s); }
    // lpstat -o lists the jobs not yet completed, so no output means that nothing waits or prints.
    // A failing lpstat counts as not idle, which keeps a waiting test waiting rather than letting
    // it pass.
    bool idle() const {
        const CommandRun jobs = runCommand(u"/usr/bin/lpstat"_s, {u"-o"_s, name});
        return jobs.status == 0 && jobs.output.trimmed().isEmpty();
    }
    // The queue name goes last, after the options. The ASSERT leaves only this helper, so the
    // calling test records a failure but runs on.
    void admin(const QString& tool, const QStringList& arguments) const {
        ASSERT_EQ(runCommand(u"/usr/sbin/"_s + tool, arguments + QStringList{name}).status, 0)
            << tool.toStdString();
    }

    QTemporaryDir out;
    QString name;
    bool running = false;
    bool ready = false;
    // What lpadmin printed, kept for the message when the queue could not be added.
    QString problem;
};

// `running` is checked first: without a scheduler `ready` is false too, but `problem` is still
// empty and would explain nothing.
#define NEEDS_QUEUE(queue)                                                                                   \
    TEST_NEEDS((queue).running, std::string("no CUPS scheduler answers; start cupsd to run this test"));     \
    TEST_NEEDS((queue).ready,                                                                                \
               "cannot add a file-backed test queue (FileDevice Yes?): " + (queue).problem.toStdString())

// A 4x6 collage at 300 dpi, with something on it.
QImage collage() {
    // The two blocks leave an even border of 90 pixels: 90 + 1020 + 90 = 1200 across, and 90 + 760
    // + 100 + 760 + 90 = 1800 down.
    QImage image(1200, 1800, QImage::Format_RGB32);
    image.fill(QColor(250, 246, 236));
    QPainter painter(&image);
    painter.fillRect(90, 90, 1020, 760, QColor(200, 120, 80));
    painter.fillRect(90, 950, 1020, 760, QColor(60, 110, 170));
    return image;
}

} // namespace

TEST(CUPSPrint, PrintsACollageTwiceOnFourBySixAfterItsFileIsGone) {
    TestQueue queue;
    NEEDS_QUEUE(queue);
    TEST_NEEDS(QFileInfo::exists(u"/usr/bin/pdfinfo"_s), std::string("pdfinfo (poppler-utils) is missing"));

    QTemporaryDir work;
    const QString sheet = work.filePath(u"collage_print.jpg"_s);
    ASSERT_TRUE(collage().save(sheet, "JPEG", 90));
    CUPSPrinter printer;
    ASSERT_TRUE(printer.hasPrinter(queue.name));
    // Atomic because the completion arrives on another thread than the one waiting here.
    std::atomic<int> calls{0};
    std::atomic<bool> accepted{false};
    // The page size is in points, 72 to the inch: 288 x 432 is 4 x 6 inches.
    const Snapwell::PhotoPrinter::Options layout{{u"PageSize"_s, u"w288h432"_s},
                                                 {u"print-scaling"_s, u"fit"_s}};
    printer.print(sheet, layout, 2, queue.name, [&](bool ok) {
        // The result is stored before the count goes up, so whoever sees a count above zero also
        // sees the final result.
        accepted = ok;
        ++calls;
    });
    // The guest is done at once and the work folder is cleared.
    ASSERT_TRUE(QDir(work.path()).removeRecursively());

    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.load() > 0; }, kBound));
    EXPECT_TRUE(accepted.load());
    // Acceptance only means that the scheduler took the job. The page is complete when the queue
    // is empty and the file has content; either alone could be seen too early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.idle() && QFileInfo(queue.pdf()).size() > 0; }, kBound));

    const CommandRun info = runCommand(u"/usr/bin/pdfinfo"_s, {queue.pdf()});
    ASSERT_EQ(info.status, 0) << info.output.toStdString();
    const QStringList lines = info.output.split(u'\n');
    // Both copies land in the one output file, so two copies read as two pages.
    EXPECT_TRUE(lines.contains(u"Pages:           2"_s)) << info.output.toStdString();
    // Compared by its start only, since pdfinfo may add the paper's name after the measurements.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(u"Page size:       288 x 432 pts");
    })) << info.output.toStdString();
}

// The job waits in the queue (held there) while the guest taps "Done" and the work folder is emptied;
// once it is let go the paid-for print still comes out.
TEST(CUPSPrint, AJobWaitingInTheQueueStillPrintsAfterTheWorkFolderIsCleared) {
    TestQueue queue;
    NEEDS_QUEUE(queue);
    TEST_NEEDS(QFileInfo::exists(u"/usr/bin/pdfinfo"_s), std::string("pdfinfo (poppler-utils) is missing"));

    QTemporaryDir work;
    const QString sheet = work.filePath(u"collage_print.jpg"_s);
    ASSERT_TRUE(collage().save(sheet, "JPEG", 90));
    CUPSPrinter printer;
    std::atomic<int> calls{0};
    std::atomic<bool> accepted{false};
    // The indefinite hold keeps the job in the queue after lp has accepted it, so the folder can
    // be emptied at a moment when nothing has been printed for certain.
    printer.print(sheet, {{u"PageSize"_s, u"w288h432"_s}, {u"job-hold-until"_s, u"indefinite"_s}}, 1,
                  queue.name, [&](bool ok) {
                      accepted = ok;
                      ++calls;
                  });
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.load() > 0; }, kBound));
    EXPECT_TRUE(accepted.load());
    // Shows that the hold worked; without it the job could have printed before the folder went,
    // and the test would prove nothing.
    EXPECT_FALSE(queue.idle());
    ASSERT_TRUE(QDir(work.path()).removeRecursively());

    // A line of lpstat -o starts with the job's id, such as "lumabo-test-4242-90210-17", followed
    // by a space and the user. The queue is the test's own, so the first line is this job.
    const QString job = runCommand(u"/usr/bin/lpstat"_s, {u"-o"_s, queue.name}).output.section(u' ', 0, 0);
    ASSERT_EQ(runCommand(u"/usr/bin/lp"_s, {u"-i"_s, job, u"-H"_s, u"resume"_s}).status, 0)
        << job.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.idle() && QFileInfo(queue.pdf()).size() > 0; }, kBound));
    const CommandRun info = runCommand(u"/usr/bin/pdfinfo"_s, {queue.pdf()});
    ASSERT_EQ(info.status, 0) << info.output.toStdString();
    EXPECT_TRUE(info.output.split(u'\n').contains(u"Pages:           1"_s)) << info.output.toStdString();
}

// A print sent while the queue is paused (out of paper) would wait there unseen: it is not sent, and
// the guest hears that the printer is not ready.
TEST(CUPSPrint, APrintForAPausedQueueIsNotSent) {
    TestQueue queue;
    NEEDS_QUEUE(queue);
    queue.admin(u"cupsdisable"_s, {u"-r"_s, u"Out of paper"_s});
    QTemporaryDir work;
    const QString sheet = work.filePath(u"collage_print.jpg"_s);
    ASSERT_TRUE(collage().save(sheet, "JPEG", 90));
    CUPSPrinter printer;
    std::atomic<int> calls{0};
    // Starts as true so that the false expected below can only come from the completion.
    std::atomic<bool> accepted{true};
    printer.print(sheet, {{u"PageSize"_s, u"w288h432"_s}}, 1, queue.name, [&](bool ok) {
        accepted = ok;
        ++calls;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.load() > 0; }, kBound));
    EXPECT_FALSE(accepted.load());
    // A refusal alone is not enough: a job left behind in the paused queue would come out later,
    // once the queue is enabled again.
    EXPECT_TRUE(queue.idle());
    const Snapwell::PrinterStatus status = printer.status(queue.name);
    EXPECT_EQ(status.state, Snapwell::PrinterStatus::State::paused);
    EXPECT_EQ(status.reason, u"Out of paper"_s);
}

// Turned on, the delivery debug lines tell what each probe of the queue found.
TEST(CUPSPrint, DebugLinesTellEachProbe) {
    TestQueue queue;
    NEEDS_QUEUE(queue);
    CUPSPrinter printer;
    // Both must be in place before the first probe, or its line would be missed. They last until
    // the end of the test.
    const TestSupport::DebugLines on("lumabo.delivery");
    const TestSupport::LogCapture log;
    EXPECT_TRUE(printer.hasPrinter(queue.name));
    queue.admin(u"cupsdisable"_s, {u"-r"_s, u"Out of paper"_s});
    EXPECT_FALSE(printer.hasPrinter(queue.name));
    queue.admin(u"cupsenable"_s, {});
    // Two lines for the two hasPrinter calls above; the cupsdisable and cupsenable runs go past
    // the printer object and add none.
    const QStringList probes = log.linesStartingWith(u"Printer: probed"_s);
    ASSERT_EQ(probes.size(), 2) << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(probes[0], u"Printer: probed \""_s + queue.name + u"\": ready"_s);
    EXPECT_TRUE(probes[1].contains(u"Out of paper"_s)) << probes[1].toStdString();
}

// Pausing and refusing are separate states in CUPS: a disabled queue still takes jobs but does not
// print them, a rejecting one takes no new jobs. Each is undone before the next is set, so the
// reason read belongs to one state alone.
TEST(CUPSPrint, TheProbeFollowsAPausedAndARefusingQueue) {
    TestQueue queue;
    NEEDS_QUEUE(queue);
    CUPSPrinter printer;
    EXPECT_TRUE(printer.hasPrinter(queue.name));
    EXPECT_FALSE(printer.queueProblem());

    queue.admin(u"cupsdisable"_s, {u"-r"_s, u"Out of paper"_s});
    EXPECT_FALSE(printer.hasPrinter(queue.name));
    EXPECT_EQ(printer.queueProblem(), u"Out of paper"_s);
    queue.admin(u"cupsenable"_s, {});
    EXPECT_TRUE(printer.hasPrinter(queue.name));

    queue.admin(u"cupsreject"_s, {u"-r"_s, u"Door open"_s});
    EXPECT_FALSE(printer.hasPrinter(queue.name));
    EXPECT_EQ(printer.queueProblem(), u"Door open"_s);
    queue.admin(u"cupsaccept"_s, {});
    EXPECT_TRUE(printer.hasPrinter(queue.name));
    EXPECT_FALSE(printer.queueProblem());

    const QList<Snapwell::PrintQueue> queues = Snapwell::SystemPrinter::queues();
    const auto found = std::find_if(queues.begin(), queues.end(),
                                    [&](const Snapwell::PrintQueue& q) { return q.id == queue.name; });
    // Has to stop the test here, because the next line dereferences the iterator.
    ASSERT_NE(found, queues.end());
    // The shown name is the description given to lpadmin with -D, while the id stays the queue's
    // name.
    EXPECT_EQ(found->name, u"Lumabo test queue"_s);
    EXPECT_FALSE(printer.hasPrinter(queue.name + u"-gone"_s));
}
