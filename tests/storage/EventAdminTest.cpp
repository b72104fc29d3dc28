/*
 * Sends admin requests to an EventAdmin built on the fixture's engine and checks the answer
 * together with what it left behind: the event files on disk, the stored settings and the engine's
 * active event. Requests go in through handle(), and answers come back either as a typed result or
 * as a refusal whose exact sentence is compared. Tests set up state directly through the engine's
 * own store, so the handler and the checks see the same events. Refusals are paired with checks
 * that nothing changed, since a right sentence alone would not show that the request was stopped
 * before it wrote.
 */
#include "AdminTestSupport.h"
#include "StorageTestSupport.h"

#include "Omberly/AdminRequest.h"
#include "booth/admin/EventAdmin.h"
#include "storage/EventStore.h"
#include "storage/UserError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Snapwell;
using namespace Qt::Literals::StringLiterals;
using AdminTest::failure;
using EngineTest::EngineFixture;
using Omberly::BoothScreen;
using R = Omberly::AdminRequest;
using A = Omberly::AdminResponse;

namespace {

// Missing and malformed event ids share this sentence. SaveEvent is the exception: it answers a
// malformed id with "Invalid event id." and takes an unknown but well-formed one as a new event.
const QString kEventGone = u"That event no longer exists."_s;
// SetSessionHidden answers with this even when it is the event, not the session, that cannot be
// found.
const QString kPhotoGone = u"That photo no longer exists."_s;

// Members are destroyed in reverse order, so `admin` goes first, while the engine it refers to and
// the printer list its callback reads still exist. Keep `admin` declared last.
class EventAdminTest : public ::testing::Test {
protected:
    EventAdminTest() {
        // The layouts are put in place before the engine is made. The callback reads `printers` at
        // each call and does not keep a copy, so a test can append to or clear the list after
        // construction and the next request sees it.
        f.addStandardLayouts();
        f.makeEngine();
        admin = std::make_unique<EventAdmin>(*f.engine, [this] { return printers; });
    }

    EventStore& store() { return f.engine->events(); }
    QString live() { return f.event().id; }

    // If creation fails, the expectation marks the test as failed and an empty Event comes back,
    // so callers need not check an optional themselves.
    Event makeEvent(const QString& name) {
        const auto made = store().create(name, QDateTime::currentDateTimeUtc());
        EXPECT_TRUE(made);
        return made.value_or(Event());
    }

    // The event list of an answer; a failed test when the answer is anything else.
    Omberly::AdminEventList listOf(const A& response) {
        // The pointer is null when the answer is of another kind. The refusal sentence is then
        // printed and an empty list is returned, which lets the test go on without a null
        // dereference.
        const auto* events = response.as<A::Events>();
        EXPECT_TRUE(events) << failure(response).toStdString();
        return events ? events->list : Omberly::AdminEventList();
    }

    // Spells the path by hand instead of asking the store, so tests can compare the raw bytes on
    // disk before and after a request.
    QString eventFile(const QString& id) const { return f.dataDir() + u"/events/"_s + id + u"/event.json"_s; }

    EngineFixture f;
    // The first string is the one an event's printerName is matched against; the second differs
    // from it in having a space for the underscore.
    QList<Omberly::BoothSettings::Option> printers{{u"Canon_SELPHY"_s, u"Canon SELPHY"_s}};
    std::unique_ptr<EventAdmin> admin;
};

} // namespace

TEST_F(EventAdminTest, ListsEveryEventWithCountsThumbnailsAndLayouts) {
    // An event without sessions must appear in the counts with 0, not be left out of the map.
    const Event other = makeEvent(u"Other"_s);
    // The file's content is no picture at all, yet its folder counts as one session below, so
    // counting does not depend on the capture being decodable.
    ASSERT_TRUE(StorageTest::writeFile(
        f.dataDir() + u"/events/"_s + live() + u"/photos/20260613_181502_abc/capture-0.jpg"_s, "x"));
    // 800 by 400 shrinks by a factor of 5 to the 160 by 80 expected below, which keeps the 2:1
    // shape. The other event has no logo, so the thumbnail map holds one entry.
    ASSERT_TRUE(store().setLogo(AdminTest::encodedImage(QSize(800, 400)), *store().event(live())));

    const auto list = listOf(admin->handle(R::ListEvents{}));
    EXPECT_EQ(list.events, store().list());
    EXPECT_EQ(list.activeEventID, live());
    EXPECT_EQ(list.sessionCounts, (std::map<QString, qint64>{{live(), 1}, {other.id, 0}}));
    ASSERT_EQ(list.logoThumbnails.size(), 1u);
    const QImage thumbnail = AdminTest::decoded(list.logoThumbnails.at(live()));
    EXPECT_EQ(thumbnail.size(), QSize(160, 80));
    QStringList layoutIDs;
    for (const auto& layout : list.layouts) {
        layoutIDs << layout.id;
    }
    EXPECT_EQ(layoutIDs, (QStringList{u"postcard"_s, u"strip"_s}));
    // The request and the direct call must give equal lists.
    EXPECT_EQ(list, admin->list());
}

TEST_F(EventAdminTest, LogoThumbnailsAreMadeOncePerFileVersion) {
    const auto logo = store().setLogo(AdminTest::encodedImage(QSize(300, 300)), *store().event(live()));
    ASSERT_TRUE(logo);
    const QString path = *store().logoURL(*logo);
    // Dates are set by hand from a point one minute back, so whether two versions of the file
    // count as the same never depends on how fast the test runs.
    const QDateTime stamp = QFileInfo(path).lastModified().addSecs(-60);
    // Uncompressed pictures, so that both files have the same length.
    const QByteArray red = AdminTest::encodedImage(QSize(300, 300), "bmp", Qt::red);
    const QByteArray blue = AdminTest::encodedImage(QSize(300, 300), "bmp", Qt::blue);
    ASSERT_EQ(red.size(), blue.size());
    // The date is set after the writing, because writing would move it to the current time. A
    // failed ASSERT in here leaves just the lambda; the test itself carries on and is reported as
    // failed.
    const auto replaceLogo = [&](const QByteArray& picture, const QDateTime& modified) {
        ASSERT_TRUE(StorageTest::writeFile(path, picture));
        QFile file(path);
        // setFileTime needs an open file, and ReadWrite opens it without truncating the picture
        // just written.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    // One pixel inside the thumbnail is enough to tell the versions apart, as each picture has a
    // single colour.
    const auto thumbnailColor = [&](EventAdmin& reader) {
        return AdminTest::decoded(reader.list().logoThumbnails.at(live())).pixelColor(10, 10);
    };

    replaceLogo(red, stamp);
    EXPECT_EQ(thumbnailColor(*admin), QColor(Qt::red));
    // Another picture with the same date and length: the cached thumbnail answers.
    replaceLogo(blue, stamp);
    EXPECT_EQ(thumbnailColor(*admin), QColor(Qt::red));
    // A newer file makes a new thumbnail, whichever instance asks.
    replaceLogo(blue, stamp.addSecs(5));
    // Built without a printer callback, which the constructor allows. Date and length form the
    // version: blue has the length red had, so the five seconds are what makes it a new one.
    EventAdmin other(*f.engine);
    EXPECT_EQ(thumbnailColor(other), QColor(Qt::blue));
}

TEST_F(EventAdminTest, SaveEventRefusesBadEventsAndWritesNothing) {
    Event stored = *store().event(live());
    const QByteArray before = StorageTest::readFile(eventFile(live()));
    // Each case starts from the stored, valid event and changes one field, so the sentence that
    // comes back can be traced to that field's check.
    const auto variant = [&](const std::function<void(Event&)>& change) {
        Event event = stored;
        change(event);
        return event;
    };
    // This name is added to the known printers before the loop runs, so it is refused for its
    // length and not for being unlisted, though the sentence is the same.
    const QString longName(2049, u'p');
    // 0 and 11 lie just outside the countdown's range of 1 to 10. The ids cover a step out of the
    // folder, a nested path and a null string; the name consists of white space alone.
    const struct {
        Event event;
        QString sentence;
    } cases[] = {
        {variant([](Event& e) { e.id = u"../escape"_s; }), u"Invalid event id."_s},
        {variant([](Event& e) { e.id = u"a/b"_s; }), u"Invalid event id."_s},
        {variant([](Event& e) { e.id = QString(); }), u"Invalid event id."_s},
        {variant([](Event& e) { e.name = u" \t\n "_s; }), u"Give the event a name."_s},
        {variant([](Event& e) { e.settings.countdown = 0; }), u"The countdown is 1 to 10 seconds."_s},
        {variant([](Event& e) { e.settings.countdown = 11; }), u"The countdown is 1 to 10 seconds."_s},
        {variant([](Event& e) { e.settings.copies = 0; }), u"Copies are 1 to 10."_s},
        {variant([](Event& e) { e.settings.copies = 99; }), u"Copies are 1 to 10."_s},
        {variant([](Event& e) { e.settings.printerName = u"Nowhere"_s; }),
         u"That printer isn't one this booth knows. Choose it on the booth first."_s},
        {variant([&](Event& e) { e.settings.printerName = longName; }),
         u"That printer isn't one this booth knows. Choose it on the booth first."_s},
    };
    printers.append({longName, u"Long"_s});
    for (const auto& c : cases) {
        EXPECT_EQ(failure(admin->handle(R::SaveEvent{c.event})), c.sentence) << c.event.id.toStdString();
    }
    // Comparing bytes also catches a rewrite that would leave the event equal in meaning.
    EXPECT_EQ(StorageTest::readFile(eventFile(live())), before);
    EXPECT_EQ(store().list().size(), 1);
    // "../escape" seen from the events folder would land here, directly in the data folder.
    EXPECT_FALSE(QFileInfo::exists(f.dataDir() + u"/escape"_s));
}

TEST_F(EventAdminTest, SaveEventAcceptsTheBoundsAndThePrintersInForce) {
    Event event = *store().event(live());
    // 10 is the upper end for the countdown and 1 the lower end for the copies; both must pass.
    event.settings.countdown = 10;
    event.settings.copies = 1;
    event.settings.printerName = u"Canon_SELPHY"_s;
    ASSERT_TRUE(admin->handle(R::SaveEvent{event}).is<A::Events>());
    // Not listed now, but in force for the booth or kept by this event: sending it back works.
    printers.clear();
    EXPECT_TRUE(admin->handle(R::SaveEvent{event}).is<A::Events>()) << "kept by the event";
    // The printer list is still empty and the stored event names another printer, so the booth's
    // own setting is the one thing that makes "Studio" acceptable.
    f.setDefault(u"printerName"_s, u"Studio"_s);
    event.settings.printerName = u"Studio"_s;
    EXPECT_TRUE(admin->handle(R::SaveEvent{event}).is<A::Events>()) << "the booth's printer";
    EXPECT_EQ(store().event(live())->settings.printerName, u"Studio"_s);
}

TEST_F(EventAdminTest, SaveEventKeepsStoredPicturesAndCreationTime) {
    const auto withLogo = store().setLogo(AdminTest::encodedImage(QSize(64, 64)), *store().event(live()));
    ASSERT_TRUE(withLogo);
    // The request carries picture names the store never gave out. What is stored must win: the
    // logo keeps its real file, and the two pictures that were never set stay unset instead of
    // pointing at names chosen by the sender.
    Event sent = *withLogo;
    sent.name = u"  Summer Gala \n"_s;
    sent.branding.logoFile = u"other.png"_s;
    sent.branding.backdropFile = u"evil.jpg"_s;
    sent.branding.startImageFile = u"start.jpg"_s;
    sent.createdAt = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    // "x" is no known layout and is dropped. The rest keep the order sent, strip before postcard,
    // which is the reverse of the order ListEvents gives them in.
    sent.layoutIDs = {u"strip"_s, u"x"_s, u"postcard"_s};

    const auto list = listOf(admin->handle(R::SaveEvent{sent}));
    const Event saved = *store().event(live());
    EXPECT_EQ(saved.name, u"Summer Gala"_s);
    EXPECT_EQ(saved.branding.logoFile, withLogo->branding.logoFile);
    EXPECT_EQ(saved.branding.backdropFile, std::nullopt);
    EXPECT_EQ(saved.branding.startImageFile, std::nullopt);
    EXPECT_EQ(saved.createdAt, withLogo->createdAt);
    EXPECT_EQ(saved.layoutIDs, (QList<QString>{u"strip"_s, u"postcard"_s}));
    EXPECT_TRUE(list.events.contains(saved));
    // The live event was reloaded.
    EXPECT_EQ(f.engine->activeEvent().name, u"Summer Gala"_s);

    // A new identifier makes a new event, without picture file names.
    Event fresh = sent;
    fresh.id = u"brand-new"_s;
    ASSERT_TRUE(admin->handle(R::SaveEvent{fresh}).is<A::Events>());
    const Event made = *store().event(u"brand-new"_s);
    EXPECT_EQ(made.branding.logoFile, std::nullopt);
    EXPECT_EQ(made.createdAt, sent.createdAt);
}

TEST_F(EventAdminTest, DeleteEvent) {
    const Event other = makeEvent(u"Other"_s);
    // The id inside is real, but the prefix makes it malformed, so it is refused and the event
    // survives to be deleted properly below.
    EXPECT_EQ(failure(admin->handle(R::DeleteEvent{u"../"_s + other.id})), kEventGone);
    EXPECT_EQ(failure(admin->handle(R::DeleteEvent{u"missing"_s})), kEventGone);

    const auto list = listOf(admin->handle(R::DeleteEvent{other.id}));
    EXPECT_EQ(list.events.size(), 1);
    EXPECT_FALSE(store().event(other.id));
}

// Deleting the live event under a running guest session would leave the session without the event it
// is archived into.
TEST_F(EventAdminTest, TheLiveEventStaysWhileAGuestSessionIsOnScreen) {
    const Event other = makeEvent(u"Other"_s);
    // Both refusals are checked on each of these screens. The settings must still name the live
    // event afterwards, which shows that the refused switch was not stored.
    for (const BoothScreen screen :
         {BoothScreen::countdown, BoothScreen::review, BoothScreen::processing, BoothScreen::result}) {
        f.showScreen(screen);
        EXPECT_EQ(failure(admin->handle(R::DeleteEvent{live()})),
                  u"A guest is using this event. Delete it when the booth is back on the welcome screen."_s);
        EXPECT_EQ(failure(admin->handle(R::ActivateEvent{other.id})),
                  u"A guest is using the booth. Switch events when it's back on the welcome screen."_s);
        EXPECT_TRUE(store().event(live()));
        EXPECT_EQ(f.defaults->string(u"activeEventID"_s), live());
    }
    // Other events, and the live event itself, can still be handled.
    EXPECT_TRUE(admin->handle(R::ActivateEvent{live()}).is<A::Events>());
    EXPECT_TRUE(admin->handle(R::DeleteEvent{other.id}).is<A::Events>());

    f.showScreen(BoothScreen::attract);
    // Back on the welcome screen the deletion goes through, even though this is the last event
    // left in the store.
    EXPECT_TRUE(admin->handle(R::DeleteEvent{live()}).is<A::Events>());
    EXPECT_FALSE(store().event(live()));
}

TEST_F(EventAdminTest, AFailedDeleteSaysSoWithoutPaths) {
    const Event other = makeEvent(u"Other"_s);
    // A Trash that cannot be made (its parent is a file).
    const QString blocker = f.root.filePath(u"blocker"_s);
    // With a plain file in this place, no folder can be made beneath it, so a data home of
    // "blocker/data" makes moving to the Trash fail.
    ASSERT_TRUE(StorageTest::writeFile(blocker, "x"));
    const QString savedCurrent = QDir::currentPath();
    // Where Qt puts what it cannot trash, before the store brings it back.
    QDir::setCurrent(f.root.path());
    A answer;
    {
        // The override is kept to the one request, so the checks after the block do not run under
        // the broken data home.
        StorageTest::EnvironmentOverride dataHome("XDG_DATA_HOME", QFile::encodeName(blocker + u"/data"_s));
        answer = admin->handle(R::DeleteEvent{other.id});
    }
    // The working directory belongs to the whole process, so it is restored before the temporary
    // folder it points into goes away with the fixture.
    QDir::setCurrent(savedCurrent);
    EXPECT_EQ(failure(answer), u"Couldn't delete: Couldn't move the event to the Trash."_s);
    EXPECT_FALSE(failure(answer).contains(f.root.path()));
    EXPECT_TRUE(store().event(other.id));
}

// An identifier that would lead out of its folder names nothing, even where the path it spells exists.
TEST_F(EventAdminTest, UnsafeIdentifiersNameNothing) {
    // From the events folder this path leads back to the live event itself. The assertion below
    // proves that the file is reachable, so the refusals come from the identifier's form and not
    // from a missing file.
    const QString sneaky = u"../events/"_s + live();
    ASSERT_TRUE(QFileInfo::exists(f.dataDir() + u"/events/"_s + sneaky + u"/event.json"_s));
    const QByteArray picture = AdminTest::encodedImage(QSize(64, 64));
    const QByteArray before = StorageTest::readFile(eventFile(live()));
    // Every request in this list must give the same sentence; caseName in the failure text tells
    // which one did not. SetSessionHidden is checked apart because its sentence differs.
    for (const R& request :
         {R(R::DeleteEvent{sneaky}), R(R::ActivateEvent{sneaky}), R(R::SetLogo{sneaky, picture}),
          R(R::RemoveLogo{sneaky}), R(R::SetBackdrop{sneaky, picture}), R(R::RemoveBackdrop{sneaky}),
          R(R::SetStartImage{sneaky, picture}), R(R::RemoveStartImage{sneaky}), R(R::Report{sneaky}),
          R(R::Sessions{sneaky})}) {
        EXPECT_EQ(failure(admin->handle(request)), kEventGone) << request.caseName().toStdString();
    }
    EXPECT_EQ(failure(admin->handle(R::SetSessionHidden{sneaky, u"s"_s, true})), kPhotoGone);
    EXPECT_EQ(StorageTest::readFile(eventFile(live())), before);
    EXPECT_EQ(f.defaults->string(u"activeEventID"_s), live());
}

TEST_F(EventAdminTest, ActivateEvent) {
    const Event other = makeEvent(u"Other"_s);
    EXPECT_EQ(failure(admin->handle(R::ActivateEvent{u"nope"_s})), kEventGone);
    const auto list = listOf(admin->handle(R::ActivateEvent{other.id}));
    // The answer, the stored setting and the running engine must agree on the new live event; a
    // change that reached just one of them would show here.
    EXPECT_EQ(list.activeEventID, other.id);
    EXPECT_EQ(f.defaults->string(u"activeEventID"_s), other.id);
    EXPECT_EQ(f.engine->activeEvent().id, other.id);
}

// A settings store that refuses the write must not be answered with success.
TEST_F(EventAdminTest, ActivateReportsASettingsStoreThatCannotBeWritten) {
    const Event other = makeEvent(u"Other"_s);
    const QString file = f.defaults->filePath();
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file)); // a folder in its place: every write fails
    EXPECT_EQ(failure(admin->handle(R::ActivateEvent{other.id})), u"Couldn't make the event live."_s);
    // The engine must stay on the old event too. Otherwise the booth would run one event now and
    // come back with another after a restart.
    EXPECT_EQ(f.engine->activeEvent().id, live());
    QDir(file).removeRecursively();
}

TEST_F(EventAdminTest, BrandingPictures) {
    const QByteArray picture = AdminTest::encodedImage(QSize(640, 480), "jpeg");
    const QByteArray huge = AdminTest::encodedImage(QSize(13000, 8)); // beyond the decoder's bounds
    // One row per picture kind: how to build its request, the sentence for an unusable picture,
    // and how to read the stored file name. The loop below can then treat the three kinds alike.
    const struct {
        std::function<R(QByteArray)> request;
        QString refusal;
        std::function<std::optional<QString>(const Event&)> file;
    } kinds[] = {
        {[this](QByteArray b) {
             return R(R::SetLogo{live(), std::move(b)});
         },
         u"That image couldn't be used as a logo."_s,
         [](const Event& e) {
             return e.branding.logoFile;
         }},
        {[this](QByteArray b) {
             return R(R::SetBackdrop{live(), std::move(b)});
         },
         u"That image couldn't be used as a backdrop."_s,
         [](const Event& e) {
             return e.branding.backdropFile;
         }},
        {[this](QByteArray b) {
             return R(R::SetStartImage{live(), std::move(b)});
         },
         u"That image couldn't be used on the welcome screen."_s,
         [](const Event& e) {
             return e.branding.startImageFile;
         }},
    };
    for (const auto& kind : kinds) {
        // The unusable pictures come first, while the field is still unset, so a leftover file
        // name from any of them would be noticed.
        for (const QByteArray& refused : {"not a picture"_ba, QByteArray(), huge}) {
            EXPECT_EQ(failure(admin->handle(kind.request(refused))), kind.refusal);
            EXPECT_EQ(kind.file(*store().event(live())), std::nullopt);
        }
        EXPECT_TRUE(admin->handle(kind.request(picture)).is<A::Events>());
        EXPECT_TRUE(kind.file(*store().event(live())));
    }
    // The engine's logo is waited for, since it need not be there at the moment the request is
    // answered.
    EXPECT_TRUE(EngineTest::settle([&] { return f.engine->eventLogo().has_value(); }))
        << "the live event was reloaded";
    EXPECT_EQ(failure(admin->handle(R::SetLogo{u"gone"_s, picture})), kEventGone);

    // Each removal runs twice. The second finds nothing to remove and must still answer with the
    // event list, so repeating a request is harmless.
    for (const R& removal :
         {R(R::RemoveLogo{live()}), R(R::RemoveBackdrop{live()}), R(R::RemoveStartImage{live()})}) {
        EXPECT_TRUE(admin->handle(removal).is<A::Events>());
        EXPECT_TRUE(admin->handle(removal).is<A::Events>()) << "removing what is not there";
    }
    const Event bare = *store().event(live());
    EXPECT_EQ(bare.branding.logoFile, std::nullopt);
    EXPECT_EQ(bare.branding.backdropFile, std::nullopt);
    EXPECT_EQ(bare.branding.startImageFile, std::nullopt);
    EXPECT_EQ(failure(admin->handle(R::RemoveBackdrop{u"gone"_s})), kEventGone);
}

TEST_F(EventAdminTest, ReportSessionsAndHiddenPhotos) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // One session entry and one print entry: the print must not raise the session count, which is
    // expected to be 1.
    store().log(Omberly::ActivityEntry(now, Omberly::ActivityEntry::Kind::session, u"s1"_s), live());
    store().log(Omberly::ActivityEntry(now, Omberly::ActivityEntry::Kind::print), live());
    const A report = admin->handle(R::Report{live()});
    ASSERT_TRUE(report.is<A::Report>()) << failure(report).toStdString();
    // Activity is grouped by the booth's own time zone, so the expected report is built with that
    // zone from the same log. The literal count after it guards against both sides being wrong in
    // the same way.
    EXPECT_EQ(AdminTest::payload<A::Report>(report).report,
              Omberly::EventReport(store().activity(live()), QTimeZone::systemTimeZone()));
    EXPECT_EQ(AdminTest::payload<A::Report>(report).report.sessions, 1);
    EXPECT_EQ(failure(admin->handle(R::Report{u"gone"_s})), kEventGone);

    const QString photos = f.dataDir() + u"/events/"_s + live() + u"/photos/"_s;
    ASSERT_TRUE(StorageTest::writeFile(photos + u"20260613_101010_aaa/capture-0.jpg"_s, "x"));
    // A folder holding just an animation counts as a session as well, which makes two.
    ASSERT_TRUE(StorageTest::writeFile(photos + u"20260613_111111_bbb/collage.gif"_s, "GIF89a"));
    const A sessions = admin->handle(R::Sessions{live()});
    ASSERT_TRUE(sessions.is<A::Sessions>());
    // The answer must match the store's summaries under a limit of 500.
    EXPECT_EQ(AdminTest::payload<A::Sessions>(sessions).sessions, store().sessionSummaries(live(), 500));
    ASSERT_EQ(AdminTest::payload<A::Sessions>(sessions).sessions.size(), 2);
    EXPECT_EQ(failure(admin->handle(R::Sessions{u"gone"_s})), kEventGone);

    // Hiding answers with the refreshed session list, so the caller needs no second request.
    const A hidden = admin->handle(R::SetSessionHidden{live(), u"20260613_101010_aaa"_s, true});
    ASSERT_TRUE(hidden.is<A::Sessions>());
    EXPECT_TRUE(store().isHidden(u"20260613_101010_aaa"_s, live()));
    EXPECT_EQ(AdminTest::payload<A::Sessions>(hidden).sessions, store().sessionSummaries(live(), 500));
    // The refused cases, in order: a well-formed session id with no folder, an event that does not
    // exist, and a malformed session id.
    EXPECT_EQ(failure(admin->handle(R::SetSessionHidden{live(), u"19990101_000000_zzz"_s, true})),
              kPhotoGone);
    EXPECT_EQ(failure(admin->handle(R::SetSessionHidden{u"gone"_s, u"20260613_101010_aaa"_s, true})),
              kPhotoGone);
    EXPECT_EQ(failure(admin->handle(R::SetSessionHidden{live(), u"../x"_s, false})), kPhotoGone);
}

TEST_F(EventAdminTest, OperatorStartOver) {
    // The capture starts before any request and collects across rounds; each round therefore looks
    // for the name of its own screen.
    EngineTest::LogCapture log;
    f.showScreen(BoothScreen::processing);
    EXPECT_EQ(failure(admin->handle(R::OperatorCommand{Omberly::OperatorCommand::startOver})),
              u"The booth is finishing this photo. Try again in a moment."_s);
    EXPECT_EQ(f.engine->screen(), BoothScreen::processing);

    for (const BoothScreen screen : {BoothScreen::review, BoothScreen::attract}) {
        f.showScreen(screen);
        EXPECT_TRUE(admin->handle(R::OperatorCommand{Omberly::OperatorCommand::startOver}).is<A::Done>());
        EXPECT_EQ(f.engine->screen(), BoothScreen::attract);
        // The line names the screen before the command, not the one it led to, so for the first
        // round it must say review although the booth is already back on attract.
        EXPECT_TRUE(log.contains(u"EventAdmin: operator ended the session from a console (was "_s +
                                 Omberly::toRaw(screen) + u')'));
    }
}

TEST_F(EventAdminTest, RequestsTheCallerServesAreRefused) {
    const QByteArray before = StorageTest::readFile(f.defaults->filePath());
    // These kinds exist in the request type, but EventAdmin must turn them down instead of half
    // serving them. The settings file and the screen are compared afterwards, because SaveSettings
    // and Start would otherwise show their effect there.
    const struct {
        R request;
        QString sentence;
    } cases[] = {
        {R::Unlock{u"ab"_s.repeated(32)}, u"Unlock is handled by the caller"_s},
        {R::Settings{}, u"Booth settings are handled by the caller"_s},
        {R::SaveSettings{Omberly::BoothSettingsChange{.countdown = 5}},
         u"Booth settings are handled by the caller"_s},
        {R::RemoteIntent{Omberly::BoothIntent::Start{}}, u"Remote control is handled by the caller"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(admin->handle(c.request)), c.sentence);
    }
    EXPECT_EQ(StorageTest::readFile(f.defaults->filePath()), before);
    EXPECT_EQ(f.engine->screen(), BoothScreen::attract);
}

TEST_F(EventAdminTest, CopyNames) {
    const QString gala = u"Gala"_s;
    // The first free name wins: "Gala copy", then "Gala copy 2", then 3. Taken names are compared
    // with case, so "gala copy" blocks nothing. Copying "Gala copy" adds the suffix again instead
    // of counting up.
    EXPECT_EQ(EventAdmin::copyName(gala, {}), u"Gala copy"_s);
    EXPECT_EQ(EventAdmin::copyName(gala, {u"Gala copy"_s}), u"Gala copy 2"_s);
    EXPECT_EQ(EventAdmin::copyName(gala, {u"Gala copy"_s, u"Gala copy 2"_s}), u"Gala copy 3"_s);
    EXPECT_EQ(EventAdmin::copyName(gala, {u"gala copy"_s}), u"Gala copy"_s);
    EXPECT_EQ(EventAdmin::copyName(u"Gala copy"_s, {u"Gala copy"_s}), u"Gala copy copy"_s);
}

TEST_F(EventAdminTest, DuplicateCopiesTheEventAndItsPictures) {
    const Event gala = makeEvent(u"Gala"_s);
    // With these two names taken, the duplicate has to become "Gala copy 3", which is also how it
    // is found in the list.
    makeEvent(u"Gala copy"_s);
    makeEvent(u"Gala copy 2"_s);
    Event source = *store().setLogo(AdminTest::encodedImage(QSize(100, 100)), gala);
    // Each call returns the event with the new file name, and the next call is given that result,
    // so all three pictures end up on one event.
    source = *store().setBackdrop(AdminTest::encodedImage(QSize(200, 100), "jpeg"), source);
    source = *store().setStartImage(AdminTest::encodedImage(QSize(200, 100), "jpeg"), source);
    source.layoutIDs = {u"strip"_s};
    source.branding.title = u"Welcome"_s;
    source = *store().save(source);

    // One second of slack, so that a date cut to whole seconds would still not compare as earlier
    // than this.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const auto list = listOf(admin->duplicate(gala.id));
    std::optional<Event> copy;
    for (const Event& event : list.events) {
        if (event.name == u"Gala copy 3"_s) {
            copy = event;
        }
    }
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->id, gala.id);
    EXPECT_GE(copy->date, before);
    EXPECT_EQ(copy->layoutIDs, source.layoutIDs);
    EXPECT_EQ(copy->branding.title, u"Welcome"_s);
    // The copy must resolve to pictures of its own through the store, not just carry over the
    // title and layouts.
    EXPECT_TRUE(store().logoURL(*copy));
    EXPECT_TRUE(store().backdropURL(*copy));
    EXPECT_TRUE(store().startImageURL(*copy));
    EXPECT_EQ(list.activeEventID, live()) << "the copy is not made live";
    EXPECT_EQ(failure(admin->duplicate(u"gone"_s)), kEventGone);
}
