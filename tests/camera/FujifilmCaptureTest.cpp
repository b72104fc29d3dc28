// Fujifilm remote capture against a scripted Fujifilm body on the wire: control taken and handed back
// through the body's property, focusing and its status, the release, and the search for the new files by
// listing the card and following events.

#include "camera/FujifilmCapture.h"

#include "camera/PTPObjectFile.h"
#include "camera/VendorRig.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Snapwell;
using namespace VendorRig;
using ScriptedPTP::Object;

namespace {

const QString kBusy = QStringLiteral("The camera is busy. Try again.");
const QString kNoFocus = QStringLiteral(
    "The camera couldn't focus. Point it at something with detail, check the lens, and try again.");
// The three parameters ask for the object handles of every storage, in no particular format and
// under no particular parent, so the answer covers the whole card.
const QList<quint32> kAll{0xFFFFFFFF, 0, 0};

// Taking and handing back are writes of 2 and 1 to the same property. The last one written
// therefore decides who holds control, and the tests look at the order as well as the count.
const Sent kTakeControl = setU16(0xD207, 2);
const Sent kHandBack = setU16(0xD207, 1);
const Sent kList = op(0x1007, kAll);
const Sent kInitiate = op(0x100E, {0, 0});
const Sent kFocusStatus = op(0x1015, {0xD209});
// Read once at each tick of the search. A count of zero therefore shows that no search tick ran.
const Sent kTick = op(0x1015, {0xD212});

// What the completion of a trigger delivered. A successful shot completes with no text, which
// looks the same as no completion at all, so the call itself is recorded separately.
struct Outcome {
    bool called = false;
    std::optional<QString> text;
};

class FujifilmCaptureTest : public ::testing::Test {
protected:
    // The order of these members matters: the scripted body and the capture are both built from
    // the rig, so it has to be constructed first and destroyed last.
    Rig rig;
    std::shared_ptr<FujiBody> body = FujiBody::on(rig.body);
    std::shared_ptr<FujifilmCapture> fuji = std::make_shared<FujifilmCapture>(rig.send(), rig.timers);
    QStringList delivered;

    void SetUp() override {
        // An older file is already on the card, so the list read before the shot isn't empty and
        // the tests can tell old objects from new ones. The object in the shot turns up under
        // handle 0x9000 once the release went through.
        rig.body->objects[0x10] = {0x00010001, 0x3801, QStringLiteral("DSCF0000.JPG"), QByteArray("old")};
        body->shot = {{0x00010001, 0x3801, QStringLiteral("DSCF0001.JPG"), QByteArray("jpeg")}};
        fuji->onFiles = [this](const FujifilmCapture::Files& files) {
            EXPECT_EQ(files.size(), 1); // one file per call
            for (const auto& file : files) {
                delivered.append(file->name());
            }
        };
    }

    // The outcome is shared with the callback, so a completion that comes late still writes to a
    // live object, whatever the test did with its own pointer.
    std::shared_ptr<Outcome> trigger() {
        auto outcome = std::make_shared<Outcome>();
        fuji->trigger([outcome](std::optional<QString> text) {
            outcome->called = true;
            outcome->text = std::move(text);
        });
        return outcome;
    }

    // Counts the object info requests for one handle, which is how the tests see that an object
    // was asked about once, again or not at all.
    qsizetype lookups(quint32 handle) const { return rig.count(op(0x1008, {handle})); }
};

TEST(FujifilmCaptureSupport, FujifilmBodiesWithTheFiveOperationsAreDriven) {
    const QSet<quint16> five{0x100E, 0x1016, 0x1015, 0x1007, 0x1008};
    PTP::DeviceInfo info;
    info.vendorExtensionID = 0x12345678; // not looked at
    info.operations = five;
    EXPECT_TRUE(FujifilmCapture::supports(0x04CB, info));
    EXPECT_FALSE(FujifilmCapture::supports(0x04A9, info));
    // Taking out one operation at a time shows that each of the five is needed by itself; a check
    // that wanted just some of them would fail here.
    for (const quint16 missing : five) {
        PTP::DeviceInfo lacking = info;
        lacking.operations.remove(missing);
        EXPECT_FALSE(FujifilmCapture::supports(0x04CB, lacking)) << missing;
    }
}

TEST_F(FujifilmCaptureTest, AShotTakesControlFocusesReleasesFindsTheFileAndHandsBack) {
    // The status reads 1 while the lens is still moving and 2 once it's in focus, so this script
    // takes exactly three status reads before the release.
    body->focusStatuses = {1, 1, 2};
    TestSupport::LogCapture log;
    const auto outcome = trigger();
    rig.runFor(0.2);
    ASSERT_TRUE(outcome->called);
    EXPECT_EQ(outcome->text, std::nullopt);
    EXPECT_TRUE(fuji->isSearching());
    EXPECT_EQ(fuji->before(), QSet<quint32>{0x10});
    // The card is listed before focusing starts, so that the new file can't end up among the old
    // ones. Focusing and release are the same pair of steps: a value written to 0xD208, then the
    // initiate operation that carries it out.
    EXPECT_EQ(rig.sent(), (QList<Sent>{kTakeControl, kList, setU16(0xD208, 0x0200), kInitiate, kFocusStatus,
                                       kFocusStatus, kFocusStatus, setU16(0xD208, 0x0304), kInitiate}));
    // Each property write is its command and then its two bytes of data, under one transaction.
    using PTPFixtures::container;
    EXPECT_EQ(rig.written().mid(0, 3),
              (QList<QByteArray>{container(1, 0x1016, 1, PTPFixtures::params({0xD207})),
                                 container(2, 0x1016, 1, QByteArray("\x02\x00", 2)),
                                 container(1, 0x1007, 2, PTPFixtures::params({0xFFFFFFFF, 0, 0}))}));

    // Forgetting the requests so far lets the next comparison cover the search alone.
    rig.forget();
    // Half a second holds one tick: the property read, a fresh list, and an info request for the
    // one handle that wasn't on the card before.
    rig.runFor(0.5);
    EXPECT_EQ(rig.sent(), (QList<Sent>{kTick, kList, op(0x1008, {0x9000})}));
    EXPECT_EQ(delivered, QStringList{QStringLiteral("DSCF0001.JPG")});
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: Fujifilm reported DSCF0001.JPG")));

    // The search goes on for a partner file, then hands control back.
    rig.runFor(4);
    // Four seconds outlast the three-second wait for a partner that starts with the first file.
    EXPECT_FALSE(fuji->isSearching());
    EXPECT_EQ(rig.sent().last(), kHandBack);
    EXPECT_EQ(rig.count(kHandBack), 1);
    // Later ticks list 0x9000 again, but a handle that was already delivered isn't looked up a
    // second time.
    EXPECT_EQ(lookups(0x9000), 1);
}

TEST_F(FujifilmCaptureTest, TheFileHandedOnIsTheObjectOnTheCard) {
    std::shared_ptr<TetheredFile> file;
    // This replaces the handler from SetUp, so the file itself is kept and `delivered` stays empty
    // in this test.
    fuji->onFiles = [&](const FujifilmCapture::Files& files) {
        file = files.value(0);
    };
    trigger();
    rig.runFor(1);
    // The handler receives files by their general type; the cast reaches the handle, format and
    // storage that only a file on the card has.
    const auto* object = dynamic_cast<const PTPObjectFile*>(file.get());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->handle, 0x9000u);
    EXPECT_EQ(object->formatCode, 0x3801);
    EXPECT_EQ(object->size, 4u);
    EXPECT_EQ(object->storageID, 0x00010001u);
    std::optional<QByteArray> bytes;
    // Reading goes over the same wire as the other requests, so the bytes are there only after the
    // rig has been pumped.
    file->read([&](std::optional<QByteArray> data, auto) { bytes = data; });
    rig.pump();
    EXPECT_EQ(bytes, QByteArray("jpeg"));
}

TEST_F(FujifilmCaptureTest, AnUnreadableCardListLeavesOnlyTheEvents) {
    // One refusal is enough. Without a first list there's nothing to compare a later one with, so
    // the list isn't requested again during this search.
    body->replies.code(0x1007, 0x2019);
    TestSupport::LogCapture log;
    const auto outcome = trigger();
    rig.runFor(0.1);
    ASSERT_TRUE(outcome->called);
    EXPECT_EQ(outcome->text, std::nullopt);
    // No value differs from an empty set here: an empty set would mean a card without files, and
    // everything listed later would count as new.
    EXPECT_EQ(fuji->before(), std::nullopt);
    EXPECT_TRUE(log.contains(
        QStringLiteral("Tether: Fujifilm object list unreadable (PTP 0x2019); waiting for events")));
    rig.forget();
    // From 0.1 s to 1.2 s after the trigger there is room for the ticks at about 0.5 s and 1 s.
    rig.runFor(1.1);
    EXPECT_EQ(rig.sent(), (QList<Sent>{kTick, kTick})); // ticks, but no list
    EXPECT_TRUE(delivered.isEmpty());
    // The body announces the new object.
    fuji->fetch(0x9000, fuji->generation());
    rig.pump();
    // With no record of the earlier objects, an announced handle is looked up without that
    // comparison.
    EXPECT_EQ(delivered, QStringList{QStringLiteral("DSCF0001.JPG")});
}

TEST_F(FujifilmCaptureTest, FocusThatNeverLocksIsCancelledAndControlHandedBack) {
    // The body stays at 1 for as long as it's asked, so only the time limit of about eight seconds
    // can end the wait: nothing has completed at 7.9 s, and the failure is in by 8.4 s.
    body->focusStatuses = {1};
    const auto outcome = trigger();
    rig.runFor(7.9);
    EXPECT_FALSE(outcome->called);
    rig.runFor(0.5);
    ASSERT_TRUE(outcome->called);
    EXPECT_EQ(outcome->text, kNoFocus);
    const QList<Sent> sent = rig.sent();
    // The order at the end matters: focusing is cancelled through the same write and initiate pair
    // while the program still has control, and only then is control given back.
    EXPECT_EQ(sent.mid(sent.size() - 4),
              (QList<Sent>{kFocusStatus, setU16(0xD208, 0x0004), kInitiate, kHandBack}));
    EXPECT_FALSE(fuji->isSearching());
}

TEST_F(FujifilmCaptureTest, TheFocusStatusDecidesTheShot) {
    struct Case {
        const char* what;
        std::optional<Reply> status; // none: the body's own answer
        QList<quint16> statuses;
        std::optional<QString> text;
    };
    // In the last three rows the body's own status would be 3, a failure. That the shot goes
    // through shows that the scripted answer was used and that a status which can't be read, or is
    // shorter than two bytes, doesn't hold up the picture.
    const Case cases[] = {
        {"focused", std::nullopt, {2}, std::nullopt},
        {"focus failed", std::nullopt, {3}, kNoFocus},
        {"an empty status shoots at once", Reply{QByteArray(), 0x2001}, {3}, std::nullopt},
        {"a refused status read shoots", Reply{std::nullopt, 0x2019}, {3}, std::nullopt},
        {"a one-byte status shoots", Reply{QByteArray("\x03", 1), 0x2001}, {3}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each row gets its own rig, so leftover replies and timers can't reach the next one.
        Rig local;
        const auto fujiBody = FujiBody::on(local.body);
        fujiBody->focusStatuses = c.statuses;
        if (c.status) {
            fujiBody->replies.push(0x1015, *c.status);
        }
        const auto capture = std::make_shared<FujifilmCapture>(local.send(), local.timers);
        auto outcome = std::make_shared<Outcome>();
        capture->trigger([outcome](std::optional<QString> text) {
            outcome->called = true;
            outcome->text = std::move(text);
        });
        // A hundredth of a second leaves no room for a second poll, so the outcome comes from the
        // first status answer.
        local.runFor(0.01);
        EXPECT_TRUE(outcome->called) << c.what;
        EXPECT_EQ(outcome->text, c.text) << c.what;
        EXPECT_EQ(local.count(kFocusStatus), 1) << c.what;
    }
}

TEST_F(FujifilmCaptureTest, RefusedFocusingOrReleaseIsSaidAndControlHandedBack) {
    struct Case {
        const char* what;
        // Answers to the initiate operation in the order it's sent: the first belongs to focusing,
        // the second to the release. {0x2001, 0x2019} therefore lets focusing start and reports
        // busy at the release.
        QList<quint16> initiateCodes;
        QString text;
    };
    // A busy body gets the same sentence in both steps. Other codes name the step that failed and
    // show the code in lower-case hex, as in 0x200c.
    const Case cases[] = {
        {"focusing busy", {0x2019}, kBusy},
        {"focusing refused",
         {0x2005},
         QStringLiteral(
             "The camera didn't start focusing (PTP 0x2005). Check it's in USB tether shooting mode.")},
        {"release busy", {0x2001, 0x2019}, kBusy},
        {"no card",
         {0x2001, 0x200C},
         QStringLiteral(
             "The camera didn't take the picture (PTP 0x200c). Check it's in USB tether shooting mode.")},
        {"release refused",
         {0x2001, 0x2002},
         QStringLiteral(
             "The camera didn't take the picture (PTP 0x2002). Check it's in USB tether shooting mode.")},
    };
    for (const Case& c : cases) {
        Rig local;
        const auto fujiBody = FujiBody::on(local.body);
        for (const quint16 code : c.initiateCodes) {
            fujiBody->replies.code(0x100E, code);
        }
        const auto capture = std::make_shared<FujifilmCapture>(local.send(), local.timers);
        auto outcome = std::make_shared<Outcome>();
        capture->trigger([outcome](std::optional<QString> text) {
            outcome->called = true;
            outcome->text = std::move(text);
        });
        local.runFor(1);
        EXPECT_TRUE(outcome->called) << c.what;
        EXPECT_EQ(outcome->text, c.text) << c.what;
        EXPECT_EQ(local.sent().last(), kHandBack) << c.what;
        EXPECT_FALSE(capture->isSearching()) << c.what;
        // A shot that wasn't taken leaves nothing to look for, so not one tick may go out.
        EXPECT_EQ(local.count(kTick), 0) << c.what;
    }
}

// An announced handle has to pass three checks before it's looked up: a search is running, the
// handle wasn't in the first list, and it hasn't been asked about already.
TEST_F(FujifilmCaptureTest, EventsCountOnlyForNewObjectsWhileSearching) {
    // Not searching: ignored.
    fuji->fetch(0x9000, fuji->generation());
    EXPECT_EQ(lookups(0x9000), 0);
    trigger();
    // Long enough for the release to be answered, but well before the first tick, so the events
    // below come ahead of any list.
    rig.runFor(0.01);
    ASSERT_TRUE(fuji->isSearching());
    // On the card before the shot: ignored.
    fuji->fetch(0x10, fuji->generation());
    EXPECT_EQ(lookups(0x10), 0);
    // New: looked up once, whether the event or the list reports it first.
    fuji->fetch(0x9000, fuji->generation());
    // The second announcement comes before the rig has run again, so the handle has to be marked
    // when its lookup is sent, not when the answer arrives.
    fuji->fetch(0x9000, fuji->generation());
    rig.runFor(1);
    EXPECT_EQ(lookups(0x9000), 1);
    EXPECT_EQ(delivered, QStringList{QStringLiteral("DSCF0001.JPG")});
}

TEST_F(FujifilmCaptureTest, AFailedLookupIsAskedAgainByTheNextTick) {
    // Only the first info request fails. The handle must then become open again, or the picture
    // would be lost although the card still lists it.
    body->replies.code(0x1008, 0x2019);
    trigger();
    rig.runFor(0.6);
    EXPECT_EQ(lookups(0x9000), 1);
    EXPECT_TRUE(delivered.isEmpty());
    rig.runFor(0.5);
    EXPECT_EQ(lookups(0x9000), 2);
    EXPECT_EQ(delivered, QStringList{QStringLiteral("DSCF0001.JPG")});
}

TEST_F(FujifilmCaptureTest, ObjectsWithoutANameAreNamedByTheirFormatAndFoldersAreSkipped) {
    // The folder has a name and is still left out, so its format 0x3001 decides. The other two
    // have no name and get one from their format: 0x3801 gives DSCF.JPG and 0xB103 gives DSCF.RAF.
    body->shot = {{0x00010001, 0x3001, QStringLiteral("100_FUJI"), {}},
                  {0x00010001, 0x3801, QString(), QByteArray("j")},
                  {0x00010001, 0xB103, QString(), QByteArray("r")}};
    trigger();
    rig.runFor(1);
    EXPECT_EQ(delivered, (QStringList{QStringLiteral("DSCF.JPG"), QStringLiteral("DSCF.RAF")}));
}

TEST_F(FujifilmCaptureTest, APartnerWithinThreeSecondsIsFoundALaterOneIsNot) {
    trigger();
    rig.runFor(0.6);
    ASSERT_EQ(delivered.size(), 1);
    rig.runFor(1.5);
    // Placed about 2.1 s after the trigger, with the first file found at about 0.5 s, so it lies
    // inside the three seconds.
    rig.body->objects[0x9100] = {0x00010001, 0xB103, QStringLiteral("DSCF0001.RAF"), QByteArray("raw")};
    rig.runFor(0.5);
    EXPECT_EQ(delivered, (QStringList{QStringLiteral("DSCF0001.JPG"), QStringLiteral("DSCF0001.RAF")}));
    rig.runFor(1.5);
    // Now about 4.1 s have passed. That's too late counted from the first file but would be in
    // time counted from the partner, so a partner doesn't extend the wait.
    rig.body->objects[0x9200] = {0x00010001, 0x3801, QStringLiteral("DSCF0002.JPG"), QByteArray("late")};
    rig.runFor(3);
    EXPECT_FALSE(fuji->isSearching());
    EXPECT_EQ(lookups(0x9200), 0);
    EXPECT_EQ(rig.count(kHandBack), 1);
}

TEST_F(FujifilmCaptureTest, ASearchWithoutFilesEndsAfterThirtySeconds) {
    // The release still succeeds, but no object appears on the card.
    body->shot.clear();
    TestSupport::LogCapture log;
    trigger();
    rig.runFor(29.9);
    EXPECT_TRUE(fuji->isSearching());
    EXPECT_EQ(rig.count(kHandBack), 0);
    // The search ends between 29.9 s and 30.9 s, and this is also when control goes back for the
    // first time.
    rig.runFor(1);
    EXPECT_FALSE(fuji->isSearching());
    EXPECT_EQ(rig.count(kHandBack), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: Fujifilm reported no new file within 30 s")));
}

TEST_F(FujifilmCaptureTest, ANewShotEndsTheSearchWithoutHandingBackFirst) {
    const auto first = trigger();
    rig.runFor(1);
    ASSERT_TRUE(fuji->isSearching());
    rig.forget();
    const auto second = trigger();
    // Checked before the rig runs again: the old search ends inside the call to trigger, not with
    // a later answer.
    EXPECT_FALSE(fuji->isSearching());
    EXPECT_EQ(rig.sent().first(), kTakeControl);
    rig.runFor(0.1);
    EXPECT_TRUE(second->called);
    // Control is taken anew at once, so a hand-back from the old search would pull it away in the
    // middle of the new shot.
    EXPECT_EQ(rig.count(kHandBack), 0);
}

TEST_F(FujifilmCaptureTest, AnOvertakenOrAbandonedShotNeverCompletes) {
    const auto first = trigger();
    // The second trigger comes before the first has had any answer, so answers to the first shot's
    // requests still arrive and must lead nowhere.
    const auto second = trigger();
    rig.runFor(0.1);
    EXPECT_FALSE(first->called);
    EXPECT_TRUE(second->called);

    const auto third = trigger();
    fuji->abandon();
    rig.forget();
    // Forty seconds exceed both the focus limit and the thirty seconds of a search, so any timer
    // that survived would show itself by a request or a completion.
    rig.runFor(40);
    EXPECT_FALSE(third->called);
    EXPECT_TRUE(rig.sent().isEmpty());
}

TEST_F(FujifilmCaptureTest, ReleaseHandsBackEvenOnceTheObjectIsGone) {
    trigger();
    rig.runFor(1);
    bool released = false;
    fuji->release([&] { released = true; });
    EXPECT_FALSE(fuji->isSearching());
    // The test lets go of the capture while the hand-back is still unanswered, so finishing the
    // release can't depend on this reference.
    fuji.reset();
    rig.pump();
    EXPECT_TRUE(released);
    EXPECT_EQ(rig.sent().last(), kHandBack);
    rig.forget();
    rig.runFor(5);
    EXPECT_TRUE(rig.sent().isEmpty());
}

} // namespace
