// The data folder's lock, taken in this process on folders of the test's own.

#include "shell/BoothLock.h"

#include "support/FileTraps.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

using Snapwell::BoothLock;

namespace {

// True only if every byte was accepted. An existing file is emptied first, so nothing of its old
// contents remains behind shorter ones.
bool put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An unreadable file and an empty one both give an empty array, so a check against expected text
// fails for either.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The exact contents expected of a lock that is held: the process number in decimal and a newline.
QByteArray ownPid() {
    return QByteArray::number(qint64(::getpid())) + '\n';
}

} // namespace

// Each case leaves something at the lock's path that no living booth holds, and the lock must
// still be taken. What counts is whether somebody holds it, not what the file says.
TEST(BoothLock, ALockWhoseHolderIsGoneIsFreeWhateverTheFileHolds) {
    struct Case {
        const char* what;
        // Puts the left-over lock in place, given the lock's path and a file outside the data folder.
        std::function<bool(const QString& lock, const QString& outside)> leave;
    };
    const Case cases[] = {
        {"no file",
         [](const QString&, const QString&) {
             return true;
         }},
        {"an empty file",
         [](const QString& lock, const QString&) {
             return put(lock, {});
         }},
        {"garbage",
         [](const QString& lock, const QString&) {
             return put(lock, "\xff\x01 not a pid\n\n");
         }},
        // A number that names a running process which holds no lock (init): the number proves nothing.
        {"a running process's number",
         [](const QString& lock, const QString&) {
             return put(lock, "1\n");
         }},
        {"a link to a file elsewhere",
         [](const QString& lock, const QString& outside) {
             return QFile::link(outside, lock);
         }},
        {"a link to nowhere",
         [](const QString& lock, const QString& outside) {
             return QFile::link(outside + QStringLiteral(".missing"), lock);
         }},
        {"a FIFO",
         [](const QString& lock, const QString&) {
             return FileTraps::makeFifo(lock);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        // The data folder sits one level down, so the outside file can lie beside it and show
        // whether a write escaped through a link.
        const QString data = root.filePath(QStringLiteral("booth-data"));
        const QString outside = root.filePath(QStringLiteral("elsewhere.txt"));
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(put(outside, "not the booth's"));
        // Made before the leftover, because only the lock knows its own path; nothing is acquired
        // until later.
        BoothLock lock(data);
        ASSERT_TRUE(c.leave(lock.path(), outside));

        // Starts out as a refusal, so the test cannot pass if acquire was not run.
        std::optional<QString> refusal = QStringLiteral("not run");
        // Opening a FIFO can block until its other end is opened, so the call is made through a
        // helper that reports whether it finished.
        ASSERT_TRUE(FileTraps::finishes([&] { refusal = lock.acquire(); }, {lock.path()}));
        EXPECT_FALSE(refusal) << refusal->toStdString();
        // The lock is a file of the booth's own, naming this process; nothing was written through a link.
        const QFileInfo taken(lock.path());
        // isFile follows links, so a link to a regular file would pass without the second test.
        EXPECT_TRUE(taken.isFile() && !taken.isSymLink());
        EXPECT_EQ(contents(lock.path()), ownPid());
        EXPECT_EQ(contents(outside), QByteArray("not the booth's"));
    }
}

// Two locks on one folder: the second is refused while the first lives and succeeds once it is
// gone.
TEST(BoothLock, AHeldLockIsRefusedWithItsProcessAndFreedWhenItsBoothEnds) {
    QTemporaryDir root;
    const QString data = root.filePath(QStringLiteral("booth-data"));
    // Held by pointer so that the test can end this booth at a chosen moment. The data folder has
    // not been created here, so the lock must also cope with its absence.
    auto first = std::make_unique<BoothLock>(data);
    ASSERT_FALSE(first->acquire());

    // Both booths live in this process, so the lock has to conflict between two objects of one
    // process, and the number in the refusal is the test's own.
    BoothLock second(data);
    const std::optional<QString> refusal = second.acquire();
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->startsWith(QStringLiteral("A booth is already running on the data folder ")));
    EXPECT_TRUE(refusal->contains(QStringLiteral(" (process %1)").arg(qint64(::getpid()))))
        << refusal->toStdString();
    // Whatever the file holds, the holder keeps its lock.
    ASSERT_TRUE(put(first->path(), "garbage"));
    EXPECT_TRUE(second.acquire());

    first.reset();
    // Ending the holder also removes its file, so the next acquire has to create a new one and
    // write the number afresh.
    EXPECT_FALSE(QFileInfo::exists(second.path()));
    EXPECT_FALSE(second.acquire());
    EXPECT_EQ(contents(second.path()), ownPid());
}

// Something that cannot serve as a lock file is moved aside under a free name, and copies kept
// earlier must not be overwritten or merged into.
TEST(BoothLock, ADamagedLockNeverStopsTheStartAndEveryCopyKeptAsideStays) {
    // Makes a folder that is not empty, so the cases cover one whose contents would be lost if it
    // were replaced.
    const auto folderWithFile = [](const QString& path) {
        return QDir().mkpath(path) && put(path + QStringLiteral("/inside"), "x");
    };
    struct Case {
        const char* what;
        // The damaged lock, and what already has the name it would be kept under.
        std::function<bool(const QString& lock)> damage;
        std::function<bool(const QString& taken)> taken;
    };
    const Case cases[] = {
        {"a folder, kept before as a file", [](const QString& lock) { return QDir().mkpath(lock); },
         [](const QString& taken) {
             return put(taken, "kept at an earlier start");
         }},
        {"a FIFO, kept before as a folder", [](const QString& lock) { return FileTraps::makeFifo(lock); },
         folderWithFile},
        {"a link, kept before as an empty folder",
         [](const QString& lock) { return QFile::link(lock + QStringLiteral(".nowhere"), lock); },
         [](const QString& taken) {
             return QDir().mkpath(taken);
         }},
        {"a folder, kept before as a folder", folderWithFile, folderWithFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        const QString data = root.filePath(QStringLiteral("booth-data"));
        ASSERT_TRUE(QDir().mkpath(data));
        BoothLock lock(data);
        // The first name for a copy is occupied in each case, so the damaged lock has to end up
        // under the next one, ".bad.2".
        const QString firstCopy = lock.path() + QStringLiteral(".bad");
        ASSERT_TRUE(c.taken(firstCopy));
        ASSERT_TRUE(c.damage(lock.path()));
        // Both identities are taken before acquire runs. Comparing them afterwards shows that the
        // old copy is the same object still and that the damaged lock was moved, not made again.
        const FileTraps::Identity earlier = FileTraps::identity(firstCopy);
        const FileTraps::Identity damaged = FileTraps::identity(lock.path());

        std::optional<QString> refusal = QStringLiteral("not run");
        ASSERT_TRUE(FileTraps::finishes([&] { refusal = lock.acquire(); }, {lock.path()}));
        EXPECT_FALSE(refusal) << refusal->toStdString();
        EXPECT_EQ(contents(lock.path()), ownPid());
        EXPECT_EQ(FileTraps::identity(firstCopy), earlier);
        EXPECT_EQ(FileTraps::identity(lock.path() + QStringLiteral(".bad.2")), damaged);
    }

    // Past every name a copy may take, a lock that holds nothing of anyone's goes rather than stop the
    // booth.
    QTemporaryDir root;
    BoothLock lock(root.path());
    ASSERT_TRUE(put(lock.path() + QStringLiteral(".bad"), "1"));
    // Numbering starts at 2 because the bare ".bad" is the first copy; together they occupy 1000
    // names.
    for (int number = 2; number <= 1000; ++number) {
        ASSERT_TRUE(put(lock.path() + QStringLiteral(".bad.") + QString::number(number), "n"));
    }
    // A FIFO stores no data of its own, so losing it costs nothing when there is no name left to
    // keep it under.
    ASSERT_TRUE(FileTraps::makeFifo(lock.path()));
    std::optional<QString> refusal = QStringLiteral("not run");
    ASSERT_TRUE(FileTraps::finishes([&] { refusal = lock.acquire(); }, {lock.path()}));
    EXPECT_FALSE(refusal) << refusal->toStdString();
    EXPECT_EQ(contents(lock.path()), ownPid());
}
