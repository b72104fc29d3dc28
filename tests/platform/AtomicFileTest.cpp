#include "Platform/AtomicFile.h"

#include "support/FileTraps.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>

using Platform::writeFileAtomically;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

unsigned mode(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

QStringList names(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

TEST(AtomicFile, ALinkInPlaceIsReplacedNeverWrittenThrough) {
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("elsewhere/precious.txt"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(put(outside, "keep me"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("ours"))));
    const QString stats = dir.filePath(QStringLiteral("ours/stats.json"));
    const QString dangling = dir.filePath(QStringLiteral("ours/dangling.json"));
    ASSERT_TRUE(QFile::link(outside, stats));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere/new.txt")), dangling));

    for (const QString& path : {stats, dangling}) {
        EXPECT_EQ(writeFileAtomically(path, R"({"prints":1})"), std::nullopt) << path.toStdString();
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(contents(path), QByteArray(R"({"prints":1})"));
    }
    EXPECT_EQ(contents(outside), QByteArray("keep me"));
    EXPECT_EQ(names(dir.filePath(QStringLiteral("elsewhere"))), QStringList{QStringLiteral("precious.txt")});
}

TEST(AtomicFile, PermissionsAreKeptOrSetBeforeTheFileTakesItsName) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    ASSERT_TRUE(put(path, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_EQ(writeFileAtomically(path, "new"), std::nullopt);
    EXPECT_EQ(mode(path), 0640u);
    ASSERT_EQ(writeFileAtomically(path, "newer", QFileDevice::ReadOwner | QFileDevice::WriteOwner),
              std::nullopt);
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(contents(path), QByteArray("newer"));

    // A link's target lends nothing: the new file is an ordinary new file.
    const QString target = dir.filePath(QStringLiteral("target"));
    ASSERT_TRUE(put(target, "x"));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 04755), 0);
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_EQ(writeFileAtomically(link, "y"), std::nullopt);
    EXPECT_EQ(mode(link) & 07111, 0u);
    EXPECT_EQ(mode(target), 04755u);
}

TEST(AtomicFile, AFullDiskIsAnErrorAndTheOldFileStays) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("event.json"));
    ASSERT_TRUE(put(path, "the old event"));
    std::optional<QString> error;
    {
        FileTraps::FileSizeLimit limit(8);
        ASSERT_TRUE(limit.active());
        error = writeFileAtomically(path, QByteArray(4096, 'x'));
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
    EXPECT_EQ(contents(path), QByteArray("the old event"));
    EXPECT_EQ(names(dir.path()), QStringList{QStringLiteral("event.json")}); // no temporary left

    // A missing folder and a folder in the file's place are errors too.
    EXPECT_TRUE(writeFileAtomically(dir.filePath(QStringLiteral("missing/x.json")), "x").has_value());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.json")));
    EXPECT_TRUE(writeFileAtomically(dir.filePath(QStringLiteral("folder.json")), "x").has_value());
    EXPECT_EQ(names(dir.path()), (QStringList{QStringLiteral("event.json"), QStringLiteral("folder.json")}));
}

TEST(AtomicFile, AFileIsSetAsideByItsNameNeverOpenedNorCopied) {
    struct Case {
        const char* what;
        std::function<bool(const QString& path, const QString& outside)> make;
    };
    const Case cases[] = {
        {"a damaged file",
         [](const QString& path, const QString&) {
             return put(path, "[{\"id\":");
         }},
        {"a FIFO",
         [](const QString& path, const QString&) {
             return FileTraps::makeFifo(path);
         }},
        // 2 GiB that take no room: a copy would take seconds and fill the disk.
        {"a huge sparse file",
         [](const QString& path, const QString&) {
             return FileTraps::makeSparse(path, qint64(2) * 1024 * 1024 * 1024, "tail");
         }},
        {"a link",
         [](const QString& path, const QString& outside) {
             return QFile::link(outside, path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("outbox.json"));
        const QString outside = dir.filePath(QStringLiteral("outside.txt"));
        ASSERT_TRUE(put(outside, "not ours"));
        ASSERT_TRUE(put(Platform::asidePath(path), "kept from an earlier start"));
        ASSERT_TRUE(c.make(path, outside));
        const FileTraps::Identity before = FileTraps::identity(path);

        std::optional<QString> error = QStringLiteral("not run");
        ASSERT_TRUE(FileTraps::finishes([&] { error = Platform::moveAside(path); }, {path}));
        EXPECT_FALSE(error) << error->toStdString();
        EXPECT_EQ(Platform::asidePath(path), path + QStringLiteral(".bad"));
        const FileTraps::Identity after = FileTraps::identity(Platform::asidePath(path));
        EXPECT_EQ(after, before);
        EXPECT_EQ(after.allocatedBytes, before.allocatedBytes);
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        EXPECT_EQ(contents(outside), QByteArray("not ours"));
    }

    // Nothing to move is an error, and so is a name that cannot be taken; the file then stays.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outbox.json"));
    EXPECT_TRUE(Platform::moveAside(path));
    ASSERT_TRUE(put(path, "damaged"));
    ASSERT_TRUE(QDir().mkpath(Platform::asidePath(path) + QStringLiteral("/inside")));
    EXPECT_TRUE(Platform::moveAside(path));
    EXPECT_EQ(contents(path), QByteArray("damaged"));
}

TEST(AtomicFile, WhatWasReadIsKeptAsideFromMemoryAndTheFileStays) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outbox.json"));
    ASSERT_TRUE(put(path, "[{\"id\":1},{\"id\":"));
    const Platform::FileRead read = Platform::readFile(path, 1024);
    ASSERT_TRUE(read.ok());
    // The file is not read again: what the reader got is what is kept.
    ASSERT_TRUE(put(path, "changed since"));
    EXPECT_FALSE(Platform::keepAside(path, read));
    EXPECT_EQ(contents(Platform::asidePath(path)), read.bytes);
    EXPECT_EQ(contents(path), QByteArray("changed since"));

    // A file that was not read is moved.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(FileTraps::makeFifo(path));
    const FileTraps::Identity fifo = FileTraps::identity(path);
    const Platform::FileRead refused = Platform::readFile(path, 1024);
    ASSERT_EQ(refused.status, Platform::FileRead::Status::notRegular);
    EXPECT_FALSE(Platform::keepAside(path, refused));
    EXPECT_EQ(FileTraps::identity(Platform::asidePath(path)), fifo);
    EXPECT_FALSE(QFileInfo::exists(path));
}
