/*
 * Follows a photo session through real folders under a temporary root. Files start in the store's
 * work folder; save moves them one by one into a hidden staging folder next to the saved sessions,
 * then renames that folder to its session identifier, so the event's list sees the whole session
 * or none of it. Several tests pass in their own move function that fails or throws at a chosen
 * step, then check both folders and the log. A second store on the same base folder plays the
 * restart, where sweepStaging recovers what was left behind.
 */
#include "storage/SessionStore.h"

#include "StorageTestSupport.h"

#include "Platform/UserDefaults.h"
#include "storage/EventStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

using Snapwell::SessionStore;
using namespace StorageTest;

namespace {

// Date, time and a ten-character tail whose alphabet leaves out 0, 1, i, l and o;
// 20250101_120000_abcdefghjk matches. Without Unicode properties \d accepts ASCII digits only, so
// digits of another script would fail here.
const QRegularExpression kSessionID(QStringLiteral("^\\d{8}_\\d{6}_[23456789abcdefghjkmnpqrstuvwxyz]{10}$"));

// Owns the temporary root and deletes it when the test ends. Declare it before the store, since
// locals are destroyed in reverse order and the folder should go last. It only builds the two
// paths and creates neither, which the tests for missing folders rely on.
struct SessionFixture {
    QTemporaryDir root;
    QString base() const { return root.path() + QStringLiteral("/Snapwell"); }
    QString photos() const { return root.path() + QStringLiteral("/Snapwell/events/e1/photos"); }
};

// What a process that stops dead does: nothing after it runs.
struct Crash {};

// The sessions the event's list shows.
QStringList listedSessions(const SessionFixture& f) {
    // Asks EventStore instead of listing the directory, so the tests judge what a user of the list
    // would get. The identifier below must stay the same event as in photos().
    const Snapwell::EventStore events(f.base(),
                                      Platform::UserDefaults::at(f.root.path(), QStringLiteral("d")));
    return events.sessions(QStringLiteral("e1"));
}

// Gives each file its own name as content, so a later read shows that the right bytes ended up
// under the right name. A failed ASSERT in here leaves only this helper; the calling test goes on,
// marked as failed.
void put(const SessionStore& store, const QStringList& names) {
    for (const QString& name : names) {
        ASSERT_TRUE(writeFile(store.tmpDir() + u'/' + name, name.toUtf8()));
    }
}

} // namespace

TEST(SessionStore, ConstructionCreatesDataAndWorkFolders) {
    SessionFixture f;
    SessionStore store(f.base());
    EXPECT_EQ(store.baseDir(), f.base());
    EXPECT_EQ(store.tmpDir(), f.base() + QStringLiteral("/tmp"));
    // The base folder did not exist before, so finding tmp inside it shows that the whole path was
    // created.
    EXPECT_TRUE(QFileInfo(store.tmpDir()).isDir());
}

TEST(SessionStore, DefaultBaseDirIsSnapwellInPicturesOrTheNamedFolder) {
    // The environment belongs to the whole process, so the value is kept and put back at the end.
    // The checks between are EXPECTs, which let the test reach that step even when they fail.
    const QByteArray saved = qgetenv("LUMABO_DATA_DIR");
    qunsetenv("LUMABO_DATA_DIR");
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Qt returns an empty path when it cannot determine the location; the home folder is expected
    // to take its place.
    if (pictures.isEmpty()) {
        pictures = QDir::homePath();
    }
    EXPECT_EQ(SessionStore::defaultBaseDir(), QDir::cleanPath(pictures + QStringLiteral("/Snapwell")));
    // The named folder is used as it stands, with no subfolder added. It need not exist, as only
    // the path is computed.
    qputenv("LUMABO_DATA_DIR", "/srv/booth-data");
    EXPECT_EQ(SessionStore::defaultBaseDir(), QStringLiteral("/srv/booth-data"));
    // qgetenv returns an empty array for a variable that does not exist, so an empty value is
    // treated as unset.
    if (saved.isEmpty()) {
        qunsetenv("LUMABO_DATA_DIR");
    } else {
        qputenv("LUMABO_DATA_DIR", saved);
    }
}

TEST(SessionStore, NothingToArchiveCreatesNothing) {
    SessionFixture f;
    SessionStore store(f.base());
    LogCapture log;
    EXPECT_FALSE(store.save(f.photos()));
    // Neither file is one that save would move, so the folder counts as having nothing to archive
    // although it is not empty.
    put(store, {QStringLiteral("collage_print.jpg"), QStringLiteral(".hidden")});
    EXPECT_FALSE(store.save(f.photos()));
    EXPECT_FALSE(store.setAsideTmp());
    EXPECT_FALSE(QFileInfo::exists(f.photos()));
    EXPECT_FALSE(QFileInfo::exists(f.base() + QStringLiteral("/unsaved")));
    // Having nothing to save is a normal outcome, so none of the three refusals may log anything.
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(SessionStore, SaveMovesAllButPrintFilesAndHiddenEntries) {
    SessionFixture f;
    SessionStore store(f.base());
    put(store,
        {QStringLiteral("capture-1.jpg"), QStringLiteral("capture-2.jpg"), QStringLiteral("collage.jpg"),
         QStringLiteral("collage_print.jpg"), QStringLiteral(".partial")});
    const auto id = store.save(f.photos());
    ASSERT_TRUE(id);
    EXPECT_TRUE(kSessionID.match(*id).hasMatch()) << id->toStdString();
    // The helper lists hidden names as well. An empty result elsewhere in these tests therefore
    // also rules out a leftover staging folder.
    EXPECT_EQ(entries(store.tmpDir()),
              (QStringList{QStringLiteral(".partial"), QStringLiteral("collage_print.jpg")}));
    EXPECT_EQ(entries(f.photos() + u'/' + *id),
              (QStringList{QStringLiteral("capture-1.jpg"), QStringLiteral("capture-2.jpg"),
                           QStringLiteral("collage.jpg")}));
    EXPECT_EQ(readFile(f.photos() + u'/' + *id + QStringLiteral("/collage.jpg")), QByteArray("collage.jpg"));
}

TEST(SessionStore, SavesInOneSecondGetDifferentIdentifiers) {
    SessionFixture f;
    SessionStore store(f.base());
    put(store, {QStringLiteral("collage.jpg")});
    const auto first = store.save(f.photos());
    // The first save moved the file away, so the second needs a new one. Two saves in the same
    // second share the date and time part, which leaves the tail to tell them apart.
    put(store, {QStringLiteral("collage.jpg")});
    const auto second = store.save(f.photos());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
}

TEST(SessionStore, FailedMoveRollsBackTheWholeSession) {
    SessionFixture f;
    int calls = 0;
    // A move returns nothing on success and the reason as text on failure; that text ends the log
    // line checked below. Moving files back uses the same function, so those calls are counted
    // too.
    SessionStore store(f.base(), [&](const QString& from, const QString& to) -> std::optional<QString> {
        if (++calls == 2) {
            return QStringLiteral("disk full");
        }
        return QFile::rename(from, to) ? std::nullopt : std::optional<QString>(QStringLiteral("rename"));
    });
    put(store, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")});
    LogCapture log;
    EXPECT_FALSE(store.save(f.photos()));
    EXPECT_EQ(entries(store.tmpDir()),
              (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}));
    EXPECT_EQ(calls, 3); // a out, b fails, a back; c never tried
    // The emptied staging folder has to go as well, not just the files in it.
    EXPECT_TRUE(entries(f.photos()).isEmpty());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("SessionStore: couldn't archive b.jpg: disk full")});
}

TEST(SessionStore, FileThatCannotMoveBackStaysInTheHiddenStagingFolder) {
    SessionFixture f;
    int calls = 0;
    SessionStore store(f.base(), [&](const QString& from, const QString& to) -> std::optional<QString> {
        ++calls;
        if (calls == 2 || calls == 3) { // b fails going out, a fails coming back
            return QStringLiteral("I/O error");
        }
        return QFile::rename(from, to) ? std::nullopt : std::optional<QString>(QStringLiteral("rename"));
    });
    put(store, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    LogCapture log;
    EXPECT_FALSE(store.save(f.photos()));
    const QStringList folders = entries(f.photos());
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(folders[0].startsWith(QStringLiteral(".staging-"))) << folders[0].toStdString();
    // The folder exists and holds a.jpg, but an incomplete session must not turn up in the event's
    // list.
    EXPECT_TRUE(listedSessions(f).isEmpty());
    EXPECT_EQ(readFile(f.photos() + u'/' + folders[0] + QStringLiteral("/a.jpg")), QByteArray("a.jpg"));
    EXPECT_EQ(entries(store.tmpDir()), QStringList{QStringLiteral("b.jpg")});
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("SessionStore: couldn't archive ")).size(), 1);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("SessionStore: couldn't move back ")).size(), 1);

    // The next start returns the file to the work folder.
    SessionStore restarted(f.base());
    // This store was built without the failing move, so a.jpg can now rejoin b.jpg, which never
    // left the work folder.
    restarted.sweepStaging({f.photos()});
    EXPECT_TRUE(entries(f.photos()).isEmpty());
    EXPECT_EQ(entries(store.tmpDir()), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
}

TEST(SessionStore, ASessionFolderThatCannotTakeItsNameIsRolledBack) {
    SessionFixture f;
    SessionStore store(f.base(), [&](const QString& from, const QString& to) -> std::optional<QString> {
        // Only the last step of a save moves a directory. Refusing just that lets both files reach
        // the staging folder first, and leaves the way back open for them.
        if (QFileInfo(from).isDir()) {
            return QStringLiteral("read-only file system");
        }
        return QFile::rename(from, to) ? std::nullopt : std::optional<QString>(QStringLiteral("rename"));
    });
    put(store, {QStringLiteral("capture-0.jpg"), QStringLiteral("collage.jpg")});
    LogCapture log;
    EXPECT_FALSE(store.save(f.photos()));
    EXPECT_EQ(entries(store.tmpDir()),
              (QStringList{QStringLiteral("capture-0.jpg"), QStringLiteral("collage.jpg")}));
    EXPECT_TRUE(entries(f.photos()).isEmpty());
    const QStringList lines = log.lines();
    // One line only: the rollback succeeds, so there is no second message about a file that
    // couldn't move back.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("SessionStore: couldn't archive ")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(": read-only file system")));
}

// A crash after any step of a save: the event's list never shows part of the session, and the next
// start gets every file back.
TEST(SessionStore, ACrashDuringASaveNeverShowsAPartialSessionAndLosesNothing) {
    const QStringList files{QStringLiteral("capture-0.jpg"), QStringLiteral("capture-1.jpg"),
                            QStringLiteral("collage.jpg")};
    // Steps: one move per file, then the rename of the whole folder.
    for (int crashAfter = 0; crashAfter <= files.size(); ++crashAfter) {
        // With three files this runs for 0 to 3. At 0 nothing has moved, at 2 two files are staged
        // and one is still in the work folder, and at 3 all are staged but the folder lacks its
        // final name.
        SCOPED_TRACE(crashAfter);
        SessionFixture f;
        int moves = 0;
        SessionStore store(f.base(), [&](const QString& from, const QString& to) -> std::optional<QString> {
            // Nothing is listed before the last step.
            EXPECT_TRUE(listedSessions(f).isEmpty());
            // The comparison uses the count before the increment, so 0 stops the very first move.
            // Throwing differs from returning a reason, which save would answer with an orderly
            // rollback.
            if (moves++ == crashAfter) {
                throw Crash();
            }
            return QFile::rename(from, to) ? std::nullopt : std::optional<QString>(QStringLiteral("rename"));
        });
        put(store, files);
        EXPECT_THROW(store.save(f.photos()), Crash);
        EXPECT_TRUE(listedSessions(f).isEmpty());

        SessionStore restarted(f.base());
        // The second folder has not been created at this point, so the sweep must also cope with
        // one that is missing.
        restarted.sweepStaging({f.photos(), f.base() + QStringLiteral("/unsaved")});
        EXPECT_TRUE(entries(f.photos()).isEmpty());
        EXPECT_EQ(entries(store.tmpDir()), files);
        for (const QString& name : files) {
            EXPECT_EQ(readFile(store.tmpDir() + u'/' + name), name.toUtf8());
        }
    }
}

TEST(SessionStore, AStagingFolderThatCannotGoBackIsSetAside) {
    SessionFixture f;
    SessionStore store(f.base());
    // The work folder already has a file of that name: the staging folder goes whole into "unsaved".
    put(store, {QStringLiteral("collage.jpg")});
    // Imitates what an interrupted save leaves: the staging prefix followed by a complete session
    // identifier. The folder that ends up in "unsaved" must carry a plain identifier without that
    // prefix.
    const QString staging = f.photos() + QStringLiteral("/.staging-20250101_120000_abcdefghjk");
    ASSERT_TRUE(writeFile(staging + QStringLiteral("/collage.jpg"), "archived collage"));
    ASSERT_TRUE(writeFile(staging + QStringLiteral("/capture-0.jpg"), "shot"));
    // Other entries of the folder are no staging folders.
    ASSERT_TRUE(writeFile(f.photos() + QStringLiteral("/20250101_110000_abcdefghjk/collage.jpg"), "kept"));
    LogCapture log;
    store.sweepStaging({f.photos()});

    EXPECT_EQ(entries(f.photos()), QStringList{QStringLiteral("20250101_110000_abcdefghjk")});
    // Files are handled one by one. The name capture-0.jpg is free in the work folder, so that
    // file goes back; collage.jpg is taken, and moving it would overwrite the file already there,
    // so the archived one goes to "unsaved" instead.
    EXPECT_EQ(readFile(store.tmpDir() + QStringLiteral("/collage.jpg")), QByteArray("collage.jpg"));
    EXPECT_EQ(readFile(store.tmpDir() + QStringLiteral("/capture-0.jpg")), QByteArray("shot"));
    const QStringList unsaved = entries(f.base() + QStringLiteral("/unsaved"));
    ASSERT_EQ(unsaved.size(), 1);
    EXPECT_TRUE(kSessionID.match(unsaved[0]).hasMatch()) << unsaved[0].toStdString();
    EXPECT_EQ(readFile(f.base() + QStringLiteral("/unsaved/") + unsaved[0] + QStringLiteral("/collage.jpg")),
              QByteArray("archived collage"));
    EXPECT_EQ(
        log.lines(),
        QStringList{QStringLiteral("SessionStore: kept an unarchived session in unsaved/") + unsaved[0]});
}

TEST(SessionStore, OnlyShotsOrAResultMakeASession) {
    struct Case {
        QStringList files;
        bool session;
    };
    // Names must match to the end: capture-0.jpg.part-0123 starts like a shot but is none. A print
    // file does not count by itself, yet it does not stop a shot next to it from counting.
    const Case cases[] = {
        {{}, false},
        {{QStringLiteral("collage_print.jpg")}, false},
        {{QStringLiteral("capture-0.jpg.part-0123")}, false},
        {{QStringLiteral("capture-0.jpg")}, true},
        {{QStringLiteral("collage.jpg")}, true},
        {{QStringLiteral("collage.gif")}, true},
        {{QStringLiteral("collage_print.jpg"), QStringLiteral("capture-2.jpg")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.join(u',').toStdString());
        // A new root for each case, so files from the case before cannot influence the answer.
        SessionFixture f;
        SessionStore store(f.base());
        put(store, c.files);
        EXPECT_EQ(store.holdsSession(), c.session);
    }
}

TEST(SessionStore, UncreatableSessionFolderIsLogged) {
    SessionFixture f;
    SessionStore store(f.base());
    put(store, {QStringLiteral("collage.jpg")});
    // A plain file in the place of a parent folder makes creation fail for any user, whereas
    // permission bits would not stop root.
    const QString blocker = f.root.path() + QStringLiteral("/file");
    ASSERT_TRUE(writeFile(blocker, "x"));
    LogCapture log;
    EXPECT_FALSE(store.save(blocker + QStringLiteral("/photos")));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("SessionStore: couldn't create ") + blocker).size(), 1);
    // The folder is needed before the first move, so a failure to create it must leave the work
    // folder as it was.
    EXPECT_EQ(entries(store.tmpDir()), QStringList{QStringLiteral("collage.jpg")});
}

TEST(SessionStore, SetAsideMovesTheSessionIntoUnsaved) {
    SessionFixture f;
    SessionStore store(f.base());
    put(store, {QStringLiteral("capture-1.jpg")});
    LogCapture log;
    ASSERT_TRUE(store.setAsideTmp());
    // The session gets a folder of its own, and the log line repeats its name so that it can be
    // found again.
    const QStringList kept = entries(f.base() + QStringLiteral("/unsaved"));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("SessionStore: kept an unarchived session in unsaved/") + kept[0]});
}

TEST(SessionStore, PrintURLAndPurge) {
    SessionFixture f;
    SessionStore store(f.base());
    EXPECT_FALSE(store.printURL());
    // The hidden file and the subfolder show that a purge clears everything, unlike save, which
    // leaves hidden entries and print files in place.
    put(store, {QStringLiteral("collage_print.jpg"), QStringLiteral(".hidden"), QStringLiteral("sub/x.jpg")});
    EXPECT_EQ(store.printURL(), store.tmpDir() + QStringLiteral("/collage_print.jpg"));

    // A link to a folder elsewhere goes, but what it points to stays.
    const QString outside = f.root.path() + QStringLiteral("/outside");
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/keep.jpg"), "keep"));
    // A recursive delete that followed this link would empty the folder outside.
    ASSERT_TRUE(QFile::link(outside, store.tmpDir() + QStringLiteral("/link")));

    store.purgeTmp();
    EXPECT_TRUE(entries(store.tmpDir()).isEmpty());
    EXPECT_FALSE(store.printURL());
    EXPECT_EQ(readFile(outside + QStringLiteral("/keep.jpg")), QByteArray("keep"));
}

TEST(SessionStore, ShotFilesInShotOrder) {
    QTemporaryDir dir;
    // Deliberately out of order, and mixed with near misses: no number, a wrong prefix, an
    // upper-case extension, a space before the digits and a number too large for 64 bits.
    for (const char* name : {"capture-2.jpg", "capture-10.jpg", "capture-1.jpg", "capture-x.jpg",
                             "collage.jpg", "capture-1.JPG", "capture-.jpg", "photo-1.jpg", "capture-+3.jpg",
                             "capture--4.jpg", "capture-99999999999999999999.jpg", "capture- 5.jpg"}) {
        ASSERT_TRUE(writeFile(dir.filePath(QString::fromLatin1(name)), "x"));
    }
    QStringList names;
    for (const QString& path : SessionStore::shotFiles(dir.path())) {
        names.append(QFileInfo(path).fileName());
    }
    // Sorted by value, not as text, which would put 10 before 2. The part after "capture-" is read
    // as a signed number, so "-4" comes first and "+3" falls between 2 and 10. Names whose number
    // cannot be read are left out.
    EXPECT_EQ(names, (QStringList{QStringLiteral("capture--4.jpg"), QStringLiteral("capture-1.jpg"),
                                  QStringLiteral("capture-2.jpg"), QStringLiteral("capture-+3.jpg"),
                                  QStringLiteral("capture-10.jpg")}));
    // A missing folder gives an empty list, the same as a folder without shots.
    EXPECT_TRUE(SessionStore::shotFiles(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(SessionStore, TimestampIgnoresTheLocale) {
    // A default-constructed QLocale copies the current default, which the whole process shares and
    // which is put back at the end.
    const QLocale saved;
    // Qt writes numbers in this locale with Arabic-Indic digits, so a timestamp formatted through
    // the default locale would not match the ASCII text below.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    // Month, day, hour, minute and second all have one digit, so the expected text also checks the
    // padding with zeros: 9:07:03 becomes 090703.
    const QDateTime date(QDate(2026, 3, 5), QTime(9, 7, 3), QTimeZone::systemTimeZone());
    EXPECT_EQ(SessionStore::timestamp(date), QStringLiteral("20260305_090703"));
    // The same instant given in UTC must still print as local time, so the value has to be
    // converted before formatting. On a machine that runs in UTC both checks are the same.
    EXPECT_EQ(SessionStore::timestamp(date.toUTC()), QStringLiteral("20260305_090703"));
    QLocale::setDefault(saved);
}
