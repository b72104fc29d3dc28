/*
 * Checks that a burst of state changes is gathered into few file writes on another thread, and
 * that a caller can wait for or force the write. An Owner holds the state and builds a writer
 * whose write step counts calls and can be made to fail; a test changes the state, calls schedule,
 * then asks through writeNow, flush or writePendingNow, or destroys the writer. Tests that ask
 * explicitly use a delay of one hour, so the delay cannot be what caused a write they see.
 */
#include "Platform/DeferredFileWriter.h"
#include "Platform/AtomicFile.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

using Platform::DeferredFileWriter;

namespace {

// Only keeps a broken run from waiting for good; no check depends on how fast a write is.
constexpr int kHangBoundMs = 60000;

// A missing file reads as empty, which the "nothing changed" case below relies on when it expects
// "".
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The owner's state, and what the writer's writes saw.
struct Owner {
    QTemporaryDir dir;
    int state = 0;
    // Atomic, like fail, because the write step uses them on another thread while the test reads
    // or sets them.
    std::atomic<int> writes{0};
    std::atomic<bool> fail{false};
    std::mutex threadsLock;
    QList<QThread*> threads;

    QString path() const { return dir.filePath(QStringLiteral("state.json")); }

    // The writer's callbacks hold a pointer to this owner, and its destructor may still write. The
    // owner must therefore outlive it: declare the owner first, so that the writer is destroyed
    // first.
    std::unique_ptr<DeferredFileWriter>
    make(std::chrono::milliseconds delay = std::chrono::milliseconds(50)) {
        auto writer = std::make_unique<DeferredFileWriter>(
            path(), QStringLiteral("test.writer"),
            [this] {
                // The inner function carries a copy of the state and touches nothing of the
                // owner's, so the bytes it makes cannot be affected by later changes.
                return [value = state] {
                    return QByteArray::number(value);
                };
            },
            delay);
        writer->setWrite([this](const QString& path, const QByteArray& bytes) -> std::optional<QString> {
            // Counted before the failure check, so a failed attempt counts as a write too.
            ++writes;
            {
                const std::lock_guard lock(threadsLock);
                threads.append(QThread::currentThread());
            }
            if (fail) {
                return QStringLiteral("No space left on device");
            }
            return Platform::writeFileAtomically(path, bytes);
        });
        return writer;
    }
};

// What a finished write answers when it succeeded; none when the wait ran out.
const std::optional<DeferredFileWriter::Result> kSucceeded{DeferredFileWriter::Result()};

// Calling result() straight away would block without limit if the write never ended. With the
// bound a hang comes back as nullopt, which equals neither success nor a write error.
std::optional<DeferredFileWriter::Result> result(QFuture<DeferredFileWriter::Result> future) {
    if (!eventually([&] { return future.isFinished(); }, kHangBoundMs)) {
        return std::nullopt;
    }
    return future.result();
}

} // namespace

TEST(DeferredFileWriter, ABurstOfChangesIsOneWriteOffTheCallingThread) {
    Owner owner;
    auto writer = owner.make();
    for (int i = 1; i <= 5000; ++i) {
        owner.state = i;
        writer->schedule();
    }
    EXPECT_EQ(owner.writes, 0) << "nothing is written while the owner works";
    ASSERT_TRUE(eventually([&] { return readAll(owner.path()) == "5000"; }, kHangBoundMs));
    // The file can hold its new contents before the writer has taken note that the write ended, so
    // being idle is waited for separately.
    ASSERT_TRUE(eventually([&] { return !writer->isBusy(); }, kHangBoundMs));
    EXPECT_EQ(owner.writes, 1);
    const std::lock_guard lock(owner.threadsLock);
    ASSERT_EQ(owner.threads.size(), 1);
    EXPECT_NE(owner.threads.first(), QThread::currentThread());
}

TEST(DeferredFileWriter, WriteNowAnswersOnceTheFileHoldsEveryChangeSoFar) {
    Owner owner;
    auto writer = owner.make(std::chrono::hours(1));
    // Nothing changed: answered at once, nothing written.
    EXPECT_EQ(result(writer->flush()), kSucceeded);
    EXPECT_EQ(owner.writes, 0);

    owner.state = 1;
    writer->schedule();
    const QFuture<DeferredFileWriter::Result> first = writer->writeNow();
    // Changed while that write may run: the next answer waits for a write that holds it too.
    owner.state = 2;
    writer->schedule();
    const QFuture<DeferredFileWriter::Result> second = writer->writeNow();
    EXPECT_EQ(result(first), kSucceeded);
    EXPECT_EQ(result(second), kSucceeded);
    EXPECT_EQ(readAll(owner.path()), "2");
    // One write is enough if the first had not yet taken its copy when the state became 2;
    // otherwise a second has to follow.
    EXPECT_LE(owner.writes, 2);
}

TEST(DeferredFileWriter, AFailedWriteIsToldAndTheStateCountsAsUnwritten) {
    Owner owner;
    auto writer = owner.make(std::chrono::hours(1));
    std::optional<QString> told;
    QObject::connect(writer.get(), &DeferredFileWriter::written,
                     [&told](const std::optional<QString>& error) { told = error; });
    owner.fail = true;
    owner.state = 7;
    writer->schedule();
    EXPECT_EQ(result(writer->writeNow()),
              DeferredFileWriter::Result(QStringLiteral("No space left on device")));
    EXPECT_EQ(told, QStringLiteral("No space left on device"));
    EXPECT_EQ(writer->lastError(), QStringLiteral("No space left on device"));
    EXPECT_FALSE(QFile::exists(owner.path()));
    // The failed state still waits to be written, so the writer does not count as idle.
    EXPECT_TRUE(writer->isBusy());

    // Nothing changed since, yet the next flush writes: the state never reached the disk.
    owner.fail = false;
    // flush writes only when something is unwritten, so a successful write here proves that the
    // failure left the state pending. Success also clears lastError.
    EXPECT_EQ(result(writer->flush()), kSucceeded);
    EXPECT_EQ(readAll(owner.path()), "7");
    EXPECT_FALSE(writer->lastError());
}

TEST(DeferredFileWriter, AGoingWriterWritesWhatIsStillPending) {
    Owner owner;
    auto writer = owner.make(std::chrono::hours(1));
    owner.state = 41;
    writer->schedule();
    const QFuture<DeferredFileWriter::Result> waiting = writer->writeNow();
    owner.state = 42;
    writer->schedule();
    // The write asked for above may hold only 41, and the delay for 42 is an hour away. The
    // destructor has to write 42 itself and leave no future unanswered.
    writer.reset();
    EXPECT_EQ(readAll(owner.path()), "42");
    EXPECT_TRUE(waiting.isFinished());
}

// Quitting writes what waits before anything may end the process, without the event loop running again.
TEST(DeferredFileWriter, WritingPendingNowLeavesEveryChangeOnDiskBeforeItReturns) {
    struct Case {
        const char* name;
        bool writeUnderWay;  // a write runs when asked, and the state changed again since
        bool changed;        // a change waits for its write
        QByteArray expected; // the file once asked
        int writes;          // writes at all
    };
    const Case cases[] = {
        {"nothing changed", false, false, "", 0},
        {"a change waits for its delay", false, true, "2", 1},
        {"a write runs and a later change waits", true, true, "2", 2},
        {"a write runs and holds every change", true, false, "1", 1},
    };
    for (const Case& c : cases) {
        Owner owner;
        auto writer = owner.make(std::chrono::hours(1));
        int told = 0;
        QObject::connect(writer.get(), &DeferredFileWriter::written, [&told] { ++told; });
        QFuture<DeferredFileWriter::Result> underWay;
        if (c.writeUnderWay) {
            owner.state = 1;
            // No schedule comes before this: writeNow writes even when no change was reported,
            // whereas flush with nothing changed answers without a write. That is why the last
            // case expects one write.
            underWay = writer->writeNow();
        }
        if (c.changed) {
            owner.state = 2;
            writer->schedule();
        }
        // Asked before the forced write, so each case has a future that must be finished once
        // writePendingNow returns.
        const QFuture<DeferredFileWriter::Result> waiting = writer->flush();

        // In the third case the write under way holds 1 and the change to 2 came later, so this
        // call has to see the first write through and do a second one before it returns.
        EXPECT_EQ(writer->writePendingNow(), DeferredFileWriter::Result()) << c.name;
        // Before the event loop runs again: on disk, and everyone waiting answered.
        EXPECT_EQ(readAll(owner.path()), c.expected) << c.name;
        EXPECT_EQ(owner.writes, c.writes) << c.name;
        EXPECT_FALSE(writer->isBusy()) << c.name;
        EXPECT_TRUE(waiting.isFinished()) << c.name;
        EXPECT_TRUE(!c.writeUnderWay || underWay.isFinished()) << c.name;
        EXPECT_EQ(told, c.writes) << c.name;

        // The answer the write under way posted is not told a second time.
        QCoreApplication::processEvents();
        EXPECT_EQ(told, c.writes) << c.name;
        EXPECT_EQ(owner.writes, c.writes) << c.name;
    }
}

TEST(DeferredFileWriter, WritingAllPendingNowTakesEveryWriterOfTheThread) {
    Owner first;
    Owner second;
    auto one = first.make(std::chrono::hours(1));
    auto other = second.make(std::chrono::hours(1));
    first.state = 3;
    one->schedule();
    second.state = 4;
    other->schedule();
    // The call is static and is given no writer, so it has to find both by itself. The files are
    // read straight afterwards, with no event loop in between.
    DeferredFileWriter::writeAllPendingNow();
    EXPECT_EQ(readAll(first.path()), "3");
    EXPECT_EQ(readAll(second.path()), "4");
}
