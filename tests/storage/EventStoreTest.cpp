/*
 * Runs an EventStore over a temporary folder with its own defaults, and checks what is on disk
 * after events are created, listed, recovered, deleted and migrated. An event is a folder beneath
 * "events" with an event.json, and may also hold photos and contacts; the defaults name the live
 * one. putEvent plants records without going through the store, and LogCapture shows what was
 * reported. Migration runs in the constructor, so those tests fill "save" before they build a
 * store.
 */
#include "storage/EventStore.h"
#include "storage/UserError.h"

#include "StorageTestSupport.h"
#include "support/FileTraps.h"

#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

using Omberly::Event;
using Snapwell::EventStore;
using Snapwell::UserError;
using namespace StorageTest;

namespace {

const QString kKey = QStringLiteral("activeEventID");

// root comes first because the defaults are built from its path; it is therefore also destroyed
// last. The store is not a member, so a test can lay out files before constructing one.
struct StoreFixture {
    QTemporaryDir root;
    std::shared_ptr<Platform::UserDefaults> defaults =
        Platform::UserDefaults::at(root.path() + QStringLiteral("/config"), QStringLiteral("test"));
    QString base() const { return root.path() + QStringLiteral("/Snapwell"); }
    QString events() const { return base() + QStringLiteral("/events"); }
    QString save() const { return base() + QStringLiteral("/save"); }
};

// Dates are in UTC so that their order and comparisons do not depend on the machine's time zone.
QDateTime utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0, int ms = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

Event stored(const QString& id, const QString& name, const QDateTime& date) {
    return Event(id, name, date, {}, {}, {}, date);
}

// Writes the record straight to disk, past the identifier check in save. The folder may differ
// from the event's identifier, which is how the list test makes a hidden and a copied folder.
// ASSERT_TRUE returns from this helper alone: a failed write marks the test as failed but lets it
// run on.
void putEvent(const StoreFixture& f, const Event& event, const QString& folder = {}) {
    const QString name = folder.isEmpty() ? event.id : folder;
    ASSERT_TRUE(writeFile(f.events() + u'/' + name + QStringLiteral("/event.json"),
                          Omberly::BoothJSON::encoder().encode(event)));
}

// Looked up anew on each call, because GenericDataLocation follows XDG_DATA_HOME and some tests
// change that variable.
QString trashed(const QString& name) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Trash/files/") + name;
}

} // namespace

TEST(EventStore, FirstActiveEventIsANewMyEventThatStays) {
    StoreFixture f;
    EventStore store(f.base(), f.defaults);
    EXPECT_TRUE(QFileInfo(f.events()).isDir());
    // The second of slack allows for a date cut to whole seconds, as create does: an event made at
    // 12:00:00.700 would be dated 12:00:00, before the clock reading taken here.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const Event first = store.activeEvent();
    EXPECT_EQ(first.name, QStringLiteral("My Event"));
    EXPECT_GE(first.date, before);
    EXPECT_EQ(f.defaults->string(kKey), first.id);
    const QString json = f.events() + u'/' + first.id + QStringLiteral("/event.json");
    ASSERT_TRUE(QFileInfo(json).isFile());
    const QDateTime written = QFileInfo(json).lastModified();

    // The second call has to find the event through the key rather than make another. The
    // unchanged modification time shows that it did not rewrite the record either.
    EXPECT_EQ(store.activeEvent(), first);
    EXPECT_EQ(store.list().size(), 1);
    EXPECT_EQ(QFileInfo(json).lastModified(), written);
}

TEST(EventStore, ActiveEventFallsBackToTheNewestAndRewritesTheKey) {
    // The keys are an identifier without a folder, a path that climbs out, a name with a dot in
    // it, and no key. Two of them resemble the existing "may" and must not be taken for it.
    for (const QString& storedKey :
         {QStringLiteral("deleted-event"), QStringLiteral("../may"), QStringLiteral("may.x"), QString()}) {
        StoreFixture f;
        EventStore store(f.base(), f.defaults);
        putEvent(f, stored(QStringLiteral("may"), QStringLiteral("May"), utc(2026, 5, 1)));
        putEvent(f, stored(QStringLiteral("june"), QStringLiteral("June"), utc(2026, 6, 3)));
        // The empty entry stands for a key that was never set. There is no live event to lose
        // then, so the message below is expected zero times.
        if (!storedKey.isEmpty()) {
            f.defaults->set(kKey, storedKey);
        }
        LogCapture log;
        EXPECT_EQ(store.activeEvent().id, QStringLiteral("june")) << storedKey.toStdString();
        EXPECT_EQ(f.defaults->string(kKey), QStringLiteral("june"));
        // A change of the live event is never silent.
        EXPECT_EQ(log.linesStartingWith(QStringLiteral("EventStore: the live event ") + storedKey +
                                        QStringLiteral(" can't be read; june is live now"))
                      .size(),
                  storedKey.isEmpty() ? 0 : 1);
    }
}

// However gala's record is damaged, activeEvent must keep the folder live, move the bad file to
// event.json.bad and write a new event.json. june has the later date, so a fallback to the newest
// event would show at once as the wrong identifier.
TEST(EventStore, AnUnreadableLiveEventIsKeptAsideAndItsFolderStaysTheLiveEvent) {
    struct Case {
        const char* what;
        // Returns whether the damage could be done, so that a failed setup stops the test.
        std::function<bool(const QString& json)> damage;
        QString name; // what the event is called afterwards
        std::optional<qint64> countdown;
    };
    const Case cases[] = {
        {"not JSON", [](const QString& json) { return writeFile(json, "{\"name\": \"Gala\", "); },
         QStringLiteral("Recovered event"), std::nullopt},
        // Everything but the identifier reads: the rest is kept.
        {"no identifier",
         [](const QString& json) {
             // The identifier is a number here and can't be taken as text, while the name and the
             // countdown of 7 can still be read.
             return writeFile(json, R"({"name": "Gala", "settings": {"countdown": 7}, "id": 12})");
         },
         QStringLiteral("Gala"), 7},
        {"too large", [](const QString& json) { return writeFile(json, QByteArray(5 * 1024 * 1024, ' ')); },
         QStringLiteral("Recovered event"), std::nullopt},
        {"a FIFO", [](const QString& json) { return QFile::remove(json) && FileTraps::makeFifo(json); },
         QStringLiteral("Recovered event"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture f;
        EventStore store(f.base(), f.defaults);
        putEvent(f, stored(QStringLiteral("june"), QStringLiteral("June"), utc(2026, 6, 3)));
        putEvent(f, stored(QStringLiteral("gala"), QStringLiteral("Gala"), utc(2026, 5, 1)));
        f.defaults->set(kKey, QStringLiteral("gala"));
        ASSERT_TRUE(
            writeFile(f.events() + QStringLiteral("/gala/photos/20260501_200000_abcdefghij/collage.jpg"),
                      "a guest's collage"));
        ASSERT_TRUE(writeFile(f.events() + QStringLiteral("/gala/contacts.csv"), "time,session\n"));
        const QString json = f.events() + QStringLiteral("/gala/event.json");
        ASSERT_TRUE(c.damage(json));
        // Compared by content, since what is a plain pointer. A FIFO has no stored bytes to
        // compare, and reading one without a writer would block the test.
        const bool fifo = QByteArrayView(c.what) == "a FIFO";
        const QByteArray damaged = fifo ? QByteArray() : readFile(json);
        // Taken before the call, because afterwards event.json is a new file and the old one goes
        // by another name.
        const FileTraps::Identity before = FileTraps::identity(json);

        LogCapture log;
        Event live;
        // An ordinary open of the FIFO would wait for a writer that doesn't come, so the call goes
        // through finishes instead of being made directly.
        ASSERT_TRUE(FileTraps::finishes([&] { live = store.activeEvent(); }, {json}));
        EXPECT_EQ(live.id, QStringLiteral("gala"));
        EXPECT_EQ(live.name, c.name);
        EXPECT_EQ(live.settings.countdown, c.countdown);
        EXPECT_EQ(f.defaults->string(kKey), QStringLiteral("gala"));
        // The damaged record is the one kept aside, moved rather than opened or copied.
        EXPECT_EQ(FileTraps::identity(json + QStringLiteral(".bad")), before);
        if (!fifo) {
            EXPECT_EQ(readFile(json + QStringLiteral(".bad")), damaged);
        }
        EXPECT_EQ(log.linesStartingWith(QStringLiteral("EventStore: event.json of the live event gala is "
                                                       "unreadable ("))
                      .size(),
                  1)
            << log.lines().join(u'\n').toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("EventStore: made gala an event again as \"") + c.name +
                                 QStringLiteral("\"")));
        // The folder is an event again, with its sessions and contacts.
        EXPECT_EQ(store.event(QStringLiteral("gala")), live);
        EXPECT_EQ(store.list().size(), 2);
        EXPECT_EQ(store.sessions(QStringLiteral("gala")),
                  QStringList{QStringLiteral("20260501_200000_abcdefghij")});
        EXPECT_EQ(readFile(f.events() + QStringLiteral("/gala/contacts.csv")), QByteArray("time,session\n"));
        // A further call reads the rebuilt record back and gets the same event, so the recovery
        // lasts beyond the call that made it.
        EXPECT_EQ(store.activeEvent(), live);
    }
}

// Recovery depends on a free name for the damaged file. When there is none, the store must
// overwrite neither the record nor an earlier copy, and falls back to the newest event as it does
// for a key without a folder.
TEST(EventStore, AnUnreadableLiveEventThatCannotBeKeptAsideIsLeftAsItIs) {
    StoreFixture f;
    EventStore store(f.base(), f.defaults);
    putEvent(f, stored(QStringLiteral("june"), QStringLiteral("June"), utc(2026, 6, 3)));
    const QString json = f.events() + QStringLiteral("/gala/event.json");
    ASSERT_TRUE(writeFile(json, "{not json"));
    // A record damaged a thousand times already has used up every name a copy may be kept under.
    ASSERT_TRUE(writeFile(json + QStringLiteral(".bad"), "x"));
    // Numbers start at 2 because the first copy has none: ".bad" and ".bad.2" to ".bad.1000" make
    // 1 + 999 = 1000 names.
    for (int number = 2; number <= 1000; ++number) {
        ASSERT_TRUE(writeFile(json + QStringLiteral(".bad.") + QString::number(number), "x"));
    }
    f.defaults->set(kKey, QStringLiteral("gala"));

    LogCapture log;
    EXPECT_EQ(store.activeEvent().id, QStringLiteral("june"));
    EXPECT_EQ(readFile(json), QByteArray("{not json"));
    EXPECT_EQ(
        log.linesStartingWith(QStringLiteral("EventStore: event.json of the live event gala is unreadable ("))
            .size(),
        1);
    EXPECT_TRUE(
        log.contains(QStringLiteral("EventStore: the live event gala can't be read; june is live now")));
}

// Folders that are hidden, misnamed, without a record, undecodable or too large are left out, and
// so is a plain file. The rest is sorted by date, newest first, and then by identifier: a-tie
// comes before b-tie although b-tie was written first.
TEST(EventStore, ListKeepsOnlyReadableEventsNewestFirst) {
    StoreFixture f;
    EventStore store(f.base(), f.defaults);
    putEvent(f, stored(QStringLiteral("b-tie"), QStringLiteral("B"), utc(2026, 1, 1)));
    putEvent(f, stored(QStringLiteral("a-tie"), QStringLiteral("A"), utc(2026, 1, 1)));
    putEvent(f, stored(QStringLiteral("newest"), QStringLiteral("N"), utc(2026, 2, 1)));
    // This folder and the copy below carry the latest date, so either would head the list if it
    // slipped through.
    putEvent(f, stored(QStringLiteral("dotted"), QStringLiteral("D"), utc(2026, 3, 1)),
             QStringLiteral(".dotted"));
    // A copied folder still names the original: it is not a second event with that identifier.
    putEvent(f, stored(QStringLiteral("newest"), QStringLiteral("Copy"), utc(2026, 3, 1)),
             QStringLiteral("copy"));
    ASSERT_TRUE(QDir().mkpath(f.events() + QStringLiteral("/no-json")));
    ASSERT_TRUE(writeFile(f.events() + QStringLiteral("/broken/event.json"), "{not json"));
    ASSERT_TRUE(writeFile(f.events() + QStringLiteral("/stray"), "x"));
    // Beyond the size bound, even though it decodes.
    ASSERT_TRUE(writeFile(f.events() + QStringLiteral("/huge/event.json"),
                          "{\"id\":\"huge\",\"name\":\"" + QByteArray(5 * 1024 * 1024, 'x') + "\"}"));

    QStringList ids;
    for (const Event& event : store.list()) {
        ids.append(event.id);
    }
    EXPECT_EQ(ids, (QStringList{QStringLiteral("newest"), QStringLiteral("a-tie"), QStringLiteral("b-tie")}));
    // Lookup follows the same rule as the list: the record in "copy" names newest, so there is no
    // event called copy.
    EXPECT_FALSE(store.event(QStringLiteral("copy")));
    EXPECT_FALSE(store.event(QStringLiteral("../Snapwell/events/newest")));
}

// Three threads take turns. The worker enters use and raises inside, the main thread starts to
// destroy the store, the watcher sees its own calls turned away and raises closing, and then the
// worker lists the events. If the destructor did not wait for the worker, finished could still be
// false when reset returns.
TEST(EventStore, ItsEndWaitsForAWorkersCallUnderWayAndLaterCallsDoNothing) {
    StoreFixture f;
    // Held by pointer so that reset decides the moment of destruction.
    auto store = std::make_unique<EventStore>(f.base(), f.defaults);
    ASSERT_TRUE(store->create(QStringLiteral("Gala"), utc(2026, 1, 1)));
    // The handle outlives the store. Once the store is going, use answers with an empty optional
    // and does not run the function it was given.
    const Platform::Guarded<const EventStore> held = std::as_const(*store).forWorkers();
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool closing = false;
    // Atomic because the worker sets it without holding the mutex and the main thread reads it.
    std::atomic<bool> finished = false;
    std::optional<qsizetype> listed;
    // Gives up after a minute, so a signal that doesn't come ends in a failed check rather than an
    // endless wait. The flag is passed by reference because the predicate has to reread it under
    // the lock.
    const auto waitUntil = [&](const bool& flag) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return flag; });
    };
    // The flag changes under the mutex; otherwise a waiter could test it, miss the notification
    // and then go to sleep.
    const auto raise = [&](bool& flag) {
        {
            const std::lock_guard lock(mutex);
            flag = true;
        }
        changed.notify_all();
    };

    // A worker inside a call when the store begins to go: it reads on after that.
    std::thread worker([&] {
        listed = held.use([&](const EventStore& events) {
            raise(inside);
            EXPECT_TRUE(waitUntil(closing));
            // By now the store has begun to go, so this reads it in the very stretch the
            // destructor has to wait out.
            const qsizetype count = events.list().size();
            finished = true;
            return count;
        });
    });
    // Calls are turned away once the end has begun, while the worker is still inside.
    std::thread watcher([&] {
        ASSERT_TRUE(waitUntil(inside));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // A probe that gets in yields true and the loop goes on; one that is turned away yields an
        // empty optional and ends it. The deadline stops the loop if the store doesn't begin to
        // close.
        while (held.use([](const EventStore&) { return true; }) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        raise(closing);
    });
    ASSERT_TRUE(waitUntil(inside));
    store.reset();
    // Checked before the joins: after worker.join the flag would be true whether or not reset had
    // waited.
    EXPECT_TRUE(finished) << "the store went while a worker was still reading it";
    worker.join();
    watcher.join();
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(held.use([](const EventStore& events) { return events.list().size(); }), std::nullopt);
}

TEST(EventStore, SaveRefusesUnsafeIdentifiers) {
    StoreFixture f;
    EventStore store(f.base(), f.defaults);
    // Identifiers become folder names, so an empty one, one with a slash, the parent folder and a
    // hidden name are refused before anything is written.
    for (const QString& id : {QString(), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral(".x")}) {
        EXPECT_FALSE(store.save(stored(id, QStringLiteral("X"), utc(2026, 1, 1)))) << id.toStdString();
    }
    EXPECT_TRUE(entries(f.events()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.base() + QStringLiteral("/a")));
}

// The list has to equal what create returned, so the date handed back must be the one the file
// keeps: 18:30:15.700 becomes 18:30:15 in both.
TEST(EventStore, CreateFloorsTheDateAndMatchesTheList) {
    StoreFixture f;
    EventStore store(f.base(), f.defaults);
    const auto created = store.create(QStringLiteral("Summer Party"), utc(2026, 6, 3, 18, 30, 15, 700));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->date, utc(2026, 6, 3, 18, 30, 15));
    // "Summer Party" turns into summer-party between a date and four lowercase letters or digits,
    // for example 2026-06-03-summer-party-a1b2. The date is matched by its form alone.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-summer-party-[a-z0-9]{4}$"))
                    .match(created->id)
                    .hasMatch())
        << created->id.toStdString();
    EXPECT_EQ(created->settings, Omberly::EventSettings());
    EXPECT_EQ(created->branding, Omberly::EventBranding());
    EXPECT_EQ(store.list(), QList<Event>{*created});
}

// create reports the failed save as an empty result, but activeEvent has to hand the booth
// something, so it returns an event that exists in memory and not on disk.
TEST(EventStore, UnsavableEventIsNotReportedAsCreatedButTheBoothStillHasAnEvent) {
    StoreFixture f;
    EventStore store(f.base(), f.defaults);
    // "events" turned into a file: nothing can be written beneath it.
    ASSERT_TRUE(QDir(f.events()).removeRecursively());
    ASSERT_TRUE(writeFile(f.events(), "not a folder"));
    LogCapture log;
    EXPECT_FALSE(store.create(QStringLiteral("Gala"), utc(2026, 6, 3)));
    const Event live = store.activeEvent();
    EXPECT_EQ(live.name, QStringLiteral("My Event"));
    EXPECT_FALSE(store.event(live.id));
    // One failure comes from create and one from activeEvent.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("EventStore: save failed: ")).size(), 2);
}

// willDeleteEvent comes while the folder is in place, so a listener can still read the event, and
// eventDeleted comes once it has gone. The texts in calls record the order of the signals and the
// state found at each.
TEST(EventStore, DeleteAnnouncesItselfWhileReadableAndAgainOnceGone) {
    StoreFixture f;
    EventStore store(f.base(), f.defaults);
    const Event live = *store.create(QStringLiteral("Live"), utc(2026, 6, 3));
    const Event other = *store.create(QStringLiteral("Other"), utc(2026, 6, 4));
    f.defaults->set(kKey, live.id);
    QStringList calls;
    QObject::connect(&store, &EventStore::willDeleteEvent, [&](const QString& id) {
        // Still readable here.
        calls.append(QStringLiteral("will ") + id +
                     (store.event(id) ? QStringLiteral(" readable") : QString()));
    });
    QObject::connect(&store, &EventStore::eventDeleted, [&](const QString& id) {
        calls.append(
            QStringLiteral("after ") + id +
            (QFileInfo::exists(f.events() + u'/' + id) ? QStringLiteral(" still there") : QString()));
    });
    // The lambdas are connected without a receiver, so they run inside this call and calls is
    // complete when it returns.
    store.deleteEvent(live.id);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("will ") + live.id + QStringLiteral(" readable"),
                                  QStringLiteral("after ") + live.id}));
    // Deleting the live event clears the key. The deletion of the other event further down must
    // leave it alone, whatever it names.
    EXPECT_FALSE(f.defaults->contains(kKey));
    // The folder is moved to the Trash with its record, not erased.
    EXPECT_TRUE(QFileInfo(trashed(live.id) + QStringLiteral("/event.json")).isFile());

    f.defaults->set(kKey, QStringLiteral("someone-else"));
    store.deleteEvent(other.id);
    EXPECT_EQ(f.defaults->string(kKey), QStringLiteral("someone-else"));
    EXPECT_TRUE(store.list().isEmpty());
}

// Both failures happen after willDeleteEvent, so hooks ends at 2, and eventDeleted must not
// follow, so actions stays at 0. A listener therefore can't take the first signal as proof that
// the event will go.
TEST(EventStore, FailedDeleteThrowsKeepsTheKeyAndIsNeverAnnouncedAsDone) {
    StoreFixture f;
    EventStore store(f.base(), f.defaults);
    const Event live = *store.create(QStringLiteral("Live"), utc(2026, 6, 3));
    f.defaults->set(kKey, live.id);
    int hooks = 0;
    int actions = 0;
    QObject::connect(&store, &EventStore::willDeleteEvent, [&hooks] { ++hooks; });
    QObject::connect(&store, &EventStore::eventDeleted, [&actions] { ++actions; });

    // No such folder; then a Trash that cannot be made (its parent is a file).
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    // The current folder and the environment belong to the whole process, so both are saved and
    // put back before the final checks.
    const QString savedCurrent = QDir::currentPath();
    const QString blocker = f.root.path() + QStringLiteral("/blocker");
    ASSERT_TRUE(writeFile(blocker, "x"));
    // The missing event goes first with the usual Trash; the Trash is blocked for the live event
    // alone.
    for (const QString& id : {QStringLiteral("gone"), live.id}) {
        if (id == live.id) {
            qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + QStringLiteral("/data")));
            // Where Qt puts what it cannot trash, before the store brings it back.
            QDir::setCurrent(f.root.path());
        }
        try {
            store.deleteEvent(id);
            ADD_FAILURE() << "no error for " << id.toStdString();
        } catch (const UserError& error) {
            EXPECT_EQ(error.sentence(), QStringLiteral("Couldn't move the event to the Trash."));
        }
    }
    qputenv("XDG_DATA_HOME", savedDataHome);
    QDir::setCurrent(savedCurrent);
    // Nothing may be left where the failed move put the folder. With the event readable again
    // below, this shows that it was brought back.
    EXPECT_TRUE(entries(f.root.path() + QStringLiteral("/files")).isEmpty());
    EXPECT_EQ(hooks, 2);
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(f.defaults->string(kKey), live.id);
    EXPECT_TRUE(store.event(live.id));
}

// An unsafe identifier is ignored without a signal or an exception, whereas a well-formed one
// without a folder throws. "../events" would lead back to the events folder itself, which has to
// survive.
TEST(EventStore, DeleteIgnoresUnsafeIdentifiers) {
    StoreFixture f;
    EventStore store(f.base(), f.defaults);
    int hooks = 0;
    QObject::connect(&store, &EventStore::willDeleteEvent, [&hooks] { ++hooks; });
    QObject::connect(&store, &EventStore::eventDeleted, [&hooks] { ++hooks; });
    EXPECT_NO_THROW(store.deleteEvent(QStringLiteral("../events")));
    EXPECT_NO_THROW(store.deleteEvent(QString()));
    EXPECT_EQ(hooks, 0);
    EXPECT_TRUE(QFileInfo(f.events()).isDir());
}

// photosDir answers with a path when the event has a record, and with nothing otherwise. A refused
// call must not create folders on the way.
TEST(EventStore, PhotosDirOnlyForEventsOnDisk) {
    StoreFixture f;
    EventStore store(f.base(), f.defaults);
    const Event event = *store.create(QStringLiteral("Gala"), utc(2026, 6, 3));
    EXPECT_EQ(store.photosDir(event.id), f.events() + u'/' + event.id + QStringLiteral("/photos"));
    EXPECT_TRUE(QFileInfo(f.events() + u'/' + event.id + QStringLiteral("/photos")).isDir());

    // A folder without event.json is not an event, even though it is on disk.
    ASSERT_TRUE(QDir().mkpath(f.events() + QStringLiteral("/bare")));
    EXPECT_FALSE(store.photosDir(QStringLiteral("bare")));
    EXPECT_FALSE(store.photosDir(QStringLiteral("missing")));
    EXPECT_FALSE(store.photosDir(QStringLiteral("../events")));
    EXPECT_FALSE(QFileInfo::exists(f.events() + QStringLiteral("/bare/photos")));
    EXPECT_FALSE(QFileInfo::exists(f.events() + QStringLiteral("/missing")));
}

// The constructor moves the folders in "save" into the photos of an event named "Default event".
// Both rounds are needed because migration may set the live event where no key exists but must
// keep one chosen before.
TEST(EventStore, MigrationMovesLegacySessionsIntoDefaultEvent) {
    for (const bool keySet : {false, true}) {
        StoreFixture f;
        // The hidden file doesn't count as a session, hence 2 in the log line, and it doesn't keep
        // "save" from being removed once the sessions have gone.
        ASSERT_TRUE(writeFile(f.save() + QStringLiteral("/.DS_Store"), "x"));
        ASSERT_TRUE(writeFile(f.save() + QStringLiteral("/20240101_100000_aaaaaaaaaa/collage.jpg"), "1"));
        ASSERT_TRUE(writeFile(f.save() + QStringLiteral("/20240101_110000_bbbbbbbbbb/collage.jpg"), "2"));
        if (keySet) {
            f.defaults->set(kKey, QStringLiteral("chosen-before"));
        }
        LogCapture log;
        EventStore store(f.base(), f.defaults);
        const QList<Event> events = store.list();
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].name, QStringLiteral("Default event"));
        const QString photos = f.events() + u'/' + events[0].id + QStringLiteral("/photos");
        EXPECT_EQ(entries(photos), (QStringList{QStringLiteral("20240101_100000_aaaaaaaaaa"),
                                                QStringLiteral("20240101_110000_bbbbbbbbbb")}));
        EXPECT_FALSE(QFileInfo::exists(f.save()));
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("EventStore: migrated 2 legacy session(s) into ") +
                                           events[0].id});
        EXPECT_EQ(f.defaults->string(kKey), keySet ? QStringLiteral("chosen-before") : events[0].id);
    }
}

// Two stores run over the same folders in turn. The first finds nothing but a hidden file, so it
// makes no event and logs nothing; the second has real sessions to move.
TEST(EventStore, MigrationLeavesHiddenOnlyAndClashingFoldersAlone) {
    StoreFixture f;
    ASSERT_TRUE(writeFile(f.save() + QStringLiteral("/.hidden"), "x"));
    {
        LogCapture log;
        EventStore store(f.base(), f.defaults);
        EXPECT_TRUE(store.list().isEmpty());
        EXPECT_TRUE(QFileInfo::exists(f.save() + QStringLiteral("/.hidden")));
        EXPECT_TRUE(log.lines().isEmpty());
    }

    // An existing "Default event" is the target; a name already in its photos stays in "save".
    putEvent(f, stored(QStringLiteral("legacy"), QStringLiteral("Default event"), utc(2025, 1, 1)));
    ASSERT_TRUE(writeFile(f.events() + QStringLiteral("/legacy/photos/clash/collage.jpg"), "archived"));
    ASSERT_TRUE(writeFile(f.save() + QStringLiteral("/clash/collage.jpg"), "legacy"));
    ASSERT_TRUE(writeFile(f.save() + QStringLiteral("/fresh/collage.jpg"), "fresh"));
    EventStore store(f.base(), f.defaults);
    EXPECT_EQ(store.list().size(), 1);
    EXPECT_EQ(readFile(f.events() + QStringLiteral("/legacy/photos/clash/collage.jpg")),
              QByteArray("archived"));
    EXPECT_EQ(readFile(f.events() + QStringLiteral("/legacy/photos/fresh/collage.jpg")), QByteArray("fresh"));
    // Moving clash would have replaced the archived session of that name, so it stays, and the
    // hidden file stays with it.
    EXPECT_EQ(entries(f.save()), (QStringList{QStringLiteral(".hidden"), QStringLiteral("clash")}));
}

// Here the delete can't rely on an existing Trash: it has to create the whole path down to "files"
// and "info", the data home included.
TEST(EventStore, DeleteMakesTheHomeTrashOnAnAccountWithoutOne) {
    StoreFixture f;
    EventStore store(f.base(), f.defaults);
    const Event event = *store.create(QStringLiteral("Gala"), utc(2026, 6, 3));
    // A fresh account: not even "~/.local/share" is there.
    const QString home = f.root.path() + QStringLiteral("/home");
    const QString dataHome = home + QStringLiteral("/.local/share");
    EnvironmentOverride xdg("XDG_DATA_HOME", QFile::encodeName(dataHome));
    ASSERT_FALSE(QFileInfo::exists(home));

    EXPECT_NO_THROW(store.deleteEvent(event.id));
    EXPECT_TRUE(
        QFileInfo(dataHome + QStringLiteral("/Trash/files/") + event.id + QStringLiteral("/event.json"))
            .isFile());
    // In the freedesktop Trash layout this file records where the item came from, which is what
    // restoring it depends on.
    EXPECT_TRUE(QFileInfo(dataHome + QStringLiteral("/Trash/info/") + event.id + QStringLiteral(".trashinfo"))
                    .isFile());
    EXPECT_FALSE(store.event(event.id));
    for (const QString& folder :
         QStringList{home + QStringLiteral("/.local"), dataHome + QStringLiteral("/Trash"),
                     dataHome + QStringLiteral("/Trash/files"), dataHome + QStringLiteral("/Trash/info")}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0) << folder.toStdString();
        // The mask drops the file type and keeps the permissions with the setuid, setgid and
        // sticky bits. 0700 means that the owner alone may enter.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder.toStdString();
    }
}
