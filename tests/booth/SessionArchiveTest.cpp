// The session archive and what follows it: the event's photos folder, the activity log, the poses GIF,
// the Photos album and the hand-off to online sharing.

#include "SessionDriver.h"

#include "imaging/ImageWorkers.h"
#include "storage/EventStore.h"
#include "storage/SessionStore.h"
#include "support/BusyPool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

using namespace EngineTest;
using Omberly::ActivityEntry;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Omberly::CaptureMode;
using Snapwell::AppState;
using Snapwell::imageWorkers;
using Snapwell::PhotoLibraryAccess;
using Snapwell::SessionStore;

namespace {

// Drops the folders but keeps the order, so a test can check the sequence in which files were
// handed over as well as which ones.
QStringList names(const QStringList& paths) {
    QStringList result;
    for (const QString& path : paths) {
        result.append(QFileInfo(path).fileName());
    }
    return result;
}

QString eventJSON(const SessionBooth& b, const QString& eventID) {
    return b.f.dataDir() + QStringLiteral("/events/") + eventID + QStringLiteral("/event.json");
}

// Picks the session entries out of the event's activity, so entries of another kind don't upset
// the counts the tests make.
QList<ActivityEntry> sessionsLogged(AppState& engine, const QString& eventID) {
    QList<ActivityEntry> found;
    for (const ActivityEntry& entry : engine.events().activity(eventID)) {
        if (entry.kind == ActivityEntry::Kind::session) {
            found.append(entry);
        }
    }
    return found;
}

// Calls the camera's frame callback directly with one plain picture, so a preview frame is there
// before the mode is chosen.
void feedPreview(SessionBooth& b) {
    QImage frame(320, 240, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::darkGreen);
    b.camera->onFrame(frame);
}

} // namespace

// Takes one session of each mode to the result screen and compares the archive folder, the
// engine's saved state and the activity log with the row.
TEST(SessionArchive, EachSessionIsArchivedOnceAndLoggedWithWhatTheGuestMade) {
    struct Case {
        qint64 index;
        QString label;
        QStringList files;
    };
    // The file lists are in name order because the folder is read with QDir::Name below, which
    // puts collage.gif before collage.jpg. The boomerang row has no capture files: its archive
    // holds just the animation and its still.
    const Case cases[] = {
        {Index::postcard, QStringLiteral("postcard"), {u"capture-0.jpg"_s, u"collage.jpg"_s}},
        {Index::gif,
         QStringLiteral("GIF"),
         {u"capture-0.jpg"_s, u"capture-1.jpg"_s, u"capture-2.jpg"_s, u"capture-3.jpg"_s, u"collage.gif"_s,
          u"collage.jpg"_s}},
        {Index::boomerang, QStringLiteral("Boomerang"), {u"collage.gif"_s, u"collage.jpg"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        SessionBooth b;
        b.f.editEvent([](Omberly::Event& e) {
            e.settings.gifEnabled = true;
            e.settings.boomerangEnabled = true;
        });
        AppState& engine = b.start();
        feedPreview(b);
        b.choose(c.index);
        ASSERT_TRUE(b.keepUntil(BoothScreen::result));

        const QString folder = b.archivedFolder();
        EXPECT_EQ(Access::state(engine).archive.savedSessionEventID, b.f.event().id);
        EXPECT_EQ(QFileInfo(folder).absolutePath(), *engine.events().photosDir(b.f.event().id));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), c.files);
        EXPECT_EQ(Access::state(engine).archive.savedCollageURL, folder + QStringLiteral("/collage.jpg"));
        // Archiving again must hand back the name already saved. The next check proves that no
        // second session folder came of it.
        EXPECT_EQ(Access::archive(engine).archiveSession(), Access::state(engine).archive.savedSessionName);
        EXPECT_EQ(engine.events().sessions(b.f.event().id),
                  QStringList{*Access::state(engine).archive.savedSessionName});

        const QList<ActivityEntry> log = sessionsLogged(engine, b.f.event().id);
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log.first().layout, c.label);
        // The entry carries the mode's label and the time, while its optional session and count
        // stay unset.
        EXPECT_FALSE(log.first().session);
        EXPECT_FALSE(log.first().count);
        EXPECT_LE(qAbs(log.first().time.secsTo(QDateTime::currentDateTimeUtc())), 60);

        // The reset after an archived result archives nothing again, and empties the work folder.
        engine.handle(BoothIntent::StartOver{});
        // Waits for queued file work first, so that a second archive made late would be counted
        // and the work folder has been emptied.
        ASSERT_TRUE(drain(engine));
        EXPECT_EQ(engine.events().sessions(b.f.event().id).size(), 1);
        EXPECT_TRUE(b.tmpEntries().isEmpty());
    }
}

// The session starts in one event, and the active event changes while the guest is on the review
// screen. The session stays with its own event as long as that event exists, and moves to the
// active one once it is gone.
TEST(SessionArchive, ASessionWhoseEventWasDeletedLandsInTheLiveEvent) {
    SessionBooth b;
    AppState& engine = b.start();
    const QString first = b.f.event().id;
    b.choose(Index::postcard);
    ASSERT_TRUE(b.reach(BoothScreen::review));

    const auto next = engine.events().create(QStringLiteral("Next Day"), QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(next);
    // The active event is read from the defaults, so the new ID has to be stored before
    // reloadActiveEvent() can pick it up.
    b.f.defaults->set(QStringLiteral("activeEventID"), next->id);
    engine.reloadActiveEvent();
    EXPECT_EQ(engine.sessionEvent(), first);
    // The folder is deleted on disk without telling the engine. sessionEvent() must notice by
    // itself, as the next check asks again with no reload in between.
    ASSERT_TRUE(QDir(b.f.dataDir() + QStringLiteral("/events/") + first).removeRecursively());
    EXPECT_EQ(engine.sessionEvent(), next->id);

    ASSERT_TRUE(b.keepUntil(BoothScreen::result));
    EXPECT_EQ(Access::state(engine).archive.savedSessionEventID, next->id);
    EXPECT_EQ(engine.events().sessions(next->id).size(), 1);
    EXPECT_EQ(sessionsLogged(engine, next->id).size(), 1);
}

// Here the event's folder stays and just its event.json is removed. Archiving must fail, say so in
// the log and leave the files where they are, while the guest still gets to the result screen.
TEST(SessionArchive, AnEventWithoutItsRecordNeverReceivesTheSession) {
    SessionBooth b;
    AppState& engine = b.start();
    const QString eventID = b.f.event().id;
    b.choose(Index::postcard);
    ASSERT_TRUE(b.reach(BoothScreen::review));
    ASSERT_TRUE(QFile::remove(eventJSON(b, eventID)));
    LogCapture log;
    ASSERT_TRUE(b.keepUntil(BoothScreen::result));

    EXPECT_TRUE(log.contains(QStringLiteral("AppState: couldn't archive the session into ") + eventID +
                             QStringLiteral("; kept in tmp")));
    EXPECT_FALSE(Access::state(engine).archive.savedSessionName);
    // The failed attempt must not create the photos folder either, or the event's folder would
    // start to fill without a record.
    EXPECT_FALSE(
        QFileInfo::exists(b.f.dataDir() + QStringLiteral("/events/") + eventID + QStringLiteral("/photos")));
    EXPECT_EQ(b.tmpEntries(), (QStringList{QStringLiteral("capture-0.jpg"), QStringLiteral("collage.jpg")}));

    // Leaving sets the session aside instead of losing it.
    engine.handle(BoothIntent::StartOver{});
    // The flag marks a work folder that holds a session saved nowhere else. It is cleared once the
    // files have been moved to "unsaved", which leaves the work folder free for the next guest.
    EXPECT_FALSE(Access::state(engine).booth.tmpHoldsUnsaved);
    const QStringList unsaved =
        QDir(b.f.dataDir() + QStringLiteral("/unsaved")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(unsaved.size(), 1);
    // A postcard has one shot, so one capture file must be found in the folder set aside.
    EXPECT_EQ(SessionStore::shotFiles(b.f.dataDir() + QStringLiteral("/unsaved/") + unsaved.first()).size(),
              1);
}

// A strip gets poses.gif when autoGif is on. A postcard has a single shot and the GIF mode already
// makes its own animation, so neither gets one even with the setting on.
TEST(SessionArchive, ThePosesGIFIsMadeForPhotoSeriesOnly) {
    struct Case {
        qint64 index;
        bool autoGif;
        bool poses;
    };
    for (const Case& c : {Case{Index::strip, true, true}, Case{Index::strip, false, false},
                          Case{Index::postcard, true, false}, Case{Index::gif, true, false}}) {
        SCOPED_TRACE(std::to_string(c.index) + (c.autoGif ? " with" : " without"));
        SessionBooth b;
        b.f.editEvent([&](Omberly::Event& e) {
            e.settings.gifEnabled = true;
            e.settings.autoGif = c.autoGif;
        });
        AppState& engine = b.start();
        LogCapture log;
        b.choose(c.index);
        ASSERT_TRUE(b.keepUntil(BoothScreen::result));
        // The poses GIF is made by queued file work, which may still be running when the result
        // screen appears. Checking before it has drained would make the answer depend on timing.
        ASSERT_TRUE(drain(engine));
        EXPECT_EQ(QFileInfo::exists(b.archivedFolder() + QStringLiteral("/poses.gif")), c.poses);
        // Leaving the GIF out is a normal outcome, so it must not show up in the log as a failure.
        EXPECT_TRUE(log.linesStartingWith(QStringLiteral("AppState: couldn't")).isEmpty());
    }
}

// The files have the names of shots but can't be decoded as pictures. Two are enough to make a
// series, so the GIF is attempted and fails.
TEST(SessionArchive, APosesGIFThatCannotBeMadeIsLogged) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.autoGif = true; });
    AppState& engine = b.start();
    const QString folder = b.f.root.filePath(QStringLiteral("damaged"));
    QDir().mkpath(folder);
    for (const char* name : {"capture-0.jpg", "capture-1.jpg"}) {
        QFile file(folder + u'/' + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    LogCapture log;
    // Called directly on a prepared folder, so no session or archive step adds lines of its own to
    // the log.
    Access::archive(engine).finishOutputs(folder, b.f.event().id);
    ASSERT_TRUE(drain(engine));
    // Compares the whole list, so the failure must be logged once and no other engine line may
    // appear with it.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("AppState: ")),
              QStringList{QStringLiteral("AppState: couldn't make the poses GIF")});
}

TEST(SessionArchive, SessionsGoIntoTheEventsAlbumAfterTheirPosesGIF) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) {
        e.settings.saveToPhotos = true;
        e.settings.autoGif = true;
        e.settings.gifEnabled = true;
    });
    // Access is granted before the engine starts, so the first session can be added without
    // asking.
    b.f.photos->status = PhotoLibraryAccess::allowed;
    AppState& engine = b.start();
    b.choose(Index::strip);
    ASSERT_TRUE(b.keepUntil(BoothScreen::result));
    // Adding to the album goes on after the result screen is shown, so the test waits for the
    // counter. It counts sessions, not files: six files go in and it reads 1.
    ASSERT_TRUE(settle([&] { return engine.photosSaved() == 1; }));
    const FakePhotoLibrary::Addition first = b.f.photos->additions.first();
    // The order matters: the collage first, then the shots, then poses.gif. Its presence shows
    // that the hand-over waited until the GIF was made.
    EXPECT_EQ(names(first.files), (QStringList{u"collage.jpg"_s, u"capture-0.jpg"_s, u"capture-1.jpg"_s,
                                               u"capture-2.jpg"_s, u"capture-3.jpg"_s, u"poses.gif"_s}));
    EXPECT_EQ(QFileInfo(first.files.first()).absolutePath(), b.archivedFolder());
    EXPECT_EQ(first.albumTitle, QStringLiteral("Summer Party"));
    // The first addition knows no album yet and gives just a title. The ID that comes back is
    // stored under the event's own key, and the second session passes that ID instead of creating
    // another album.
    EXPECT_FALSE(first.albumID);
    const QString key = QStringLiteral("photosAlbum.") + b.f.event().id;
    EXPECT_EQ(b.f.defaults->string(key), QStringLiteral("album-Summer Party"));
    EXPECT_EQ(engine.photosAccess(), PhotoLibraryAccess::allowed);

    // The next session of the event goes into the same album; an animation brings its GIF.
    engine.handle(BoothIntent::StartOver{});
    b.choose(Index::gif);
    ASSERT_TRUE(b.reach(BoothScreen::result));
    ASSERT_TRUE(settle([&] { return engine.photosSaved() == 2; }));
    const FakePhotoLibrary::Addition second = b.f.photos->additions.last();
    EXPECT_EQ(second.albumID, QStringLiteral("album-Summer Party"));
    // The animation takes the place of collage.jpg, and there is no poses.gif although autoGif is
    // on.
    EXPECT_EQ(names(second.files), (QStringList{u"collage.gif"_s, u"capture-0.jpg"_s, u"capture-1.jpg"_s,
                                                u"capture-2.jpg"_s, u"capture-3.jpg"_s}));
}

// Covers limited access, which is enough to add, two states that stop the saving, and a library
// that accepts the session and then fails.
TEST(SessionArchive, PhotosSavingFollowsTheLibrarysAnswer) {
    struct Case {
        PhotoLibraryAccess access;
        std::optional<Snapwell::PhotoLibraryError::Kind> failure;
        QString logLine; // empty: added
        std::optional<QString> shownError;
    };
    // Missing access is logged but not shown as an error. A failed save gives both a log line and
    // a message in photosError(), and the two are worded differently.
    const Case cases[] = {
        {PhotoLibraryAccess::limited, std::nullopt, QString(), std::nullopt},
        {PhotoLibraryAccess::denied, std::nullopt,
         QStringLiteral("AppState: Lumabo Albums access is denied; not saving this session there"),
         std::nullopt},
        {PhotoLibraryAccess::notDetermined, std::nullopt,
         QStringLiteral("AppState: Lumabo Albums access is notDetermined; not saving this session there"),
         std::nullopt},
        {PhotoLibraryAccess::allowed, Snapwell::PhotoLibraryError::Kind::albumNotCreated,
         QStringLiteral(
             "AppState: couldn't save to the Lumabo Albums folder: The album couldn't be created."),
         QStringLiteral("Couldn't add the last session to the Lumabo Albums folder: The album couldn't be "
                        "created.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine.toStdString());
        SessionBooth b;
        b.f.editEvent([](Omberly::Event& e) { e.settings.saveToPhotos = true; });
        b.f.photos->status = c.access;
        b.f.photos->failure = c.failure;
        AppState& engine = b.start();
        LogCapture log;
        b.choose(Index::postcard);
        ASSERT_TRUE(b.keepUntil(BoothScreen::result));
        const bool expectAdded = c.logLine.isEmpty();
        // Each outcome ends the wait in its own way. An added session raises the counter, and the
        // two access rows log a line that starts with "AppState: Lumabo Albums". The failing row's
        // line starts with "AppState: couldn't", so that one is noticed through photosError().
        ASSERT_TRUE(settle([&] {
            return expectAdded
                       ? engine.photosSaved() == 1
                       : !log.linesStartingWith(QStringLiteral("AppState: Lumabo Albums")).isEmpty() ||
                             engine.photosError().has_value();
        }));
        if (!expectAdded) {
            EXPECT_TRUE(log.contains(c.logLine));
            EXPECT_EQ(engine.photosSaved(), 0);
        }
        EXPECT_EQ(engine.photosError(), c.shownError);
        // Even with access undetermined, saving a session must not bring up the library's question
        // in front of a guest.
        EXPECT_EQ(b.f.photos->requests, 0);
    }
}

// With uploads on, the sharing part must be told the event's ID and the name of the archived
// session.
TEST(SessionArchive, OnlineSharingHearsOfEveryArchivedSessionWhenUploadsAreOn) {
    for (const bool uploads : {true, false}) {
        SessionBooth b;
        b.f.editEvent([&](Omberly::Event& e) { e.settings.cloudUpload = uploads; });
        AppState& engine = b.start();
        b.choose(Index::postcard);
        ASSERT_TRUE(b.keepUntil(BoothScreen::result));
        if (uploads) {
            ASSERT_TRUE(b.f.online);
            EXPECT_TRUE(b.f.online->calls.contains(
                QStringLiteral("sessionArchived %1 %2")
                    .arg(b.f.event().id, *Access::state(engine).archive.savedSessionName)));
        } else {
            // With uploads off, the sharing part must not even be built, which is a stronger check
            // than finding no calls on it.
            EXPECT_EQ(b.f.onlinesBuilt, 0);
        }
    }
}

// Makes the same request during a session and after it. The first must be dropped, and the second
// must reach the library.
TEST(SessionArchive, PhotosAccessIsNeverAskedForDuringASession) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.saveToPhotos = true; });
    AppState& engine = b.start();
    // Counting starts afresh here, so whatever start() did has no part in the checks below.
    b.f.photos->requests = 0;
    b.choose(Index::postcard);
    engine.requestPhotosAccessIfNeeded();
    // Lets pending events run, so that a request that was merely delayed would still be counted.
    spin();
    EXPECT_EQ(b.f.photos->requests, 0);
    EXPECT_EQ(engine.photosAccess(), PhotoLibraryAccess::notDetermined);

    engine.startOver();
    engine.requestPhotosAccessIfNeeded();
    ASSERT_TRUE(settle([&] { return engine.photosAccess() == PhotoLibraryAccess::allowed; }));
    EXPECT_EQ(b.f.photos->requests, 1);

    // Once decided, the library is not asked again.
    engine.requestPhotosAccessIfNeeded();
    // An explicit request must also be answered from the known state: the count stays at 1 after
    // both calls.
    auto asking = engine.requestPhotosAccess();
    spin();
    EXPECT_EQ(b.f.photos->requests, 1);
}

// The first guest leaves a strip session on one of four screens, and a second guest then takes a
// postcard. Each guest has a colour of their own, so a picture that crossed over shows up in the
// pixels even when the file names are right.
TEST(SessionArchive, TheNextGuestNeverGetsTheLastGuestsPhotos) {
    const QColor lastGuest(220, 30, 30);
    const QColor nextGuest(30, 60, 220);
    for (const BoothScreen leftOn :
         {BoothScreen::countdown, BoothScreen::review, BoothScreen::processing, BoothScreen::result}) {
        SCOPED_TRACE(Omberly::toRaw(leftOn).toStdString());
        SessionBooth b;
        AppState& engine = b.start();
        b.camera->standard.color = lastGuest;
        b.choose(Index::strip);
        switch (leftOn) {
        case BoothScreen::countdown:
            // A strip takes four shots, so leaving after the third breaks off the series with
            // files already made and one shot still to come.
            ASSERT_TRUE(settle([&] { return b.camera->captureCount == 3; }));
            engine.handle(BoothIntent::StartOver{});
            break;
        case BoothScreen::review:
            ASSERT_TRUE(b.reach(BoothScreen::review));
            engine.handle(BoothIntent::StartOver{});
            break;
        case BoothScreen::processing: {
            ASSERT_TRUE(b.reach(BoothScreen::review));
            // Keeps the image workers occupied, so the work started by Keep can't finish before
            // startOver() is called. The blocker goes away at the end of this block, which frees
            // the workers for the next guest's collage.
            BusyPool blocker(&imageWorkers());
            engine.handle(BoothIntent::Keep{QStringLiteral("Sepia")});
            engine.startOver();
            break;
        }
        default:
            ASSERT_TRUE(b.keepUntil(BoothScreen::result));
            engine.handle(BoothIntent::StartOver{});
            break;
        }
        ASSERT_EQ(engine.screen(), BoothScreen::attract);

        b.camera->standard.color = nextGuest;
        b.choose(Index::postcard);
        ASSERT_TRUE(b.keepUntil(BoothScreen::result));
        const QString folder = b.archivedFolder();
        // The strip could have left capture-1.jpg and later ones, so the exact list shows that
        // none of them came along.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
                  (QStringList{QStringLiteral("capture-0.jpg"), QStringLiteral("collage.jpg")}));
        EXPECT_TRUE(nearly(centreColour(folder + QStringLiteral("/capture-0.jpg")), nextGuest));
        // The collage in memory is checked as well as the shot on disk, since a late result from
        // the first guest could replace one without the other.
        EXPECT_TRUE(nearly(engine.collageImage()->pixelColor(900, 600), nextGuest));
        EXPECT_EQ(engine.printFileURL(), folder + QStringLiteral("/collage.jpg"));
        // The session that was broken off must not leave its half-built output behind either.
        EXPECT_TRUE(b.buildFolders().isEmpty());
    }
}

namespace {

// What a process that stops dead does: nothing after it runs.
struct Crash {};

// Hidden and system entries are listed too, so a dotfile or a broken link can't make a folder look
// empty. A missing folder also gives an empty list.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Creates the parent folders as needed. A failed ASSERT here ends just this helper: the failure is
// recorded, but the calling test goes on.
void writeText(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that can't be opened reads as empty, so a comparison proves something only when the
// expected text isn't empty.
QByteArray readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The one session folder in "unsaved" and its files, or nothing.
QStringList unsavedSession(const SessionBooth& b, QString* folder = nullptr) {
    const QString unsaved = b.f.dataDir() + QStringLiteral("/unsaved");
    const QStringList sessions = entriesOf(unsaved);
    // More than one session gives a list that matches no expected files, so the caller's
    // comparison fails with a readable text. The folder is filled in for exactly one session and
    // is left untouched otherwise.
    if (sessions.size() != 1) {
        return sessions.isEmpty() ? QStringList() : QStringList{QStringLiteral("several sessions")};
    }
    if (folder != nullptr) {
        *folder = unsaved + u'/' + sessions.first();
    }
    return entriesOf(unsaved + u'/' + sessions.first());
}

} // namespace

TEST(SessionArchive, ASessionLeftInTheWorkFolderIsSetAsideAtStart) {
    struct Case {
        const char* name;
        QStringList left;     // in the work folder when the booth starts
        QStringList setAside; // what "unsaved" keeps
    };
    // The print sheet isn't kept. It is dropped from the first row, and when it is all that was
    // left, no session is set aside.
    const Case cases[] = {
        {"result",
         {u"capture-0.jpg"_s, u"capture-1.jpg"_s, u"collage.jpg"_s, u"collage_print.jpg"_s},
         {u"capture-0.jpg"_s, u"capture-1.jpg"_s, u"collage.jpg"_s}},
        {"shots on review", {u"capture-0.jpg"_s}, {u"capture-0.jpg"_s}},
        {"animation", {u"collage.gif"_s, u"collage.jpg"_s}, {u"collage.gif"_s, u"collage.jpg"_s}},
        {"print sheet only", {u"collage_print.jpg"_s}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBooth b;
        for (const QString& name : c.left) {
            // Written before start(), which is when leftovers are dealt with. Each file contains
            // its own name, so a mix-up or an overwrite would show when it is read back.
            writeText(b.f.session->tmpDir() + u'/' + name, name.toUtf8());
        }
        AppState& engine = b.start();
        EXPECT_FALSE(Access::state(engine).booth.tmpHoldsUnsaved);

        // The next guest's session empties the work folder; the earlier guest's files are elsewhere.
        b.choose(Index::postcard);
        ASSERT_TRUE(b.keepUntil(BoothScreen::result));
        QString folder;
        EXPECT_EQ(unsavedSession(b, &folder), c.setAside);
        for (const QString& name : c.setAside) {
            EXPECT_EQ(readText(folder + u'/' + name), name.toUtf8());
        }
        // Just the new guest's postcard is in the event. The earlier session went to "unsaved" and
        // wasn't archived as if it belonged there.
        EXPECT_EQ(engine.events().sessions(b.f.event().id).size(), 1);
    }
}

// The files can't be moved away, and starting a session would empty the work folder. The booth
// must therefore refuse the session rather than lose the earlier guest's shot.
TEST(SessionArchive, ALeftoverSessionThatCannotBeSetAsideBlocksTheNextSession) {
    SessionBooth b;
    // The second argument takes the place of the step that moves a file. It returns an error text,
    // or nothing on success, so with this one every move fails. The store has to be swapped before
    // start() uses it.
    b.f.session = std::make_unique<SessionStore>(
        b.f.dataDir(),
        [](const QString&, const QString&) -> std::optional<QString> { return QStringLiteral("disk full"); });
    writeText(b.f.session->tmpDir() + QStringLiteral("/capture-0.jpg"), "shot");
    LogCapture log;
    AppState& engine = b.start();
    EXPECT_TRUE(Access::state(engine).booth.tmpHoldsUnsaved);
    EXPECT_TRUE(log.contains(
        QStringLiteral("AppState: tmp holds an unarchived session from before; not purging it")));

    b.choose(Index::postcard);
    EXPECT_EQ(engine.screen(), BoothScreen::error);
    spin();
    // Waits for background work as well, so that a purge already under way would have removed the
    // shot before the check below.
    QThreadPool::globalInstance()->waitForDone(kHangBoundMs);
    EXPECT_EQ(entriesOf(b.f.session->tmpDir()), QStringList{QStringLiteral("capture-0.jpg")});
}

// Stops the archiving at each of its steps in turn. Wherever it stops, the event must not list a
// partial session, and the next start must bring all the files together in "unsaved".
TEST(SessionArchive, AnArchiveCutShortByACrashIsSetAsideWholeAtTheNextStart) {
    const QStringList files{QStringLiteral("capture-0.jpg"), QStringLiteral("capture-1.jpg"),
                            QStringLiteral("collage.jpg")};
    // One step per file, then the step that gives the session its name.
    for (int crashAfter = 0; crashAfter <= files.size(); ++crashAfter) {
        SCOPED_TRACE(crashAfter);
        SessionBooth b;
        const QString eventID = b.f.event().id;
        QString photos;
        {
            // The run that crashed.
            Snapwell::EventStore events(b.f.dataDir(), b.f.defaults);
            photos = events.photosDir(eventID).value_or(QString());
            ASSERT_FALSE(photos.isEmpty());
            int moves = 0;
            SessionStore crashing(
                b.f.dataDir(), [&](const QString& from, const QString& to) -> std::optional<QString> {
                    // Checked before each move: the session must not be listed while its files are
                    // still arriving, nor before the last step has named it.
                    EXPECT_TRUE(events.sessions(eventID).isEmpty());
                    // The counter is compared before it goes up, so crashAfter is the number of
                    // moves that succeed. At 0 nothing has moved. At 3 all three files have moved
                    // and the naming step is the one that stops.
                    if (moves++ == crashAfter) {
                        throw Crash();
                    }
                    return QFile::rename(from, to) ? std::nullopt
                                                   : std::optional<QString>(QStringLiteral("rename"));
                });
            for (const QString& name : files) {
                writeText(crashing.tmpDir() + u'/' + name, name.toUtf8());
            }
            EXPECT_THROW(crashing.save(photos), Crash);
            EXPECT_TRUE(events.sessions(eventID).isEmpty());
        }

        AppState& engine = b.start();
        EXPECT_TRUE(engine.events().sessions(eventID).isEmpty());
        // The unfinished folder must be gone from the event's photos, not just left out of the
        // list of sessions.
        EXPECT_TRUE(entriesOf(photos).isEmpty());
        EXPECT_TRUE(entriesOf(b.f.session->tmpDir()).isEmpty());
        QString folder;
        // With crashAfter 1, one file was already under photos and two were still in the work
        // folder. All three must end up in the same folder with their contents intact.
        EXPECT_EQ(unsavedSession(b, &folder), files);
        for (const QString& name : files) {
            EXPECT_EQ(readText(folder + u'/' + name), name.toUtf8());
        }
        EXPECT_FALSE(Access::state(engine).booth.tmpHoldsUnsaved);
    }
}

TEST(SessionArchive, BuildFoldersLeftByACrashAreRemovedAtStart) {
    SessionBooth b;
    writeText(b.f.dataDir() + QStringLiteral("/.build-a1B2c3/collage.jpg"), "half a collage");
    ASSERT_TRUE(QDir().mkpath(b.f.dataDir() + QStringLiteral("/.build-Zz9y8x")));
    // A link is removed, never followed.
    const QString outside = b.f.root.filePath(QStringLiteral("outside"));
    writeText(outside + QStringLiteral("/keep.jpg"), "keep");
    ASSERT_TRUE(QFile::link(outside, b.f.dataDir() + QStringLiteral("/.build-link00")));
    // Makes sure that all three are seen first, the link included. Otherwise the empty list after
    // start() would prove nothing.
    ASSERT_EQ(b.buildFolders().size(), 3);

    b.start();
    EXPECT_TRUE(b.buildFolders().isEmpty());
    // Deleting through the link would have taken this file with it.
    EXPECT_EQ(readText(outside + QStringLiteral("/keep.jpg")), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo::exists(b.f.dataDir() + QStringLiteral("/events")));
}

// Holds up the file work so that the moment between archiving and making the poses GIF can be
// looked at. The note must be there during that time if a GIF is still due, and gone once it is
// made.
TEST(SessionArchive, AnArchiveCarriesTheNoteOfWhatItLacksUntilThatIsMade) {
    for (const bool autoGif : {true, false}) {
        SCOPED_TRACE(autoGif);
        SessionBooth b;
        b.f.editEvent([&](Omberly::Event& e) { e.settings.autoGif = autoGif; });
        AppState& engine = b.start();
        // Finishes the work queued by start() first, so that the blocking job below is what the
        // archive's outputs wait for.
        ASSERT_TRUE(drain(engine));
        b.f.fillWorkFolder(2);
        // The file chain is busy with an earlier job, so the poses GIF waits behind it: the moment a kill
        // would leave the session without it.
        const auto release = std::make_shared<std::atomic<bool>>(false);
        // Lets the job go on every way out of the test, so the engine never waits for it long.
        const std::shared_ptr<void> releaseOnExit(nullptr, [release](void*) { *release = true; });
        // The job holds its own share of the flag, so the flag lives as long as the job does. It
        // looks every 10 ms and gives up after kHangBoundMs, which keeps a failed test from
        // hanging.
        Access::enqueueFileWork(engine, [release] {
            for (int waited = 0; !*release && waited < kHangBoundMs; waited += 10) {
                QThread::msleep(10);
            }
        });
        ASSERT_TRUE(Access::archive(engine).archiveSession());
        const QString folder = b.archivedFolder();
        const QString marker = folder + u'/' + Snapwell::SessionArchive::outputsPendingFile;
        // With autoGif off nothing is missing from the archive, so no note is written.
        EXPECT_EQ(QFileInfo::exists(marker), autoGif);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/poses.gif")));
        // Moving the session's files doesn't wait for the blocked chain: the work folder is
        // already empty while the GIF is still to come.
        EXPECT_TRUE(entriesOf(b.f.session->tmpDir()).isEmpty());

        *release = true;
        ASSERT_TRUE(drain(engine));
        // The note may go a little after the queued job ends, so its removal is waited for. The
        // second drain then covers work queued in the meantime.
        EXPECT_TRUE(settle([&] { return !QFileInfo::exists(marker); }));
        ASSERT_TRUE(drain(engine));
        EXPECT_EQ(QFileInfo::exists(folder + QStringLiteral("/poses.gif")), autoGif);
    }
}

// Builds on disk what an interrupted run leaves and starts the booth once. The cut session must
// get its GIF, its place in the album and its hand-off to sharing, while the complete one is left
// alone.
TEST(SessionArchive, OutputsCutShortByAKillAreFinishedAtTheNextStart) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) {
        e.settings.autoGif = true;
        e.settings.saveToPhotos = true;
        e.settings.cloudUpload = true;
    });
    b.f.photos->status = PhotoLibraryAccess::allowed;
    const QString eventID = b.f.event().id;
    const QString photos = b.f.dataDir() + QStringLiteral("/events/") + eventID + QStringLiteral("/photos");
    // What a kill right after archiving leaves: shots, collage and the note, but no poses GIF; and a
    // session archived before the event made poses GIFs, complete as it is.
    const QString cut = QStringLiteral("20260613_181502_abcdefghij");
    // This session lacks poses.gif as well, so a missing GIF can't be what marks a session as
    // unfinished. The difference between the two is the note.
    const QString older = QStringLiteral("20260613_170000_klmnopqrst");
    QImage shot(320, 240, QImage::Format_RGB32);
    shot.fill(Qt::darkCyan);
    for (const QString& session : {cut, older}) {
        ASSERT_TRUE(QDir().mkpath(photos + u'/' + session));
        for (const char* name : {"capture-0.jpg", "capture-1.jpg", "collage.jpg"}) {
            ASSERT_TRUE(shot.save(photos + u'/' + session + u'/' + QLatin1String(name), "JPEG"));
        }
    }
    // The note is an empty file: that it exists is enough to have the session picked up.
    writeText(photos + u'/' + cut + u'/' + Snapwell::SessionArchive::outputsPendingFile, QByteArray());

    // Set up before start(), because the line about finishing the outputs is expected from the
    // start itself.
    LogCapture log;
    AppState& engine = b.start();
    ASSERT_TRUE(settle([&] { return engine.photosSaved() == 1; }));
    ASSERT_TRUE(settle([&] {
        return !QFileInfo::exists(photos + u'/' + cut + u'/' + Snapwell::SessionArchive::outputsPendingFile);
    }));
    ASSERT_TRUE(drain(engine));
    EXPECT_TRUE(QFileInfo::exists(photos + u'/' + cut + QStringLiteral("/poses.gif")));
    EXPECT_FALSE(QFileInfo::exists(photos + u'/' + older + QStringLiteral("/poses.gif")));
    // One addition in all: the older session must not be put into the album a second time.
    ASSERT_EQ(b.f.photos->additions.size(), 1);
    // poses.gif is in the list although it was missing at start, so it was made before the files
    // were handed over, as in an uninterrupted session.
    EXPECT_EQ(names(b.f.photos->additions.first().files),
              (QStringList{u"collage.jpg"_s, u"capture-0.jpg"_s, u"capture-1.jpg"_s, u"poses.gif"_s}));
    ASSERT_TRUE(b.f.online);
    EXPECT_TRUE(b.f.online->calls.contains(QStringLiteral("sessionArchived %1 %2").arg(eventID, cut)));
    EXPECT_FALSE(b.f.online->calls.contains(QStringLiteral("sessionArchived %1 %2").arg(eventID, older)));
    EXPECT_TRUE(log.contains(QStringLiteral("AppState: finishing the outputs of ") + eventID + u'/' + cut +
                             QStringLiteral(", cut short before")));
}
