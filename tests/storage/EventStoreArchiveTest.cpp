/*
 * Checks how an event store reads and changes the session folders on disk: their order, hidden
 * markers, summaries, thumbnails, and its refusal to follow symbolic links. Each test gets its own
 * temporary directory, puts files or links there behind the store's back, then compares the
 * store's answers with the folder contents. Several tests also watch the change signal or the
 * captured log, since a repeated request has to stay silent. No state passes from one test to the
 * next.
 */
#include "storage/EventStore.h"

#include "StorageTestSupport.h"
#include "support/FileTraps.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

using Omberly::SessionSummary;
using Snapwell::EventStore;
using namespace StorageTest;

namespace {

// Member order matters: the initialisers run top to bottom, so the directory exists before the
// store and the store before the event it creates. Destruction runs in reverse, so the store goes
// before its directory is deleted.
struct ArchiveFixture {
    QTemporaryDir root;
    std::unique_ptr<EventStore> store = std::make_unique<EventStore>(
        root.path(),
        Platform::UserDefaults::at(root.path() + QStringLiteral("/config"), QStringLiteral("t")));
    QString id = store->create(QStringLiteral("Gala"), QDateTime::currentDateTimeUtc())->id;
    // Only builds the path and creates nothing, which lets tests put a plain file or a link where
    // a session folder belongs. The result of photosDir is dereferenced unchecked, so call this
    // only while the store accepts the event's folder.
    QString session(const QString& name) const { return *store->photosDir(id) + u'/' + name; }
    QString addSession(const QString& name) const {
        QDir().mkpath(session(name));
        return session(name);
    }
};

// The default 800 by 600 is 4:3. A failed assertion leaves only this helper, not the calling test.
void writeCollage(const QString& path, QColor colour, int width = 800, int height = 600) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path, "jpeg"));
}

void setModified(const QString& path, const QDateTime& time) {
    QFile file(path);
    // setFileTime needs an open file, and ReadWrite keeps the contents. Given a link, this changes
    // the time of the link's target.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

std::optional<QByteArray> newestThumbnail(const ArchiveFixture& f) {
    const QList<SessionSummary> summaries = f.store->sessionSummaries(f.id, 1);
    // No session and a session without a thumbnail both come back as nullopt. The limit of 1 is
    // enough because the callers have a single session.
    return summaries.isEmpty() ? std::nullopt : summaries.first().thumbnail;
}

// Holds the arguments of one signal. The defaulted equality lets a test compare a whole list at
// once, which covers number, order and values together.
struct HookCall {
    QString event;
    QString session;
    bool hidden;
    friend bool operator==(const HookCall&, const HookCall&) = default;
};

} // namespace

TEST(EventStoreArchive, SessionsNewestFirstWithoutSystemFiles) {
    ArchiveFixture f;
    f.addSession(QStringLiteral("20260603_181502_aaaaaaaaaa"));
    f.addSession(QStringLiteral("20260603_191502_bbbbbbbbbb"));
    ASSERT_TRUE(writeFile(f.session(QStringLiteral(".DS_Store")), "x"));
    // The names begin with date and time, so descending name order is newest first: 191502 comes
    // before 181502, although it was created second.
    EXPECT_EQ(f.store->sessions(f.id), (QStringList{QStringLiteral("20260603_191502_bbbbbbbbbb"),
                                                    QStringLiteral("20260603_181502_aaaaaaaaaa")}));
    // An unknown event and an id that would climb to the parent folder both give an empty list.
    EXPECT_TRUE(f.store->sessions(QStringLiteral("missing")).isEmpty());
    EXPECT_TRUE(f.store->sessions(QStringLiteral("..")).isEmpty());
}

TEST(EventStoreArchive, HidingAndShowingCallTheHookOnChangesOnly) {
    ArchiveFixture f;
    const QString s = QStringLiteral("20260603_181502_aaaaaaaaaa");
    const QString folder = f.addSession(s);
    QList<HookCall> calls;
    // With no context object the lambda runs directly inside the emitting call, so the list is
    // already up to date when setHidden returns.
    QObject::connect(f.store.get(), &EventStore::hiddenChanged,
                     [&](const QString& event, const QString& session, bool hidden) {
                         calls.append({event, session, hidden});
                     });
    EXPECT_TRUE(f.store->setHidden(true, s, f.id));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/hidden")));
    EXPECT_TRUE(f.store->isHidden(s, f.id));
    // Hiding a hidden session succeeds but changes nothing, so the three successful calls leave
    // only two records.
    EXPECT_TRUE(f.store->setHidden(true, s, f.id));
    EXPECT_TRUE(f.store->setHidden(false, s, f.id));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/hidden")));
    EXPECT_EQ(calls, (QList<HookCall>{{f.id, s, true}, {f.id, s, false}}));

    // A session that does not exist, a name that leaves the photos folder, and an empty event id:
    // each is refused without a signal, so the count stays at 2.
    for (const auto& [session, event] :
         {std::pair{QStringLiteral("20990101_000000_nonexisting"), f.id},
          std::pair{QStringLiteral("../photos"), f.id}, std::pair{s, QString()}}) {
        EXPECT_FALSE(f.store->setHidden(true, session, event));
        EXPECT_FALSE(f.store->isHidden(session, event));
    }
    EXPECT_EQ(calls.size(), 2);
}

TEST(EventStoreArchive, MarkerThatCannotChangeReportsFailureAndCallsNothing) {
    ArchiveFixture f;
    int calls = 0;
    QObject::connect(f.store.get(), &EventStore::hiddenChanged, [&calls] { ++calls; });
    // A stray file where a session folder should be: no marker can be written into it.
    ASSERT_TRUE(writeFile(f.session(QStringLiteral("20260603_181502_file")), "x"));
    EXPECT_FALSE(f.store->setHidden(true, QStringLiteral("20260603_181502_file"), f.id));
    // A marker that is a folder with something in it cannot be removed.
    const QString stuck = f.addSession(QStringLiteral("20260603_181502_stuck"));
    // The file inside makes the marker a non-empty folder. It still counts as a marker, so the
    // session must go on reading as hidden after the failed removal.
    ASSERT_TRUE(writeFile(stuck + QStringLiteral("/hidden/x"), "x"));
    EXPECT_FALSE(f.store->setHidden(false, QStringLiteral("20260603_181502_stuck"), f.id));
    EXPECT_TRUE(f.store->isHidden(QStringLiteral("20260603_181502_stuck"), f.id));
    EXPECT_EQ(calls, 0);
}

TEST(EventStoreArchive, SummariesOfTheNewestSessions) {
    ArchiveFixture f;
    // Creates 181501 to 181505, so a limit of 2 must return 05 and then 04.
    for (int i = 1; i <= 5; ++i) {
        f.addSession(QStringLiteral("20260603_18150%1_aaaaaaaaaa").arg(i));
    }
    ASSERT_TRUE(writeFile(f.session(QStringLiteral("20260603_181505_aaaaaaaaaa/collage.gif")), "GIF89a"));
    ASSERT_TRUE(f.store->setHidden(true, QStringLiteral("20260603_181504_aaaaaaaaaa"), f.id));
    const QList<SessionSummary> summaries = f.store->sessionSummaries(f.id, 2);
    ASSERT_EQ(summaries.size(), 2);
    // The GIF sets the third field but yields no thumbnail. The next session has the hidden marker
    // and no GIF, so the two flags cannot be mixed up unnoticed.
    EXPECT_EQ(summaries[0], (SessionSummary{QStringLiteral("20260603_181505_aaaaaaaaaa"), false, true, {}}));
    EXPECT_EQ(summaries[1], (SessionSummary{QStringLiteral("20260603_181504_aaaaaaaaaa"), true, false, {}}));
    EXPECT_TRUE(f.store->sessionSummaries(f.id, 0).isEmpty());
    // A limit above the number of sessions returns just the five that exist.
    EXPECT_EQ(f.store->sessionSummaries(f.id, 500).size(), 5);
}

TEST(EventStoreArchive, ThumbnailsAreCachedUntilTheCollageChanges) {
    ArchiveFixture f;
    const QString folder = f.addSession(QStringLiteral("20260603_181502_aaaaaaaaaa"));
    const QString thumb = folder + QStringLiteral("/thumb.jpg");
    writeCollage(folder + QStringLiteral("/collage.jpg"), Qt::red, 1200, 800);

    const auto first = newestThumbnail(f);
    ASSERT_TRUE(first);
    EXPECT_EQ(readFile(thumb), *first);
    // 1200 by 800 divided by 5 gives 240 by 160, so the proportions are kept.
    EXPECT_EQ(QImageReader(thumb).size(), QSize(240, 160));

    // As new as the collage: read, not made again.
    ASSERT_TRUE(writeFile(thumb, "cached"));
    const QDateTime collageTime = QFileInfo(folder + QStringLiteral("/collage.jpg")).lastModified();
    // Equal times are the boundary case and must count as fresh. The bytes "cached" are no
    // picture, so getting them back shows that the file was read and not rebuilt.
    setModified(thumb, collageTime);
    EXPECT_EQ(newestThumbnail(f), QByteArray("cached"));

    // The collage replaced later: a new thumbnail of the new picture.
    writeCollage(folder + QStringLiteral("/collage.jpg"), Qt::blue);
    // The time is set explicitly because two quick writes could otherwise carry the same
    // timestamp, and the thumbnail would still count as fresh.
    setModified(folder + QStringLiteral("/collage.jpg"), collageTime.addSecs(5));
    const auto rebuilt = newestThumbnail(f);
    ASSERT_TRUE(rebuilt);
    const QImage image = QImage::fromData(*rebuilt);
    // The new collage has another shape as well as another colour: 800 by 600 becomes 240 by 180,
    // where the old one gave a height of 160.
    EXPECT_EQ(image.size(), QSize(240, 180));
    // JPEG is lossy, so the blue value is only required to be high. A leftover red picture would
    // be near 0.
    EXPECT_GT(qBlue(image.pixel(120, 90)), 200);
    EXPECT_EQ(readFile(thumb), *rebuilt);
}

TEST(EventStoreArchive, NoCollageNoThumbnail) {
    ArchiveFixture f;
    const QString folder = f.addSession(QStringLiteral("20260603_181502_aaaaaaaaaa"));
    // Asking for a missing thumbnail must not leave an empty or placeholder file behind.
    EXPECT_FALSE(newestThumbnail(f));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/thumb.jpg")));
    // A thumbnail left without its collage still shows.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/thumb.jpg"), "kept"));
    EXPECT_EQ(newestThumbnail(f), QByteArray("kept"));
}

TEST(EventStoreArchive, LinkedSessionAndEventFoldersAreSkippedAndLoggedOnce) {
    ArchiveFixture f;
    const QString real = QStringLiteral("20260603_181502_aaaaaaaaaa");
    const QString linked = QStringLiteral("20260603_191502_bbbbbbbbbb");
    writeCollage(f.addSession(real) + QStringLiteral("/collage.jpg"), Qt::red);
    const QString outside = f.root.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    writeCollage(outside + QStringLiteral("/collage.jpg"), Qt::blue);
    ASSERT_TRUE(QFile::link(outside, f.session(linked)));
    // An event folder that links elsewhere, holding an event that reads well.
    const QString otherEvents = f.root.path() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(otherEvents));
    ASSERT_TRUE(QFile::copy(f.store->dir() + u'/' + f.id + QStringLiteral("/event.json"),
                            otherEvents + QStringLiteral("/event.json")));
    // The link put in place of the folder leads to the event's own intact data, so being a link is
    // the only reason left to refuse it.
    ASSERT_TRUE(QDir(f.store->dir()).rename(f.id, f.id + QStringLiteral(".real")));
    ASSERT_TRUE(
        QFile::link(f.store->dir() + u'/' + f.id + QStringLiteral(".real"), f.store->dir() + u'/' + f.id));

    LogCapture log;
    // Two rounds of four calls give eight chances to log the skipped folder, yet one line is
    // expected.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(f.store->list().isEmpty());
        EXPECT_FALSE(f.store->event(f.id));
        EXPECT_TRUE(f.store->sessions(f.id).isEmpty());
        EXPECT_FALSE(f.store->addPrints(1, f.id));
    }
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("EventStore: skipped ") + f.store->dir() + u'/' + f.id +
                                    QStringLiteral(", a symbolic link"))
                  .size(),
              1);

    // The event's own folder back: only the real session counts.
    ASSERT_TRUE(QFile::remove(f.store->dir() + u'/' + f.id));
    ASSERT_TRUE(QDir(f.store->dir()).rename(f.id + QStringLiteral(".real"), f.id));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(f.store->sessions(f.id), QStringList{real});
        const QList<SessionSummary> summaries = f.store->sessionSummaries(f.id, 10);
        ASSERT_EQ(summaries.size(), 1);
        EXPECT_EQ(summaries[0].name, real);
        EXPECT_FALSE(f.store->setHidden(true, linked, f.id));
        EXPECT_FALSE(f.store->sessionDir(linked, f.id));
    }
    // Neither a thumbnail nor a hidden marker was written through the link into the outside
    // folder.
    EXPECT_EQ(entries(outside), QStringList{QStringLiteral("collage.jpg")});
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("EventStore: skipped ") + f.session(linked) +
                                    QStringLiteral(", a symbolic link"))
                  .size(),
              1);
}

TEST(EventStoreArchive, AThumbnailThatIsAFifoOrALinkIsMadeAgainInItsPlace) {
    for (const bool fifo : {true, false}) {
        ArchiveFixture f;
        const QString folder = f.addSession(QStringLiteral("20260603_181502_aaaaaaaaaa"));
        writeCollage(folder + QStringLiteral("/collage.jpg"), Qt::red);
        const QString thumb = folder + QStringLiteral("/thumb.jpg");
        const QString outside = f.root.path() + QStringLiteral("/secret.txt");
        ASSERT_TRUE(writeFile(outside, "not for the console"));
        // Opening a FIFO for reading blocks while nothing writes to it, and reading the link would
        // return the text of the outside file. Neither may be treated as a cached thumbnail.
        ASSERT_TRUE(fifo ? FileTraps::makeFifo(thumb) : QFile::link(outside, thumb));
        // Newer than the collage, so that it would be taken as the cached thumbnail.
        if (!fifo) {
            setModified(outside, QDateTime::currentDateTime().addSecs(60));
        }

        std::optional<QByteArray> shown;
        // Wrapped rather than called directly, since a read of the FIFO would otherwise hang the
        // whole test run.
        ASSERT_TRUE(FileTraps::finishes([&] { shown = newestThumbnail(f); }, {thumb})) << fifo;
        ASSERT_TRUE(shown) << fifo;
        EXPECT_FALSE(QImage::fromData(*shown).isNull()) << fifo;
        // isFile follows links and would accept one to a regular file, so the link is ruled out
        // separately.
        EXPECT_TRUE(QFileInfo(thumb).isFile() && !QFileInfo(thumb).isSymLink()) << fifo;
        EXPECT_EQ(readFile(thumb), *shown);
        // Unchanged text shows that the link was replaced and the new thumbnail not written
        // through it.
        EXPECT_EQ(readFile(outside), QByteArray("not for the console"));
    }
}
