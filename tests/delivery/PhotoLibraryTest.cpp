/*
 * Exercises the photo library against real folders in temporary directories: access, album lookup,
 * file naming, folder names and failures. The tests that add photos go through tryAdd, which turns
 * an exception from the library into a plain Added value, and finish, which yields the task's
 * result as an optional. LibraryFixture supplies source files and a library root inside one
 * temporary directory, so a test compares what add returned with what is on disk. Later additions
 * in a test build on the album left by earlier ones, so their order matters.
 */
#include "delivery/PhotoLibrary.h"
#include "support/AwaitTask.h"
#include "support/FileTraps.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>

using namespace Qt::StringLiterals;

using Snapwell::PhotoKitLibrary;
using Snapwell::PhotoLibraryAccess;
using Snapwell::PhotoLibraryError;

namespace {

// Creates the missing parent folders first, so a test can also use it to bring an album folder
// into being. A failed mkpath isn't checked on its own, since the open then fails and gives false;
// a short write gives false too.
bool writeLibraryFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that can't be opened reads as empty, so comparing with non-empty expected bytes also
// proves that the file exists.
QByteArray readLibraryFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What an addition came to: the album's identifier, or the error's description.
struct Added {
    std::optional<QString> id;
    QString error;
};

// The list, title and identifier are taken by value so that the coroutine frame owns them across a
// suspension. The library is only referenced and must outlive the task.
QCoro::Task<Added> tryAdd(PhotoKitLibrary& library, QStringList files, QString title,
                          std::optional<QString> id) {
    try {
        auto adding = library.add(std::move(files), std::move(title), std::move(id));
        QString album = co_await adding;
        co_return Added{std::move(album), QString()};
    } catch (const std::exception& error) {
        co_return Added{std::nullopt, QString::fromUtf8(error.what())};
    }
}

struct LibraryFixture {
    QTemporaryDir dir;
    // Member order matters: root is built from dir, and library from root. Destruction runs in
    // reverse, so the library is gone before the temporary directory is removed.
    QString root = dir.filePath(QStringLiteral("Pictures/Lumabo Albums"));
    PhotoKitLibrary library{root};

    // One archived session's files, as the engine hands them over.
    QStringList session(const QString& name, const QByteArray& marker) {
        QStringList files;
        // Each file holds the marker, a space and its own name, e.g. "one collage.jpg", so a copy
        // can be traced to its session even after it is renamed.
        for (const char* file : {"collage.jpg", "shot_1.jpg"}) {
            const QString path =
                dir.filePath(QStringLiteral("photos/") + name + u'/' + QString::fromLatin1(file));
            // EXPECT, because gtest's ASSERT macros return without a value and can't be used in a
            // function that returns a list.
            EXPECT_TRUE(writeLibraryFile(path, marker + ' ' + file));
            files.append(path);
        }
        return files;
    }

    Added add(const QStringList& files, const QString& title,
              const std::optional<QString>& id = std::nullopt) {
        // A task that yields no result becomes an Added with the error "hung", so the calling test
        // fails on its own checks instead of reading an empty optional.
        return finish(tryAdd(library, files, title, id))
            .value_or(Added{std::nullopt, QStringLiteral("hung")});
    }

    QStringList albumFiles(const QString& folder) const {
        // The Hidden filter is what makes the dot-named identifier file appear. Sorting by name
        // keeps the expected lists stable.
        return QDir(QDir(root).filePath(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

} // namespace

TEST(PhotoLibrary, ErrorsDescribeThemselvesToTheOperator) {
    EXPECT_STREQ(PhotoLibraryError(PhotoLibraryError::Kind::notAllowed).what(),
                 "The booth can't write to the Lumabo Albums folder.");
    EXPECT_STREQ(PhotoLibraryError(PhotoLibraryError::Kind::albumNotCreated).what(),
                 "The album couldn't be created.");
}

TEST(PhotoLibrary, AccessFollowsWhetherTheAlbumsFolderCanBeWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeLibraryFile(dir.filePath(QStringLiteral("file")), "x"));
    struct Case {
        QString root;
        PhotoLibraryAccess access;
    };
    // In order: a folder that doesn't exist yet but could be made, an existing folder, a plain
    // file, and a path that runs through a plain file.
    const Case cases[] = {
        {dir.filePath(QStringLiteral("Pictures/Lumabo Albums")), PhotoLibraryAccess::allowed},
        {dir.path(), PhotoLibraryAccess::allowed},
        {dir.filePath(QStringLiteral("file")), PhotoLibraryAccess::denied},
        {dir.filePath(QStringLiteral("file/Lumabo Albums")), PhotoLibraryAccess::denied},
    };
    for (const Case& c : cases) {
        PhotoKitLibrary library(c.root);
        EXPECT_EQ(library.authorizationStatus(), c.access) << c.root.toStdString();
        // An empty optional never equals a plain value, so a request that doesn't finish fails
        // here as well.
        EXPECT_EQ(finish(library.requestAccess()), c.access);
    }
    // Asking creates nothing.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Pictures"))));

    EXPECT_TRUE(PhotoKitLibrary::defaultRoot().endsWith(QStringLiteral("/Lumabo Albums")));
}

TEST(PhotoLibrary, SessionsOfAnEventGoIntoOneAlbumFolder) {
    LibraryFixture f;
    const Added first =
        f.add(f.session(QStringLiteral("20300601_120000"), "one"), QStringLiteral("Summer Gala"));
    ASSERT_TRUE(first.id) << first.error.toStdString();
    EXPECT_EQ(f.albumFiles(QStringLiteral("Summer Gala")),
              (QStringList{u".lumabo-album-id"_s, u"collage.jpg"_s, u"shot_1.jpg"_s}));
    // Trimming lets the identifier file end in a newline without failing the comparison.
    EXPECT_EQ(readLibraryFile(f.root + QStringLiteral("/Summer Gala/.lumabo-album-id")).trimmed(),
              first.id->toUtf8());

    // The next session, with the kept identifier: same album, names of its own.
    const Added second =
        f.add(f.session(QStringLiteral("20300601_120500"), "two"), QStringLiteral("Summer Gala"), first.id);
    EXPECT_EQ(second.id, first.id);
    // "collage 2.jpg" sorts ahead of "collage.jpg" because a space comes before a dot.
    EXPECT_EQ(f.albumFiles(QStringLiteral("Summer Gala")),
              (QStringList{u".lumabo-album-id"_s, u"collage 2.jpg"_s, u"collage.jpg"_s, u"shot_1 2.jpg"_s,
                           u"shot_1.jpg"_s}));
    EXPECT_EQ(readLibraryFile(f.root + QStringLiteral("/Summer Gala/collage.jpg")),
              QByteArrayLiteral("one collage.jpg"));
    EXPECT_EQ(readLibraryFile(f.root + QStringLiteral("/Summer Gala/collage 2.jpg")),
              QByteArrayLiteral("two collage.jpg"));
    // The session's own files stay where they were.
    EXPECT_TRUE(QFileInfo::exists(f.dir.filePath(QStringLiteral("photos/20300601_120500/collage.jpg"))));
}

TEST(PhotoLibrary, ARenamedAlbumIsFoundByItsIdentifier) {
    LibraryFixture f;
    const Added first = f.add(f.session(QStringLiteral("a"), "one"), QStringLiteral("Summer Gala"));
    ASSERT_TRUE(first.id);
    ASSERT_TRUE(QDir(f.root).rename(QStringLiteral("Summer Gala"), QStringLiteral("Gala 2030 (keep)")));
    const Added second =
        f.add(f.session(QStringLiteral("b"), "two"), QStringLiteral("Summer Gala"), first.id);
    EXPECT_EQ(second.id, first.id);
    EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("/Summer Gala")));
    // Five entries: the identifier file plus two photos from each of the two sessions.
    EXPECT_EQ(f.albumFiles(QStringLiteral("Gala 2030 (keep)")).size(), 5);
}

TEST(PhotoLibrary, AnUnknownIdentifierFallsBackToTheTitleThenToANewAlbum) {
    LibraryFixture f;
    // An empty file list still makes the album and returns its identifier, which keeps lookup
    // tests free of photos.
    const Added existing = f.add({}, QStringLiteral("Summer Gala"));
    ASSERT_TRUE(existing.id);
    // The stored album is gone, but one with the title exists.
    const Added byTitle = f.add({}, QStringLiteral("Summer Gala"), QStringLiteral("DELETED-ALBUM"));
    EXPECT_EQ(byTitle.id, existing.id);
    // Neither the identifier nor the title is found: a new album with an identifier of its own.
    ASSERT_TRUE(QDir(f.root + QStringLiteral("/Summer Gala")).removeRecursively());
    const Added fresh =
        f.add(f.session(QStringLiteral("a"), "one"), QStringLiteral("Summer Gala"), existing.id);
    ASSERT_TRUE(fresh.id);
    EXPECT_NE(fresh.id, existing.id);
    EXPECT_EQ(f.albumFiles(QStringLiteral("Summer Gala")).size(), 3);
}

TEST(PhotoLibrary, AFolderMadeByHandWithTheTitleBecomesTheAlbum) {
    LibraryFixture f;
    // Writing the photo also creates the album folder, this time without an identifier file, which
    // the addition must then supply beside the operator's photo.
    ASSERT_TRUE(writeLibraryFile(f.root + QStringLiteral("/Summer Gala/mine.jpg"), "operator's"));
    const Added added = f.add(f.session(QStringLiteral("a"), "one"), QStringLiteral("Summer Gala"));
    ASSERT_TRUE(added.id);
    EXPECT_EQ(f.albumFiles(QStringLiteral("Summer Gala")),
              (QStringList{u".lumabo-album-id"_s, u"collage.jpg"_s, u"mine.jpg"_s, u"shot_1.jpg"_s}));
}

TEST(PhotoLibrary, TitlesBecomeOneSafeFolderName) {
    struct Case {
        QString title;
        QString folder;
    };
    // A slash with its surrounding spaces shrinks to one space, leading dots go, a line break
    // becomes a space, a blank title gets a fallback name, and 300 characters are cut to 100.
    const Case cases[] = {
        {QStringLiteral("Anna & Ben / 2030"), QStringLiteral("Anna & Ben 2030")},
        {QStringLiteral("../../etc"), QStringLiteral("etc")},
        {QStringLiteral(".hidden"), QStringLiteral("hidden")},
        {QStringLiteral("Line\nbreak"), QStringLiteral("Line break")},
        {QStringLiteral("  "), QStringLiteral("Lumabo")},
        {QString(300, u'x'), QString(100, u'x')},
    };
    for (const Case& c : cases) {
        // A new fixture for each case means that the root can hold only the folder made from this
        // title.
        LibraryFixture f;
        const Added added = f.add({}, c.title);
        ASSERT_TRUE(added.id) << c.title.toStdString();
        // Hidden folders are listed too, so a name that kept its leading dot would show up here.
        EXPECT_EQ(QDir(f.root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{c.folder});
    }
}

TEST(PhotoLibrary, FailuresLeaveNothingBehind) {
    // No access: refused before anything is touched.
    QTemporaryDir dir;
    ASSERT_TRUE(writeLibraryFile(dir.filePath(QStringLiteral("file")), "x"));
    PhotoKitLibrary blocked(dir.filePath(QStringLiteral("file/Albums")));
    const Added refused = finish(tryAdd(blocked, {}, QStringLiteral("Summer Gala"), std::nullopt)).value();
    EXPECT_EQ(refused.error, QStringLiteral("The booth can't write to the Lumabo Albums folder."));

    // The title's name is taken by a file: no album.
    LibraryFixture f;
    ASSERT_TRUE(writeLibraryFile(f.root + QStringLiteral("/Summer Gala"), "a file"));
    EXPECT_EQ(f.add({}, QStringLiteral("Summer Gala")).error,
              QStringLiteral("The album couldn't be created."));

    // A file that can't be read: none of the session's files stay in the album.
    LibraryFixture g;
    QStringList files = g.session(QStringLiteral("a"), "one");
    // The missing file comes last, so two readable files stand before it and the check on the
    // album's contents covers them as well.
    files.append(g.dir.filePath(QStringLiteral("photos/a/missing.jpg")));
    const Added failed = g.add(files, QStringLiteral("Summer Gala"));
    EXPECT_FALSE(failed.id);
    EXPECT_TRUE(failed.error.startsWith(QStringLiteral("Couldn't read missing.jpg")))
        << failed.error.toStdString();
    EXPECT_EQ(g.albumFiles(QStringLiteral("Summer Gala")), QStringList{u".lumabo-album-id"_s});
}

TEST(PhotoLibrary, AFullDiskIsToldInTheSystemsWords) {
    LibraryFixture f;
    // The album and its identifier are made first, while there is room.
    ASSERT_TRUE(f.add(f.session(QStringLiteral("a"), "one"), QStringLiteral("Summer Gala")).id);
    const QString photo = f.dir.filePath(QStringLiteral("photos/b/collage.jpg"));
    // The 200 KiB source is written before the limit is set, as it would exceed the 64 KiB limit
    // itself.
    ASSERT_TRUE(writeLibraryFile(photo, QByteArray(200 * 1024, 'j')));

    Added failed;
    {
        // Part of the photo fits, then the disk is full.
        FileTraps::FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.active());
        // The result is kept outside the block, so the checks below run after the limit object has
        // been destroyed.
        failed = f.add({photo}, QStringLiteral("Summer Gala"));
    }
    EXPECT_FALSE(failed.id);
    EXPECT_EQ(
        failed.error.toStdString(),
        QString(QStringLiteral("Couldn't write into the album: ") + qt_error_string(EFBIG)).toStdString());
    // Both sides of the comparison above could share a generic fallback text and still match; this
    // rules that out.
    EXPECT_FALSE(failed.error.contains(QStringLiteral("Unknown error")));
    // The album is back to its three earlier files: no partial copy remains under "collage 2.jpg"
    // or another name.
    EXPECT_EQ(f.albumFiles(QStringLiteral("Summer Gala")),
              (QStringList{u".lumabo-album-id"_s, u"collage.jpg"_s, u"shot_1.jpg"_s}));
}
