/*
 * Checks bounded reading of regular files against real files, links and a FIFO in a temporary
 * folder. `readFile` runs over a table of paths, size limits and link rules, and must give either
 * the whole content or no bytes and an error. `RegularFile` is then used directly, for reads that
 * go on from the current position and stop at the end of the file.
 */
#include "Platform/RegularFile.h"

#include "support/FileTraps.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using Platform::FileRead;
using Platform::Links;
using Platform::readFile;

namespace {

bool putRegular(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as failure. `file` is flushed and closed as it leaves scope, before the
    // caller reads the path.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(RegularFile, ReadsOnlyRegularFilesWithinTheBound) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    const QString link = dir.filePath(QStringLiteral("link"));
    const QString loop = dir.filePath(QStringLiteral("loop"));
    ASSERT_TRUE(putRegular(file, "12345"));
    ASSERT_TRUE(FileTraps::makeFifo(fifo));
    ASSERT_TRUE(QFile::link(file, link));
    // A link to itself exists but cannot be resolved, so it must read as failed, not as missing.
    ASSERT_TRUE(QFile::link(loop, loop));

    struct Case {
        QString path;
        qint64 max;
        Links links;
        FileRead::Status status;
    };
    // The file holds five bytes: a limit of 5 still reads it, a limit of 4 does not.
    const Case cases[] = {
        {file, 5, Links::follow, FileRead::Status::ok},
        {file, 4, Links::follow, FileRead::Status::tooLarge},
        {link, 5, Links::follow, FileRead::Status::ok},
        {link, 5, Links::refuse, FileRead::Status::notRegular},
        {fifo, 5, Links::follow, FileRead::Status::notRegular},
        {dir.path(), 5, Links::follow, FileRead::Status::notRegular},
        {dir.filePath(QStringLiteral("missing")), 5, Links::follow, FileRead::Status::missing},
        {loop, 5, Links::follow, FileRead::Status::failed},
    };
    for (const Case& c : cases) {
        FileRead read;
        // A FIFO nobody writes to would hold a reader that opens it for ever.
        ASSERT_TRUE(FileTraps::finishes([&] { read = readFile(c.path, c.max, c.links); }, {fifo}))
            << c.path.toStdString();
        EXPECT_EQ(read.status, c.status) << c.path.toStdString() << " " << c.max;
        EXPECT_EQ(read.bytes, c.status == FileRead::Status::ok ? QByteArray("12345") : QByteArray());
        EXPECT_EQ(read.error.isEmpty(), c.status == FileRead::Status::ok);
    }
}

TEST(RegularFile, ReadsFromAnOffsetUpToAGivenCount) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log"));
    ASSERT_TRUE(putRegular(path, QByteArray(200'000, 'a') + "tail"));
    Platform::RegularFile file(path);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 200'004);
    EXPECT_EQ(file.read(100'000), QByteArray(100'000, 'a'));
    // Two letters before "tail" begins at 200,000, so six bytes remain, however many are asked
    // for.
    ASSERT_TRUE(file.seek(199'998));
    EXPECT_EQ(file.read(1'000'000), QByteArray("aatail"));
    EXPECT_EQ(file.read(10), QByteArray());
}
