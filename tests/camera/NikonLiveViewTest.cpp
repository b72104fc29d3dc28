// Nikon live view against a scripted Nikon body on the wire: switching live view on, waiting until the
// body is ready, cutting the pictures out of the image answers, and every way live view ends.

#include "camera/NikonLiveView.h"

#include "camera/VendorRig.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Snapwell;
using namespace VendorRig;

namespace {

// An OK response that carries bytes without a JPEG in them; it counts toward giving up, whereas
// the busy answer below doesn't.
const Reply kNoPicture{QByteArray("no picture here"), 0x2001};
const Reply kBusyFrame{std::nullopt, 0x2019};

class NikonLiveViewTest : public ::testing::Test {
protected:
    Rig rig;
    std::shared_ptr<NikonBody> body = NikonBody::on(rig.body);
    std::shared_ptr<NikonLiveView> liveView = std::make_shared<NikonLiveView>(rig.send(), rig.timers);
    QList<QImage> frames;
    QStringList stops;

    void SetUp() override {
        // Asked when live view is started; one test turns it off to see that nothing is sent then.
        liveView->enabled = [] {
            return true;
        };
    }

    // Frames and stop reasons go into separate lists, so a test can tell a stream that ended from
    // one that merely paused.
    void start() {
        liveView->start([this](const QImage& frame) { frames.append(frame); },
                        [this](const QString& reason) { stops.append(reason); });
    }

    void queueFrames(const Reply& reply, int times = 1) { body->replies.push(0x9203, reply, times); }
};

TEST(NikonLiveViewSupport, NikonBodiesWithTheFourOperationsAndAKnownExtension) {
    PTP::DeviceInfo info;
    info.operations = {0x9201, 0x9202, 0x9203, 0x90C8};
    struct Case {
        qint64 vendor;
        quint32 extension;
        bool supported;
    };
    // For vendor 0x04B0 the extensions 6, 10 and 0xFFFFFFFF are accepted and 11 isn't. Another
    // vendor is turned down even with extension 10, so both values have to fit.
    const Case cases[] = {
        {0x04B0, 10, true},  {0x04B0, 6, true},   {0x04B0, 0xFFFFFFFF, true},
        {0x04B0, 11, false}, {0x04A9, 10, false}, {0x04CB, 10, false},
    };
    for (const Case& c : cases) {
        info.vendorExtensionID = c.extension;
        EXPECT_EQ(NikonLiveView::supports(c.vendor, info), c.supported) << c.vendor << ' ' << c.extension;
    }
    // With an accepted extension set, a refusal below can only come from the missing operation.
    info.vendorExtensionID = 10;
    for (const quint16 missing : {0x9201, 0x9202, 0x9203, 0x90C8}) {
        PTP::DeviceInfo lacking = info;
        lacking.operations.remove(missing);
        EXPECT_FALSE(NikonLiveView::supports(0x04B0, lacking)) << missing;
    }
}

TEST(NikonLiveViewFrames, ThePictureIsCutOutOfTheAnswerAndDecodedWithinBounds) {
    const QByteArray picture = VendorRig::jpeg(48, 32, Qt::blue);
    const auto cut = PTP::extractJPEG(liveViewFrame(picture));
    ASSERT_TRUE(cut);
    // The cut has to match byte for byte, with nothing of the surrounding answer left at either
    // end.
    EXPECT_EQ(*cut, picture);
    const auto image = NikonLiveView::defaultDecode(*cut);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(48, 32));
    // JPEG is lossy: the pure blue of 255 comes back as 254.
    EXPECT_EQ(QColor(image->pixel(10, 10)).blue(), 254);

    // A JPEG whose header claims 60000 × 60000 is refused before anything is allocated for it.
    QByteArray huge = VendorRig::jpeg(16, 16);
    // FF C0 starts the frame header of a baseline JPEG. Two bytes of length and one of precision
    // follow the marker, so the height is at offsets 5 and 6 and the width at 7 and 8; 0xEA60 is
    // 60000.
    const qsizetype sof = huge.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    huge[sof + 5] = char(0xEA);
    huge[sof + 6] = char(0x60);
    huge[sof + 7] = char(0xEA);
    huge[sof + 8] = char(0x60);
    EXPECT_EQ(NikonLiveView::defaultDecode(huge), std::nullopt);
    // A cut-off picture is no picture either.
    EXPECT_EQ(PTP::extractJPEG(picture.left(picture.size() / 2)), std::nullopt);
    // This one has both the start and the end marker, so looking for markers isn't enough and the
    // decoder has to refuse it.
    EXPECT_EQ(NikonLiveView::defaultDecode(QByteArray("\xFF\xD8\xFF\xE0garbage\xFF\xD9")), std::nullopt);
}

TEST_F(NikonLiveViewTest, LiveViewStartsWaitsForTheBodyThenStreamsFrames) {
    // Two busy answers and then a ready one make the three readiness checks expected below.
    body->busyBeforeReady = 2;
    body->frame = liveViewFrame(VendorRig::jpeg(32, 24, Qt::green));
    start();
    EXPECT_TRUE(liveView->isRunning());
    // Only the start command is out before the rig runs: the first readiness check waits for its
    // answer.
    EXPECT_EQ(rig.sent(), (QList<Sent>{op(0x9201)}));
    rig.runFor(0.2);
    EXPECT_EQ(rig.sent(), (QList<Sent>{op(0x9201), op(0x90C8), op(0x90C8), op(0x90C8), op(0x9203)}));
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].size(), QSize(32, 24));
    EXPECT_GT(QColor(frames[0].pixel(5, 5)).green(), 200);
    // One image request every twelfth of a second after the previous answer.
    rig.runFor(1.0);
    // One frame from the first 0.2 s and twelve from the following second.
    EXPECT_EQ(frames.size(), 13);
    EXPECT_EQ(liveView->validFrames(), 13);
    EXPECT_TRUE(stops.isEmpty());
    using PTPFixtures::container;
    // These operations carry no data, so each is a single command container with its own
    // transaction number.
    EXPECT_EQ(rig.written().mid(0, 2), (QList<QByteArray>{container(1, 0x9201, 1), container(1, 0x90C8, 2)}));
}

TEST_F(NikonLiveViewTest, StartingWhileOffSaysSoAndSendsNothing) {
    liveView->enabled = [] {
        return false;
    };
    TestSupport::LogCapture log;
    start();
    EXPECT_EQ(stops, QStringList{QStringLiteral("USB live view is off")});
    EXPECT_FALSE(liveView->isRunning());
    EXPECT_TRUE(rig.sent().isEmpty());
    // Being switched off is an ordinary state and goes only to the caller, whereas a start that
    // fails on the camera is also logged.
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("Tether:")).isEmpty());
}

TEST_F(NikonLiveViewTest, StartingWhileRunningKeepsTheFirstReceivers) {
    start();
    int second = 0;
    // The second pair of receivers is dropped without a call, not even to its stop handler, and no
    // second start command goes out.
    liveView->start([&](const QImage&) { ++second; }, [&](const QString&) { ++second; });
    rig.runFor(0.1);
    EXPECT_EQ(rig.count(op(0x9201)), 1);
    // The first frame comes right after the body is ready, the next a twelfth of a second later,
    // about 0.083 s, so two fit into 0.1 s.
    EXPECT_EQ(frames.size(), 2);
    EXPECT_EQ(second, 0);
}

TEST_F(NikonLiveViewTest, ABusyStartStillWaitsForReadiness) {
    // Busy is the one refusal of the start command that isn't final; the readiness check then
    // decides whether live view is on.
    body->replies.code(0x9201, 0x2019);
    body->inLiveView = true; // the body was switching over anyway
    start();
    rig.runFor(0.05);
    EXPECT_EQ(rig.operations(), (QList<quint16>{0x9201, 0x90C8, 0x9203}));
    EXPECT_EQ(frames.size(), 1);
}

TEST_F(NikonLiveViewTest, LiveViewThatCannotStartEndsWithItsReason) {
    struct Case {
        const char* what;
        std::function<void(NikonBody&)> script;
        QString reason;
        int readinessChecks;
    };
    // A refused start skips the readiness checks altogether. During them, busy means ask again, up
    // to 41 checks in all, while another error code ends the attempt at the first one.
    const Case cases[] = {
        {"start refused", [](NikonBody& b) { b.replies.code(0x9201, 0x2005); },
         QStringLiteral("the camera refused live view (PTP 0x2005)"), 0},
        {"busy at every readiness check", [](NikonBody& b) { b.busyBeforeReady = 1000; },
         QStringLiteral("live view didn't start (PTP 0x2019)"), 41},
        {"readiness refused", [](NikonBody& b) { b.replies.code(0x90C8, 0xA00B); },
         QStringLiteral("live view didn't start (PTP 0xa00b)"), 1},
    };
    for (const Case& c : cases) {
        Rig local;
        const auto nikon = NikonBody::on(local.body);
        c.script(*nikon);
        const auto view = std::make_shared<NikonLiveView>(local.send(), local.timers);
        view->enabled = [] {
            return true;
        };
        QStringList reasons;
        TestSupport::LogCapture log;
        view->start([](const QImage&) {}, [&](const QString& reason) { reasons.append(reason); });
        // Ten seconds leave room for all the readiness checks and for anything that might wrongly
        // go on after them.
        local.runFor(10);
        EXPECT_EQ(reasons, QStringList{c.reason}) << c.what;
        EXPECT_FALSE(view->isRunning()) << c.what;
        EXPECT_EQ(local.count(op(0x90C8)), c.readinessChecks) << c.what;
        // The end command goes out after each of these failures, even when the start itself was
        // refused, so the body isn't left in live view.
        EXPECT_EQ(local.sent().last(), op(0x9202)) << c.what;
        EXPECT_TRUE(log.contains(QStringLiteral("Tether: Nikon live view stopped: ") + c.reason)) << c.what;
    }
}

TEST_F(NikonLiveViewTest, AnswersWithoutAPictureEndLiveViewOnlyWhenTheyRunOn) {
    struct Case {
        const char* what;
        QList<Reply> answers; // then good frames
        bool ends;
        int pictures;
    };
    // The same good frame serves as the picture between runs of bad answers; once the scripted
    // answers are used up, the body sends frames of its own.
    const Reply good{liveViewFrame(VendorRig::jpeg()), 0x2001};
    const auto times = [](const Reply& r, int n) {
        return QList<Reply>(n, r);
    };
    // Before the first picture the third bad answer in a row ends live view; after it the
    // fifteenth does. The row with a picture in between has 28 bad answers but never more than 14
    // in a row, so it goes on and shows 2 + 3 = 5 pictures. Busy answers leave the count alone,
    // which is why thirty of them do no harm.
    const Case cases[] = {
        {"two bad before the first picture", times(kNoPicture, 2), false, 3},
        {"three bad before the first picture", times(kNoPicture, 3), true, 0},
        {"fourteen bad after a picture", QList<Reply>{good} + times(kNoPicture, 14), false, 4},
        {"fifteen bad after a picture", QList<Reply>{good} + times(kNoPicture, 15), true, 1},
        {"a picture in between resets the count",
         QList<Reply>{good} + times(kNoPicture, 14) + QList<Reply>{good} + times(kNoPicture, 14), false, 5},
        {"busy answers do not count", times(kBusyFrame, 30), false, 3},
        {"a picture that does not decode counts",
         times(Reply{liveViewFrame("\xFF\xD8\xFF\xE0junk\xFF\xD9"), 0x2001}, 3), true, 0},
        {"a refused image request counts", times(Reply{std::nullopt, 0x2002}, 3), true, 0},
    };
    for (const Case& c : cases) {
        Rig local;
        const auto nikon = NikonBody::on(local.body);
        for (const Reply& reply : c.answers) {
            nikon->replies.push(0x9203, reply);
        }
        const auto view = std::make_shared<NikonLiveView>(local.send(), local.timers);
        view->enabled = [] {
            return true;
        };
        int pictures = 0;
        QStringList reasons;
        view->start([&](const QImage&) { ++pictures; },
                    [&](const QString& reason) { reasons.append(reason); });
        // Live view on and the first request, then one request per interval: the scripted answers and
        // three good pictures after them.
        for (qsizetype i = 0; i < c.answers.size() + 2; ++i) {
            // For two bad answers this makes four intervals. The first request goes out at once
            // and one more follows per interval, which gives five requests: the two bad answers
            // and three pictures.
            local.runFor(view->frameInterval);
        }
        EXPECT_EQ(!reasons.isEmpty(), c.ends) << c.what;
        EXPECT_EQ(view->isRunning(), !c.ends) << c.what;
        if (c.ends) {
            // Only the start is compared, because the code after it depends on the kind of bad
            // answer.
            EXPECT_TRUE(reasons.value(0).startsWith(QStringLiteral("live view frames didn't decode (PTP 0x")))
                << c.what;
        } else {
            EXPECT_EQ(pictures, c.pictures) << c.what;
        }
        if (c.ends) {
            EXPECT_EQ(pictures, c.pictures) << c.what;
        }
    }
}

TEST_F(NikonLiveViewTest, ABodyThatLeftLiveViewEndsItAtOnce) {
    start();
    rig.runFor(0.5);
    const auto before = frames.size();
    ASSERT_GT(before, 0);
    // The next image request tells that the body has left live view. This ends it at the first
    // such answer, without the run of fifteen that missing pictures need.
    body->inLiveView = false;
    rig.runFor(0.1);
    EXPECT_EQ(stops, QStringList{QStringLiteral("the camera left live view")});
    EXPECT_FALSE(liveView->isRunning());
    rig.forget();
    rig.runFor(1);
    EXPECT_TRUE(rig.sent().isEmpty());
    // The last frames stay as they were: leaving live view delivers no further picture.
    EXPECT_EQ(frames.size(), before);
}

TEST_F(NikonLiveViewTest, StoppingEndsLiveViewAndAnswersOnceTheBodyDid) {
    bool stopped = false;
    liveView->stop([&] { stopped = true; });
    EXPECT_TRUE(stopped); // nothing running: at once
    EXPECT_TRUE(rig.sent().isEmpty());

    start();
    rig.runFor(0.3);
    const auto before = frames.size();
    stopped = false;
    liveView->stop([&] { stopped = true; });
    EXPECT_FALSE(liveView->isRunning());
    // Live view counts as ended as soon as stop is called, but the callback waits until the body
    // has answered the end command. A caller that needs the body free has to wait for the
    // callback.
    EXPECT_FALSE(stopped);
    rig.pump();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(rig.sent().last(), op(0x9202));
    rig.forget();
    rig.runFor(1);
    EXPECT_TRUE(rig.sent().isEmpty());
    // No picture is delivered once stop was called, not even from a request that was still on its
    // way.
    EXPECT_EQ(frames.size(), before);
    EXPECT_TRUE(stops.isEmpty()); // a stop asked for is not reported
}

TEST_F(NikonLiveViewTest, InvalidatingForgetsEverythingAndSendsNothing) {
    start();
    rig.runFor(0.2);
    // Unlike stop, this takes no callback and reports no reason. The second that follows shows
    // that no timer or late answer starts the requests again.
    liveView->invalidate();
    rig.forget();
    rig.runFor(1);
    EXPECT_TRUE(rig.sent().isEmpty());
    EXPECT_FALSE(liveView->isRunning());
    EXPECT_TRUE(stops.isEmpty());
}

} // namespace
