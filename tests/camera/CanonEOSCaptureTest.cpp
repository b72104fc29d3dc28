// Canon remote capture against a scripted Canon body on the wire: remote mode, the four ways of pressing
// the shutter, the event queue and its records, the files of a shot, and the ways a shot fails.

#include "camera/CanonEOSCapture.h"

#include "camera/PTPObjectFile.h"
#include "camera/VendorRig.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Snapwell;
using namespace VendorRig;
using Event = CanonEOSCapture::Event;
using Object = CanonEOSCapture::Object;

namespace {

// The expected messages are compared as whole strings, so any change of wording in the code under
// test has to be repeated here.
const QString kBusy = QStringLiteral("The camera is busy. Try again.");
const QString kNoFocus = QStringLiteral(
    "The camera couldn't focus, so it didn't take the picture. Point it at something with clear "
    "detail and enough light, check the lens cap is off, or set the lens to MF.");

QString didntTake(const QString& reason) {
    return QStringLiteral("The camera didn't take the picture (") + reason +
           QStringLiteral("). Check it's on a photo mode and nothing else is controlling it.");
}

// A property change, the kind of record a body reports while it focuses.
QByteArray propertyRecord() {
    return canonRecord(0xC189, 16);
}

// The default storage is non-zero, so files from this record need no acknowledgement. Tests about
// acknowledgement build records with storage 0 instead.
QByteArray jpegRecord(quint32 handle, const QByteArray& name = "IMG_0001.JPG", quint32 storage = 0x00010001) {
    return canonObjectRecord(0xC1A7, handle, storage, 0x3801, 5000, name);
}

// A missing text means success, so it can't also mean "not answered yet"; the separate flag tells
// the two apart.
struct CanonOutcome {
    bool called = false;
    std::optional<QString> text;
};

// Connects one capture object to a scripted body. Requests travel through the rig, which records
// them, and time passes only as a test pumps or runs the rig, so delays can be checked without
// real waiting. Files arrive in batches through onFiles, apart from the outcome of the shot.
class CanonEOSCaptureTest : public ::testing::Test {
protected:
    Rig rig;
    std::shared_ptr<CanonBody> body = CanonBody::on(rig.body);
    QList<CanonEOSCapture::Files> batches;

    std::shared_ptr<CanonEOSCapture> make(const QString& model, bool releaseOnOff = true) {
        auto canon =
            std::make_shared<CanonEOSCapture>(CanonBody::info(model, releaseOnOff), rig.send(), rig.timers);
        canon->onFiles = [this](const CanonEOSCapture::Files& files) {
            batches.append(files);
        };
        return canon;
    }

    // The outcome is shared with the callback, because the answer may come after this function has
    // returned, or not at all when a newer shot or a release silences this one.
    static std::shared_ptr<CanonOutcome> trigger(const std::shared_ptr<CanonEOSCapture>& canon) {
        auto outcome = std::make_shared<CanonOutcome>();
        canon->trigger([outcome](std::optional<QString> text) {
            outcome->called = true;
            outcome->text = std::move(text);
        });
        return outcome;
    }

    QStringList deliveredNames() const {
        QStringList names;
        for (const auto& batch : batches) {
            for (const auto& file : batch) {
                names.append(file->name());
            }
        }
        return names;
    }
};

// --- the event queue's records -------------------------------------------------------------------

TEST(CanonEOSCaptureEvents, RecordsAreFramedAndReadAsTheBodyWritesThem) {
    const QByteArray file = jpegRecord(0x11);
    const QByteArray printable300 = QByteArray(300, 'A');
    // These folder records would use up the limit of 1000 if they counted, and the file placed
    // after them would be lost.
    QByteArray thousandFolders;
    for (int i = 0; i < 1000; ++i) {
        thousandFolders += canonObjectRecord(0xC181, quint32(i), 1, 0x3001, 0, "DCIM");
    }
    QByteArray thousandAndFive;
    for (int i = 0; i < 1005; ++i) {
        thousandAndFive += propertyRecord();
    }
    const Event jpeg = Event::object(Object{0x11, 0x00010001, 0x3801, 5000, QStringLiteral("IMG_0001.JPG")});
    struct Case {
        const char* what;
        QByteArray data;
        QList<Event> expected;
    };
    // A record starts with its size and its code, four bytes each, so a size of 7 can't hold even
    // those, and a size of 400 runs past the 28 bytes present. Both end the parse but keep the
    // records already read. A missing name, or one with a byte outside printable ASCII, is
    // replaced by capt.jpg for format 0x3801 and capt.cr3 for 0xB108. Names are cut at 255
    // characters. An object record too short for its numbers is kept as a bare code.
    const Case cases[] = {
        {"empty", {}, {}},
        {"only the terminator", canonTerminator(), {}},
        {"one file", file + canonTerminator(), {jpeg}},
        {"a size of 7 ends the parse", file + PTPFixtures::Bytes().u32(7).u32(0xC181).bytes() + file, {jpeg}},
        {"a size past the end ends the parse",
         file + PTPFixtures::Bytes().u32(400).u32(0xC181).fill(20).bytes(),
         {jpeg}},
        {"other codes are kept as codes",
         propertyRecord() + canonRecord(0xC18E, 12),
         {Event::other(0xC189), Event::other(0xC18E)}},
        {"folders are skipped",
         canonObjectRecord(0xC181, 1, 1, 0x3001, 0, "DCIM") +
             canonObjectRecord(0xC181, 2, 1, 0x3001, 0, "100CANON") +
             canonObjectRecord(0xC181, 3, 1, 0x3001, 0, "A") +
             canonObjectRecord(0xC181, 4, 1, 0x3001, 0, "B") +
             canonObjectRecord(0xC181, 5, 1, 0xB108, 9000, "IMG_0002.CR3"),
         {Event::object(Object{5, 1, 0xB108, 9000, QStringLiteral("IMG_0002.CR3")})}},
        {"a 40-byte record has no name",
         canonObjectRecord(0xC181, 6, 1, 0xB108, 10, "", 40),
         {Event::object(Object{6, 1, 0xB108, 10, QStringLiteral("capt.cr3")})}},
        {"a 40-byte JPEG record has no name",
         canonObjectRecord(0xC181, 7, 1, 0x3801, 10, "", 40),
         {Event::object(Object{7, 1, 0x3801, 10, QStringLiteral("capt.jpg")})}},
        {"a record too short for its numbers",
         canonObjectRecord(0xC1A7, 8, 1, 0x3801, 10, "", 30),
         {Event::other(0xC1A7)}},
        {"records without a storage",
         canonObjectRecord(0xC186, 9, 0, 0x3801, 77, "X.JPG") +
             canonObjectRecord(0xC1A9, 10, 0, 0xB108, 88, "X.CR3"),
         {Event::object(Object{9, 0, 0x3801, 77, QStringLiteral("X.JPG")}),
          Event::object(Object{10, 0, 0xB108, 88, QStringLiteral("X.CR3")})}},
        {"a DEL in the name",
         canonObjectRecord(0xC1A7, 11, 1, 0x3801, 1, "IMG\x7F.JPG"),
         {Event::object(Object{11, 1, 0x3801, 1, QStringLiteral("capt.jpg")})}},
        {"a byte above 0x7F in the name",
         canonObjectRecord(0xC1A7, 12, 1, 0xB108, 1, "IMG\xC3\xA9.CR3"),
         {Event::object(Object{12, 1, 0xB108, 1, QStringLiteral("capt.cr3")})}},
        {"a long name is cut",
         canonObjectRecord(0xC1A7, 13, 1, 0x3801, 1, printable300),
         {Event::object(Object{13, 1, 0x3801, 1, QString(255, u'A')})}},
        {"folders never count towards the limit", thousandFolders + file, {jpeg}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CanonEOSCapture::parseEvents(c.data), c.expected) << c.what;
    }
    // 1005 records went in, so the last five are dropped at the limit.
    EXPECT_EQ(CanonEOSCapture::parseEvents(thousandAndFive).size(), 1000);
}

TEST(CanonEOSCaptureEvents, ANameIsPrintableASCIIUpToItsNul) {
    // The explicit length keeps the bytes behind the NUL: 11 characters, the NUL and "junk" make
    // 16. Without it the array would end at the NUL and the test couldn't show that reading stops
    // there.
    const QByteArray data = QByteArray("xxIMG_7.JPG\0junk", 16);
    EXPECT_EQ(CanonEOSCapture::asciiName(data, 2), QStringLiteral("IMG_7.JPG"));
    // Offset 16 is one past the last byte, and the next check starts before the first. Both must
    // give an empty name instead of reading outside the data.
    EXPECT_EQ(CanonEOSCapture::asciiName(data, 16), QString());
    EXPECT_EQ(CanonEOSCapture::asciiName(data, -1), QString());
    // One unprintable byte rejects the whole name; the part before the tab isn't kept.
    EXPECT_EQ(CanonEOSCapture::asciiName(QByteArray("tab\there"), 0), QString());
}

// --- which bodies ----------------------------------------------------------------------------------

TEST(CanonEOSCaptureSupport, OnlyCanonBodiesWithRemoteOperationsAreDriven) {
    const auto withOperations = [](quint32 extension, QSet<quint16> operations) {
        PTP::DeviceInfo info;
        info.vendorExtensionID = extension;
        info.operations = std::move(operations);
        return info;
    };
    // The set holds the operations for remote mode, event mode and event reading, plus the press
    // and let-go pair 0x9128 and 0x9129.
    const QSet<quint16> all{0x9114, 0x9115, 0x9116, 0x9128, 0x9129};
    struct Case {
        qint64 vendor;
        PTP::DeviceInfo info;
        std::optional<QString> reason;
    };
    // The three basic operations are required, and beyond them either the single release 0x910F or
    // both halves of the pair. The last case lists 0x9128 without 0x9129, so a press could not be
    // let go, and the body counts as having no release. Missing operations are named together in
    // one message.
    const Case cases[] = {
        {0x04A9, withOperations(11, all), std::nullopt},
        {0x04A9, withOperations(0xFFFFFFFF, {0x9114, 0x9115, 0x9116, 0x910F}), std::nullopt},
        {0x04A9, withOperations(6, all), std::nullopt},
        {0x04B0, withOperations(11, all), QStringLiteral("not a Canon USB device")},
        {0x04A9, withOperations(7, all), QStringLiteral("PTP vendor extension 0x00000007 is not Canon's")},
        {0x04A9, withOperations(11, {0x9114, 0x9116, 0x910F}),
         QStringLiteral("the camera doesn't list SetEventMode")},
        {0x04A9, withOperations(11, {}),
         QStringLiteral("the camera doesn't list SetRemoteMode, SetEventMode, GetEvent, RemoteRelease")},
        {0x04A9, withOperations(11, {0x9114, 0x9115, 0x9116, 0x9128}),
         QStringLiteral("the camera doesn't list RemoteRelease")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CanonEOSCapture::unsupportedReason(c.vendor, c.info), c.reason);
    }
}

TEST(CanonEOSCaptureSupport, MirrorlessStyleBodiesAreTheEOSMAndPowerShotLines) {
    EXPECT_TRUE(CanonEOSCapture::isMirrorlessStyle(QStringLiteral("Canon EOS M50")));
    EXPECT_TRUE(CanonEOSCapture::isMirrorlessStyle(QStringLiteral("canon eos m6 mark ii")));
    EXPECT_TRUE(CanonEOSCapture::isMirrorlessStyle(QStringLiteral("Canon PowerShot G7 X")));
    EXPECT_FALSE(CanonEOSCapture::isMirrorlessStyle(QStringLiteral("Canon EOS R5")));
    // "Mark" also starts with an M, but only an M directly after "EOS" marks the line, so this
    // body stays two-step.
    EXPECT_FALSE(CanonEOSCapture::isMirrorlessStyle(QStringLiteral("Canon EOS 5D Mark IV")));
}

// --- preparing -----------------------------------------------------------------------------------

TEST_F(CanonEOSCaptureTest, PreparingTurnsOnRemoteModeAndTheEventQueueAndEmptiesIt) {
    // The body hands out one entry per event read. Emptying two entries therefore takes three
    // reads, the last of which finds nothing, and that explains the three 0x9116 containers
    // expected below.
    body->events = {propertyRecord(), propertyRecord()}; // left over from before
    const auto canon = make(QStringLiteral("Canon EOS R5"));
    // The outer optional tells whether the callback ran and the inner one carries the error text,
    // so success differs from silence.
    std::optional<std::optional<QString>> outcome;
    canon->prepare([&](std::optional<QString> text) { outcome = text; });
    // Only the first request is out before the rig is pumped: the next step waits for the answer
    // to the one before.
    EXPECT_EQ(rig.sent(), (QList<Sent>{op(0x9114, {1})}));
    rig.pump();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_TRUE(canon->isPrepared());
    // Exactly these containers, with their transaction ids, and nothing more.
    using PTPFixtures::container;
    using PTPFixtures::params;
    EXPECT_EQ(rig.written(),
              (QList<QByteArray>{container(1, 0x9114, 1, params({1})), container(1, 0x9115, 2, params({1})),
                                 container(1, 0x9116, 3), container(1, 0x9116, 4), container(1, 0x9116, 5)}));
    // Prepared already: answered at once.
    bool again = false;
    // No pump follows, so the answer has to come inside the call itself, and the unchanged count
    // of five shows that nothing was sent for it.
    canon->prepare([&](std::optional<QString> text) { again = !text; });
    EXPECT_TRUE(again);
    EXPECT_EQ(rig.sent().size(), 5);
}

TEST_F(CanonEOSCaptureTest, OneStepBodiesAskForTheirOwnRemoteMode) {
    const auto canon = make(QStringLiteral("Canon EOS M50"));
    EXPECT_TRUE(canon->mirrorlessStyle());
    canon->prepare([](auto) {});
    rig.pump();
    // One-step bodies get the value 21 for remote mode where the others get 1.
    EXPECT_EQ(rig.sent().first(), op(0x9114, {21}));
}

TEST_F(CanonEOSCaptureTest, TwoPreparationsShareOneRequestAndItsOutcome) {
    body->replies.code(0x9114, 0x2019);
    const auto canon = make(QStringLiteral("Canon EOS R5"));
    QList<std::optional<QString>> outcomes;
    canon->prepare([&](std::optional<QString> text) { outcomes.append(text); });
    // This call comes while the first request is still unanswered. It must join that preparation,
    // and both callers then receive the same text.
    canon->prepare([&](std::optional<QString> text) { outcomes.append(text); });
    rig.pump();
    EXPECT_EQ(rig.count(op(0x9114, {1})), 1);
    const QString text = QStringLiteral("The Canon didn't enter remote mode (PTP 0x2019).");
    EXPECT_EQ(outcomes, (QList<std::optional<QString>>{text, text}));
    EXPECT_FALSE(canon->isPrepared());
}

TEST_F(CanonEOSCaptureTest, AFailedPreparationIsSaidAndTriedAgainByTheNextShot) {
    struct Case {
        quint16 refusedOperation;
        // Without a code the request is refused before any PTP answer exists, so the message
        // carries the refusal's own text in place of a number.
        std::optional<quint16> code;
        QString text;
    };
    const Case cases[] = {
        {0x9114, 0x2005, QStringLiteral("The Canon didn't enter remote mode (PTP 0x2005).")},
        {0x9115, 0x2019, QStringLiteral("The Canon didn't enable its event queue (PTP 0x2019).")},
        {0x9114, std::nullopt, QStringLiteral("The Canon didn't enter remote mode (no session).")},
    };
    for (const Case& c : cases) {
        // A rig of its own per case keeps scripted answers and recorded requests from reaching the
        // next case.
        Rig local;
        const auto canonBody = CanonBody::on(local.body);
        if (c.code) {
            // The refusal is scripted for a single answer, so the second shot's preparation meets
            // a willing body.
            canonBody->replies.code(c.refusedOperation, *c.code);
        } else {
            local.refuseWith = QStringLiteral("no session");
        }
        const auto canon = std::make_shared<CanonEOSCapture>(CanonBody::info(QStringLiteral("Canon EOS R5")),
                                                             local.send(), local.timers);
        const auto first = trigger(canon);
        local.pump();
        EXPECT_TRUE(first->called);
        EXPECT_EQ(first->text, c.text);
        EXPECT_FALSE(canon->isPrepared());
        // The next shot prepares again and goes on.
        local.refuseWith.reset();
        // This shows that a failed preparation isn't remembered as final: the same object starts
        // over and completes the shot.
        const auto second = trigger(canon);
        local.runFor(2);
        EXPECT_TRUE(second->called) << c.text.toStdString();
        EXPECT_EQ(second->text, std::nullopt);
        EXPECT_TRUE(canon->isPrepared());
    }
}

// --- the four presses ----------------------------------------------------------------------------

TEST_F(CanonEOSCaptureTest, ATwoStepBodyFocusesUntilQuietThenPressesAndLetsGo) {
    // The focus record keeps the body from looking quiet at once, so three event reads pass
    // between the half press and the full press.
    body->focusing = {propertyRecord()};
    body->shot = {jpegRecord(0x21)};
    const auto canon = make(QStringLiteral("Canon EOS R5"));
    TestSupport::LogCapture log;
    const auto outcome = trigger(canon);
    rig.runFor(0.4);
    EXPECT_FALSE(outcome->called); // still waiting for the focus to settle
    rig.runFor(0.2);
    ASSERT_TRUE(outcome->called);
    EXPECT_EQ(outcome->text, std::nullopt);
    // The buttons are let go in the reverse order of pressing: the full press (2) first, then the
    // half press (1).
    EXPECT_EQ(rig.sent(),
              (QList<Sent>{op(0x9114, {1}), op(0x9115, {1}), op(0x9116),           // prepared
                           op(0x9116),                                             // emptied before the shot
                           op(0x9128, {1, 0}), op(0x9116), op(0x9116), op(0x9116), // half press, focus
                           op(0x9128, {2, 0}), op(0x9129, {2}), op(0x9129, {1})}));
    // The outcome only says that the press worked. The file isn't known yet, so polling has to be
    // running by now to find it.
    EXPECT_TRUE(canon->isPolling());
    EXPECT_TRUE(batches.isEmpty());
    rig.runFor(0.25);
    EXPECT_EQ(rig.sent().last(), op(0x9116));
    ASSERT_EQ(batches.size(), 1);
    // The cast reaches the fields copied from the event record. The handle and storage identify
    // the object on the body, so a wrong one would fetch another file or none.
    const auto* file = dynamic_cast<const PTPObjectFile*>(batches[0].value(0).get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->name(), QStringLiteral("IMG_0001.JPG"));
    EXPECT_EQ(file->handle, 0x21u);
    EXPECT_EQ(file->storageID, 0x00010001u);
    EXPECT_EQ(file->formatCode, 0x3801);
    EXPECT_EQ(file->size, 5000u);
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: Canon reported IMG_0001.JPG")));
}

TEST_F(CanonEOSCaptureTest, ABodyThatNeverFallsQuietIsPressedAfterTheLongestFocusWait) {
    const auto canon = make(QStringLiteral("Canon EOS R5"));
    // With news on every read the quiet condition can't be met. The press must still come, between
    // 1.4 and 1.6 seconds, instead of waiting on or failing.
    body->noisyReads = 20; // something new on every read
    const auto outcome = trigger(canon);
    rig.runFor(1.4);
    EXPECT_EQ(rig.count(op(0x9128, {2, 0})), 0);
    rig.runFor(0.2);
    EXPECT_EQ(rig.count(op(0x9128, {2, 0})), 1);
    EXPECT_TRUE(outcome->called);
}

TEST_F(CanonEOSCaptureTest, AOneStepBodyIsPressedOnceAndReadForHalfASecond) {
    body->shot = {jpegRecord(0x22)};
    const auto canon = make(QStringLiteral("Canon EOS M50"));
    const auto outcome = trigger(canon);
    rig.runFor(0.4);
    EXPECT_FALSE(outcome->called);
    rig.runFor(0.2);
    ASSERT_TRUE(outcome->called);
    EXPECT_EQ(outcome->text, std::nullopt);
    // The one press carries the value 3 and is let go with the same value. Two event reads fall
    // between them while the button is held, and the outcome waits until after the let-go.
    EXPECT_EQ(rig.sent(), (QList<Sent>{op(0x9114, {21}), op(0x9115, {1}), op(0x9116), op(0x9116),
                                       op(0x9128, {3, 0}), op(0x9116), op(0x9116), op(0x9129, {3})}));
    // The file the body reported while the button was down is handed on as polling begins.
    EXPECT_EQ(deliveredNames(), QStringList{QStringLiteral("IMG_0001.JPG")});
}

TEST_F(CanonEOSCaptureTest, AnOldBodyUsesTheSingleRelease) {
    body->shot = {jpegRecord(0x23)};
    const auto canon = make(QStringLiteral("Canon EOS 5D Mark II"), false);
    EXPECT_FALSE(canon->useReleaseOn());
    const auto outcome = trigger(canon);
    // The single release needs no focus wait and no let-go, so pumping without advancing the time
    // is enough for the outcome.
    rig.pump();
    ASSERT_TRUE(outcome->called);
    EXPECT_EQ(outcome->text, std::nullopt);
    // The first three requests belong to the preparation and are skipped. What remains is the
    // emptying of the queue and the release.
    EXPECT_EQ(rig.sent().mid(3), (QList<Sent>{op(0x9116), op(0x910F)}));
    rig.runFor(0.25);
    EXPECT_EQ(deliveredNames(), QStringList{QStringLiteral("IMG_0001.JPG")});
}

TEST_F(CanonEOSCaptureTest, ABodyBusyOnEveryFullPressIsReleasedWithoutAutofocus) {
    // Answers are used up in order per operation: the half press takes 0x2001, the five full
    // presses take the busy code, and the later press without autofocus finds no script left and
    // is accepted. Swapping these two lines would make the half press fail instead.
    body->replies.code(0x9128, 0x2001);    // half press
    body->replies.code(0x9128, 0x2019, 5); // every full press
    body->shot = {jpegRecord(0x24)};
    const auto canon = make(QStringLiteral("Canon EOS R5"));
    TestSupport::LogCapture log;
    const auto outcome = trigger(canon);
    rig.runFor(5);
    ASSERT_TRUE(outcome->called);
    EXPECT_EQ(outcome->text, std::nullopt);
    EXPECT_EQ(rig.count(op(0x9128, {2, 0})), 5);
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: Canon full press refused after 5 tries (PTP 0x2019)")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("Tether: Canon wouldn't lock focus; releasing without autofocus")));
    // After the last full press: both buttons up, then the press without autofocus and its let-go.
    QList<Sent> presses;
    for (const Sent& s : rig.sent()) {
        if (s.operation == 0x9128 || s.operation == 0x9129) {
            presses.append(s);
        }
    }
    // Index 0 is the half press and 1 to 4 are the first four full presses, so the list from index
    // 5 starts with the fifth and last full press.
    EXPECT_EQ(presses.mid(5), (QList<Sent>{op(0x9128, {2, 0}), op(0x9129, {2}), op(0x9129, {1}),
                                           op(0x9128, {3, 1}), op(0x9129, {3})}));
    EXPECT_EQ(deliveredNames(), QStringList{QStringLiteral("IMG_0001.JPG")});
}

TEST_F(CanonEOSCaptureTest, RefusedPressesEndInTheirSentencesWithTheButtonUp) {
    struct Case {
        const char* what;
        QString model;
        bool releaseOnOff;
        // One operation can appear several times; its codes are then answered in the order listed,
        // and once they run out the body accepts.
        QList<std::pair<quint16, quint16>> codes; // answers in order per operation
        QString text;
        QList<Sent> tail; // the last requests sent
    };
    // Busy (0x2019) has its own sentence, while other codes are quoted in the text. The tails show
    // that a refused press is still followed by its let-go, so no button stays down on the body.
    // In the last case seven answers are needed: one accepted half press, five busy full presses,
    // then the refusal of the press without autofocus.
    const Case cases[] = {
        {"old release busy", QStringLiteral("Canon EOS 40D"), false, {{0x910F, 0x2019}}, kBusy, {op(0x910F)}},
        {"old release refused",
         QStringLiteral("Canon EOS 40D"),
         false,
         {{0x910F, 0x2005}},
         didntTake(QStringLiteral("PTP 0x2005")),
         {op(0x910F)}},
        {"no card",
         QStringLiteral("Canon EOS 40D"),
         false,
         {{0x910F, 0x2013}},
         didntTake(QStringLiteral("PTP 0x2013")),
         {op(0x910F)}},
        {"one-step busy",
         QStringLiteral("Canon EOS M50"),
         true,
         {{0x9128, 0x2019}},
         kBusy,
         {op(0x9128, {3, 0}), op(0x9129, {3})}},
        {"half press refused",
         QStringLiteral("Canon EOS R5"),
         true,
         {{0x9128, 0x2003}},
         didntTake(QStringLiteral("PTP 0x2003")),
         {op(0x9128, {1, 0}), op(0x9129, {2}), op(0x9129, {1})}},
        {"full press refused",
         QStringLiteral("Canon EOS R5"),
         true,
         {{0x9128, 0x2001}, {0x9128, 0x2002}},
         QStringLiteral(
             "The camera couldn't take the picture (PTP 0x2002). Check it can focus and is on a photo "
             "mode."),
         {op(0x9128, {2, 0}), op(0x9129, {2}), op(0x9129, {1})}},
        {"no-focus press refused",
         QStringLiteral("Canon EOS R5"),
         true,
         {{0x9128, 0x2001},
          {0x9128, 0x2019},
          {0x9128, 0x2019},
          {0x9128, 0x2019},
          {0x9128, 0x2019},
          {0x9128, 0x2019},
          {0x9128, 0x2002}},
         kNoFocus,
         {op(0x9128, {3, 1}), op(0x9129, {3})}},
    };
    for (const Case& c : cases) {
        Rig local;
        const auto canonBody = CanonBody::on(local.body);
        for (const auto& [operation, code] : c.codes) {
            canonBody->replies.code(operation, code);
        }
        const auto canon = std::make_shared<CanonEOSCapture>(CanonBody::info(c.model, c.releaseOnOff),
                                                             local.send(), local.timers);
        const auto outcome = trigger(canon);
        local.runFor(5);
        EXPECT_TRUE(outcome->called) << c.what;
        EXPECT_EQ(outcome->text, c.text) << c.what;
        const QList<Sent> sent = local.sent();
        // Only the end of the list is compared, because the number of requests before it differs
        // with the model and the retries.
        EXPECT_EQ(sent.mid(sent.size() - c.tail.size()), c.tail) << c.what;
        // A refused shot produces no file, so it must not leave polling behind.
        EXPECT_FALSE(canon->isPolling()) << c.what;
    }
}

// --- after the shot ------------------------------------------------------------------------------

TEST_F(CanonEOSCaptureTest, ANewerShotSilencesTheOlderOne) {
    body->shot = {jpegRecord(0x31)};
    const auto canon = make(QStringLiteral("Canon EOS M50"));
    const auto first = trigger(canon);
    // The second shot arrives while the first still waits for its preparation and takes it over.
    const auto second = trigger(canon);
    rig.runFor(1);
    // The older callback is dropped without an error, so a caller has to follow its newest shot
    // and can't count on an answer for the earlier one.
    EXPECT_FALSE(first->called);
    ASSERT_TRUE(second->called);
    EXPECT_EQ(second->text, std::nullopt);
    // One preparation served both; one press was made.
    EXPECT_EQ(rig.count(op(0x9114, {21})), 1);
    EXPECT_EQ(rig.count(op(0x9128, {3, 0})), 1);
    EXPECT_EQ(deliveredNames(), QStringList{QStringLiteral("IMG_0001.JPG")});
}

TEST_F(CanonEOSCaptureTest, AnObjectReportedTwiceIsHandedOnOnce) {
    const auto canon = make(QStringLiteral("Canon EOS 40D"), false);
    const auto outcome = trigger(canon);
    rig.pump();
    ASSERT_TRUE(outcome->called);
    // The two records share a handle but come out in separate reads, so the repeat has to be
    // recognised across reads and not only within one.
    body->events = {jpegRecord(0x41), jpegRecord(0x41)};
    rig.runFor(0.5);
    EXPECT_EQ(deliveredNames(), QStringList{QStringLiteral("IMG_0001.JPG")});
}

TEST_F(CanonEOSCaptureTest, AStorageLessObjectIsAcknowledgedOnceFetchedOrAtTheNextShot) {
    const auto canon = make(QStringLiteral("Canon EOS 40D"), false);
    body->shot = {canonObjectRecord(0xC186, 0x51, 0, 0x3801, 4, "A.JPG")};
    trigger(canon);
    rig.runFor(0.25);
    ASSERT_EQ(batches.size(), 1);
    // Delivery alone leaves the handle in this set, and no acknowledgement (0x9117) has gone out,
    // because nobody has read the file yet.
    EXPECT_EQ(canon->unacknowledged(), std::set<quint32>{0x51});
    EXPECT_EQ(rig.count(op(0x9117, {0x51})), 0);

    // Never read: the next shot acknowledges it before it presses.
    body->shot = {canonObjectRecord(0xC186, 0x52, 0, 0x3801, 4, "B.JPG")};
    rig.forget();
    trigger(canon);
    rig.pump();
    // The order is the point: the old object is acknowledged, the queue is emptied, and only then
    // is the shutter released. No remote mode request appears, because the preparation of the
    // first shot still holds.
    EXPECT_EQ(rig.sent().mid(0, 3), (QList<Sent>{op(0x9117, {0x51}), op(0x9116), op(0x910F)}));
    rig.runFor(0.25);
    ASSERT_EQ(batches.size(), 2);

    // Read: acknowledged right after the read.
    rig.body->objects[0x52] = {0, 0x3801, QStringLiteral("B.JPG"), QByteArray("abcd")};
    std::optional<QByteArray> bytes;
    rig.forget();
    // Reading goes through the file object that was handed out, which has to bring about the
    // acknowledgement itself; the test makes no other call for it.
    batches[1][0]->read([&](std::optional<QByteArray> data, auto) { bytes = data; });
    rig.pump();
    EXPECT_EQ(bytes, QByteArray("abcd"));
    // The acknowledgement is the last request, after the data has been received, and the handle
    // then leaves the set.
    EXPECT_EQ(rig.sent().last(), op(0x9117, {0x52}));
    EXPECT_TRUE(canon->unacknowledged().empty());
}

TEST_F(CanonEOSCaptureTest, APartnerFileWithinThreeSecondsIsDeliveredALaterOneIsNotLookedFor) {
    const auto canon = make(QStringLiteral("Canon EOS 40D"), false);
    body->shot = {jpegRecord(0x61)};
    trigger(canon);
    rig.runFor(0.25);
    ASSERT_EQ(batches.size(), 1);
    // The partner appears at 2.0 seconds, inside the three seconds that follow the first file, and
    // the next quarter second is enough for a poll to find it.
    rig.runFor(1.75);
    body->events.push_back(canonObjectRecord(0xC1A7, 0x62, 1, 0xB108, 9, "IMG_0001.CR3"));
    rig.runFor(0.25);
    EXPECT_EQ(deliveredNames(),
              (QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0001.CR3")}));
    rig.runFor(1.5);
    // It is now 3.75 seconds after the shot but less than two since the partner, so the window
    // counts from the first file and a partner doesn't extend it.
    EXPECT_FALSE(canon->isPolling());
    body->events.push_back(canonObjectRecord(0xC1A7, 0x63, 1, 0x3801, 9, "IMG_0002.JPG"));
    rig.forget();
    rig.runFor(5);
    EXPECT_EQ(batches.size(), 2);
    // The late record stays in the body's queue unread, since no request is sent once polling has
    // ended.
    EXPECT_TRUE(rig.sent().isEmpty());
}

TEST_F(CanonEOSCaptureTest, PollingEndsThirtySecondsAfterAShotWithoutFiles) {
    const auto canon = make(QStringLiteral("Canon EOS 40D"), false);
    TestSupport::LogCapture log;
    trigger(canon);
    // The limit is checked from both sides: still polling at 29.9 seconds, stopped by 30.4.
    rig.runFor(29.9);
    EXPECT_TRUE(canon->isPolling());
    rig.runFor(0.5);
    EXPECT_FALSE(canon->isPolling());
    EXPECT_TRUE(log.contains(QStringLiteral("Tether: Canon reported no new file within 30 s")));
    rig.forget();
    rig.runFor(5);
    EXPECT_TRUE(rig.sent().isEmpty());
}

// --- handing back --------------------------------------------------------------------------------

TEST_F(CanonEOSCaptureTest, ReleasingHandsTheBodyBackAndSilencesTheShot) {
    const auto canon = make(QStringLiteral("Canon EOS 40D"), false);
    // A record with storage 0 leaves something to acknowledge, so that step of the release shows
    // up in the requests.
    body->shot = {canonObjectRecord(0xC186, 0x71, 0, 0x3801, 4, "A.JPG")};
    trigger(canon);
    rig.runFor(0.25);
    bool released = false;
    canon->release([&] { released = true; });
    // The release waits for the body's answers, so it can't be complete inside the call.
    EXPECT_FALSE(released);
    rig.pump();
    EXPECT_TRUE(released);
    EXPECT_FALSE(canon->isPrepared());
    EXPECT_FALSE(canon->isPolling());
    const QList<Sent> sent = rig.sent();
    // Handing back undoes the preparation in reverse: outstanding objects are acknowledged, then
    // the event queue is turned off, and remote mode last.
    EXPECT_EQ(sent.mid(sent.size() - 3), (QList<Sent>{op(0x9117, {0x71}), op(0x9115, {0}), op(0x9114, {0})}));

    // A shot still waiting for its preparation never completes.
    const auto other = make(QStringLiteral("Canon EOS 40D"), false);
    const auto pending = trigger(other);
    // Nothing has been pumped, so the preparation is still open at this point. Its late answer
    // must neither press the shutter nor mark the object as prepared.
    other->release([] {});
    rig.runFor(2);
    EXPECT_FALSE(pending->called);
    EXPECT_FALSE(other->isPrepared());
}

TEST_F(CanonEOSCaptureTest, ReleaseCompletesEvenWhenTheObjectIsDroppedAndInvalidateSendsNothing) {
    auto canon = make(QStringLiteral("Canon EOS 40D"), false);
    bool released = false;
    canon->release([&] { released = true; });
    // The test gives up its reference before any answer arrives, so the remaining request and the
    // callback can't depend on the owner keeping the object.
    canon.reset();
    rig.pump();
    EXPECT_TRUE(released);
    // Both modes are turned off even though this object was never prepared.
    EXPECT_EQ(rig.sent(), (QList<Sent>{op(0x9115, {0}), op(0x9114, {0})}));

    const auto other = make(QStringLiteral("Canon EOS 40D"), false);
    const auto outcome = trigger(other);
    other->invalidate();
    // The preparation request sent by the trigger is forgotten after invalidate(), so the empty
    // list below covers what would follow it. Unlike release, invalidate sends nothing to the
    // body.
    rig.forget();
    rig.runFor(2);
    EXPECT_FALSE(outcome->called);
    EXPECT_TRUE(rig.sent().isEmpty());
}

} // namespace
