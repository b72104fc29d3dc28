/*
 * Checks on real files how Platform replaces a file as a whole, sets a damaged or unreadable one
 * aside under a free ".bad" name, and sweeps up the temporaries of writes that were cut short. The
 * tests lay out a temporary folder with put, links and FileTraps, make the Platform call, then
 * compare contents, modes, names or identities with what was there before. The writing and moving
 * calls answer with an optional error text: an empty optional is success, so EXPECT_TRUE on such a
 * call expects it to fail. The tests share no state, and their temporary folders go when they end.
 */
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

// A file that is missing or cannot be opened gives the same empty array as an empty file, so only
// a comparison with non-empty bytes proves that the file is there. Opening a FIFO here would block
// until a writer came, so callers must not pass one.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// lstat describes a link itself and not its target. The mask 07777 keeps the setuid, setgid and
// sticky bits along with the permissions; a path that cannot be examined gives 0.
unsigned mode(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Hidden and System bring in dot files, FIFOs and links to nowhere, so a stray temporary or an
// unwanted new entry cannot escape a comparison of the whole folder. The order by name lets the
// result be compared with a sorted list.
QStringList names(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

// Covers a link to an existing file and one whose target does not exist. Writing through the first
// would change precious.txt; writing through the second would create new.txt in the other folder.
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
    // The listing, not the contents, is what catches a write through the dangling link: new.txt
    // would then stand beside precious.txt.
    EXPECT_EQ(names(dir.filePath(QStringLiteral("elsewhere"))), QStringList{QStringLiteral("precious.txt")});
}

TEST(AtomicFile, PermissionsAreKeptOrSetBeforeTheFileTakesItsName) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    ASSERT_TRUE(put(path, "old"));
    // 0640 is neither 0600 nor 0644, the modes new files commonly get, so finding it after the
    // write shows that it was taken over from the old file.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_EQ(writeFileAtomically(path, "new"), std::nullopt);
    EXPECT_EQ(mode(path), 0640u);
    // Permissions passed by the caller win over those of the file being replaced: 0640 becomes
    // 0600.
    ASSERT_EQ(writeFileAtomically(path, "newer", QFileDevice::ReadOwner | QFileDevice::WriteOwner),
              std::nullopt);
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(contents(path), QByteArray("newer"));

    // A link's target lends nothing: the new file is an ordinary new file.
    const QString target = dir.filePath(QStringLiteral("target"));
    ASSERT_TRUE(put(target, "x"));
    // Setuid and execute bits are ones an ordinary new file does not have, so they would show up
    // at once if the target's mode were carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 04755), 0);
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_EQ(writeFileAtomically(link, "y"), std::nullopt);
    // 07111 picks out the special and the execute bits, and leaves read and write open because
    // they depend on the umask. Carrying over 04755 would give 04111 here instead of 0.
    EXPECT_EQ(mode(link) & 07111, 0u);
    EXPECT_EQ(mode(target), 04755u);
}

TEST(AtomicFile, AFullDiskIsAnErrorAndTheOldFileStays) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("event.json"));
    ASSERT_TRUE(put(path, "the old event"));
    std::optional<QString> error;
    {
        // The limit object lives only in this block, so the checks and writes after it are meant
        // to run without the limit. The old file was written before it, as its 13 bytes are
        // already more than 8.
        FileTraps::FileSizeLimit limit(8);
        ASSERT_TRUE(limit.active());
        // 4,096 bytes against a limit of 8: the write has to fail after the temporary was begun,
        // which is the case where a leftover or a half-written file could appear.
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
    // Neither failed write added an entry, and the folder was not replaced by a file.
    EXPECT_EQ(names(dir.path()), (QStringList{QStringLiteral("event.json"), QStringLiteral("folder.json")}));
}

TEST(AtomicFile, AFileIsSetAsideByItsNameNeverOpenedNorCopied) {
    // make puts the thing to be moved at path. outside is a file that must survive untouched; only
    // the link case uses it, as the link's target.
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
        // The first aside name is taken beforehand, so each case also has to go on to ".bad.2" and
        // leave the earlier copy alone.
        ASSERT_TRUE(put(Platform::asidePath(path), "kept from an earlier start"));
        ASSERT_TRUE(c.make(path, outside));
        const FileTraps::Identity before = FileTraps::identity(path);

        // Starts out as an error so that a move that never ran cannot pass for one that succeeded.
        std::optional<QString> error = QStringLiteral("not run");
        QString keptAs;
        // Opening a FIFO can block for good while nobody holds the other end, so the move runs
        // inside finishes, and a false answer ends the test here.
        ASSERT_TRUE(FileTraps::finishes([&] { error = Platform::moveAside(path, &keptAs); }, {path}));
        EXPECT_FALSE(error) << error->toStdString();
        EXPECT_EQ(Platform::asidePath(path), path + QStringLiteral(".bad"));
        EXPECT_EQ(keptAs, path + QStringLiteral(".bad.2"));
        const FileTraps::Identity after = FileTraps::identity(keptAs);
        EXPECT_EQ(after, before);
        // Reading the sparse file and writing it out again could fill its holes and take up the
        // full 2 GiB; a rename leaves the allocation as it was.
        EXPECT_EQ(after.allocatedBytes, before.allocatedBytes);
        // exists follows links and says false for one whose target is missing, so the link itself
        // has to be asked about separately.
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        EXPECT_EQ(contents(Platform::asidePath(path)), QByteArray("kept from an earlier start"));
        EXPECT_EQ(contents(outside), QByteArray("not ours"));
    }

    // Nothing to move is an error, and so is a file that has used up every aside name; the file then
    // stays.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outbox.json"));
    EXPECT_TRUE(Platform::moveAside(path));
    ASSERT_TRUE(put(path, "damaged"));
    ASSERT_TRUE(put(Platform::asidePath(path), "1"));
    // With ".bad" itself this takes 1,000 names, ".bad" and ".bad.2" to ".bad.1000". The numbering
    // starts at 2, so there is no ".bad.1" to fill.
    for (int number = 2; number <= 1000; ++number) {
        ASSERT_TRUE(put(Platform::asidePath(path) + u'.' + QString::number(number), "n"));
    }
    EXPECT_TRUE(Platform::moveAside(path));
    EXPECT_EQ(contents(path), QByteArray("damaged"));
    EXPECT_EQ(contents(Platform::asidePath(path)), QByteArray("1"));
}

TEST(AtomicFile, EachCopySetAsideKeepsANameOfItsOwn) {
    // Whatever already has the aside name, kept from an earlier start or not, is neither replaced nor in
    // the way: the new copy takes the next free name.
    struct Case {
        const char* what;
        // Puts something at the aside name itself, before anything is moved there.
        std::function<bool(const QString& taken)> make;
    };
    const Case cases[] = {
        {"an earlier copy",
         [](const QString& taken) {
             return put(taken, "the first damaged copy");
         }},
        {"an empty folder",
         [](const QString& taken) {
             return QDir().mkpath(taken);
         }},
        {"a folder with files",
         [](const QString& taken) {
             return QDir().mkpath(taken) && put(taken + QStringLiteral("/inside"), "x");
         }},
        {"a link to nowhere",
         [](const QString& taken) {
             return QFile::link(taken + QStringLiteral(".missing"), taken);
         }},
        {"a FIFO",
         [](const QString& taken) {
             return FileTraps::makeFifo(taken);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("event.json"));
        ASSERT_TRUE(c.make(Platform::asidePath(path)));
        // Taken before the three rounds below and compared after them, because a folder, a FIFO or
        // a link to nowhere has no contents to compare.
        const FileTraps::Identity earlier = FileTraps::identity(Platform::asidePath(path));

        // Moved: a damaged file, then a folder in the file's place.
        ASSERT_TRUE(put(path, "{damaged"));
        QString keptAs;
        EXPECT_FALSE(Platform::moveAside(path, &keptAs));
        EXPECT_EQ(keptAs, path + QStringLiteral(".bad.2"));
        EXPECT_EQ(contents(keptAs), QByteArray("{damaged"));
        // mkpath creates event.json itself as a folder on the way to "inside". That works only
        // because the move above has freed the name.
        ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
        EXPECT_FALSE(Platform::moveAside(path, &keptAs));
        EXPECT_EQ(keptAs, path + QStringLiteral(".bad.3"));
        EXPECT_TRUE(QFileInfo(keptAs + QStringLiteral("/inside")).isDir());

        // Written from what was read; the file stays in place.
        ASSERT_TRUE(put(path, "{also damaged"));
        const Platform::FileRead read = Platform::readFile(path, 1024);
        ASSERT_TRUE(read.ok());
        // A read that succeeded is kept by writing its bytes to a new file, so unlike moveAside
        // this leaves the original where it is. The names ".bad", ".bad.2" and ".bad.3" are taken
        // by now, which makes this copy ".bad.4".
        EXPECT_FALSE(Platform::keepAside(path, read, &keptAs));
        EXPECT_EQ(keptAs, path + QStringLiteral(".bad.4"));
        EXPECT_EQ(contents(keptAs), QByteArray("{also damaged"));
        // The kept copy is readable and writable by its owner alone.
        EXPECT_EQ(mode(keptAs), 0600u);
        EXPECT_EQ(contents(path), QByteArray("{also damaged"));

        EXPECT_EQ(FileTraps::identity(Platform::asidePath(path)), earlier);
        // Only this case has bytes to read back: reading the FIFO would block, and the folders and
        // the dangling link cannot be read as files. Wrapping what in std::string compares the
        // text and not the pointers.
        if (std::string(c.what) == "an earlier copy") {
            EXPECT_EQ(contents(Platform::asidePath(path)), QByteArray("the first damaged copy"));
        }
    }
}

// Where writes may already run, a sweep spares what changed lately, and where the program writes only
// some files it takes only their leftovers.
TEST(AtomicFile, ASweepCanSpareRecentLeftoversAndKeepToTheFilesItNames) {
    struct Case {
        QString name;
        int ageSeconds; // how long ago it last changed
        // Expected both of the returned list and of the disk.
        bool removed;
    };
    // The ages 11 and 9 lie on either side of the sweep's 10 seconds. "my-thumb.jpg" ends in a
    // name the sweep is given, so it shows that the whole name has to match and not just its end.
    const Case cases[] = {
        {QStringLiteral("poses.gif.lumabo-tmp-a8Kq2Z"), 3600, true},
        {QStringLiteral("thumb.jpg.lumabo-tmp-000000"), 11, true},
        // A write that may be under way.
        {QStringLiteral("thumb.jpg.lumabo-tmp-Zz9Zz9"), 9, false},
        {QStringLiteral("thumb.jpg.lumabo-tmp-Zz9Zz8"), 0, false},
        // Leftovers of files the program does not write here: not its own.
        {QStringLiteral("event.json.lumabo-tmp-a8Kq2Z"), 3600, false},
        {QStringLiteral("my-thumb.jpg.lumabo-tmp-a8Kq2Z"), 3600, false},
        {QStringLiteral("poses.gif.backup"), 3600, false},
        {QStringLiteral("poses.gif"), 3600, false},
    };
    QTemporaryDir dir;
    // Taken once and used for both the file times and the cutoff. With a fresh clock reading for
    // each, a slow run could carry the 9 second file past the limit.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(put(path, "bytes"));
        QFile file(path);
        // The time is set on a second handle, after put has closed the file, since writing bytes
        // later would move the modification time back to the present. ReadWrite opens without
        // truncating.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addSecs(-c.ageSeconds), QFileDevice::FileModificationTime));
    }

    const Platform::LeftoverSweep sweep{now.addSecs(-10),
                                        {QStringLiteral("poses.gif"), QStringLiteral("thumb.jpg")}};
    const QStringList removed = Platform::removeWriteLeftovers(dir.path(), sweep);
    for (const Case& c : cases) {
        // The answer and the disk are checked separately, so a file reported but not deleted, or
        // deleted but not reported, fails too.
        EXPECT_EQ(removed.contains(c.name), c.removed) << c.name.toStdString();
        EXPECT_EQ(QFileInfo::exists(dir.filePath(c.name)), !c.removed) << c.name.toStdString();
    }
}

TEST(AtomicFile, OnlyTheWritersOwnLeftoversAreRemoved) {
    QTemporaryDir dir;
    ASSERT_TRUE(put(dir.filePath(QStringLiteral("event.json")), "{}"));
    ASSERT_TRUE(put(dir.filePath(QStringLiteral("contacts.csv")), "time\n"));
    // What killed writes left behind, of any file.
    const QStringList leftovers{QStringLiteral("event.json.lumabo-tmp-a8Kq2Z"),
                                QStringLiteral("contacts.csv.lumabo-tmp-000000"),
                                QStringLiteral("party-frame-k2m9xq.png.lumabo-tmp-ZZzz09")};
    for (const QString& name : leftovers) {
        ASSERT_TRUE(put(dir.filePath(name), "a guest@example.com"));
    }
    // A person's copies (six letters after a file's name are a word as often as not), names near the
    // form, and things that are not files: all stay.
    const QStringList others{QStringLiteral("event.json.backup"),
                             QStringLiteral("event.json.a8Kq2Z"),
                             QStringLiteral("event.json.bad"),
                             QStringLiteral("event.json.lumabo-tmp-a8Kq2"),
                             QStringLiteral("event.json.lumabo-tmp-a8Kq2Z7"),
                             QStringLiteral("event.json.lumabo-tmp-a8-q2Z"),
                             QStringLiteral("event.json.lumabo-tmp-a8Kq2\u00e9"),
                             QStringLiteral("event.json.LUMABO-TMP-a8Kq2Z"),
                             QStringLiteral("event.json.lumabo-tmp-a8Kq2Z.png"),
                             QStringLiteral("event.jsonlumabo-tmp-a8Kq2Z"),
                             QStringLiteral(".lumabo-tmp-a8Kq2Z"),
                             QStringLiteral("event.json")};
    // The last entry, event.json, already exists with its own contents. It is in the list only for
    // the comparison of the whole folder further down, so it is skipped here.
    for (const QString& name : others.first(others.size() - 1)) {
        ASSERT_TRUE(put(dir.filePath(name), "someone's"));
    }
    // "Fold3r" here and "Link3d" below are six letters and digits, so both names have the form of
    // a leftover. What keeps them is that one is a folder and the other a link.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("stats.json.lumabo-tmp-Fold3r/inside"))));
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    ASSERT_TRUE(put(outside, "not ours"));
    ASSERT_TRUE(QFile::link(outside, dir.filePath(QStringLiteral("stats.json.lumabo-tmp-Link3d"))));

    // Without a sweep argument neither age nor name narrows the choice: the leftovers were written
    // a moment ago and belong to three different files.
    QStringList removed = Platform::removeWriteLeftovers(dir.path());
    // Sorted on both sides, so the order in which the files were removed does not matter.
    removed.sort();
    QStringList expected = leftovers;
    expected.sort();
    EXPECT_EQ(removed, expected);
    QStringList left = names(dir.path());
    QStringList kept = others + QStringList{QStringLiteral("contacts.csv"), QStringLiteral("outside.txt"),
                                            QStringLiteral("stats.json.lumabo-tmp-Fold3r"),
                                            QStringLiteral("stats.json.lumabo-tmp-Link3d")};
    kept.sort();
    EXPECT_EQ(left, kept);
    EXPECT_EQ(contents(outside), QByteArray("not ours"));

    // A write leaves nothing of this form behind once it has ended, whether it succeeded or failed.
    EXPECT_FALSE(writeFileAtomically(dir.filePath(QStringLiteral("event.json")), "{\"a\":1}"));
    {
        // 64 bytes against a limit of 4 make the second write fail, after the one above succeeded.
        // The empty sweep that follows therefore speaks for both endings.
        FileTraps::FileSizeLimit limit(4);
        ASSERT_TRUE(limit.active());
        EXPECT_TRUE(writeFileAtomically(dir.filePath(QStringLiteral("contacts.csv")), QByteArray(64, 'x')));
    }
    EXPECT_TRUE(Platform::removeWriteLeftovers(dir.path()).isEmpty());

    // What a write stopped half-way would leave has the form the sweep takes.
    const QString path = dir.filePath(QStringLiteral("outbox.json"));
    const QString temporary = Platform::temporaryPath(path);
    EXPECT_TRUE(temporary.startsWith(path + QStringLiteral(".lumabo-tmp-"))) << temporary.toStdString();
    // isWriteLeftover judges a bare file name, so the folder is cut off first. This ties the two
    // together: if the form of temporary names changed on one side only, leftovers would no longer
    // be swept.
    EXPECT_TRUE(Platform::isWriteLeftover(QFileInfo(temporary).fileName()));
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
    // The FIFO is refused with a status of its own, so there are no bytes to keep and keepAside
    // has to take the other way.
    ASSERT_EQ(refused.status, Platform::FileRead::Status::notRegular);
    QString keptAs;
    // For a read that did not succeed keepAside moves the file itself: the FIFO turns up under the
    // next free name with the same identity, and its old path is empty.
    EXPECT_FALSE(Platform::keepAside(path, refused, &keptAs));
    EXPECT_EQ(keptAs, path + QStringLiteral(".bad.2"));
    EXPECT_EQ(FileTraps::identity(keptAs), fifo);
    EXPECT_EQ(contents(Platform::asidePath(path)), read.bytes);
    EXPECT_FALSE(QFileInfo::exists(path));
}
