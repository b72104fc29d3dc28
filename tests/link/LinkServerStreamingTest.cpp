/*
 * Checks what the link server sends to paired devices: state messages, event pictures, results and
 * the live preview. Tests change the engine's state or offer a camera frame, let the event loop
 * and the encoding thread finish, then count and measure what the in-memory connections recorded.
 * The monotonic clock moves when a test advances it, so preview pacing and send times do not
 * depend on the machine's speed. Absence is checked after settling, since a frame still being
 * encoded would otherwise go unnoticed. One test drives the preview tuner alone, without a server.
 */
#include "LinkServerTestSupport.h"

#include "imaging/ImageWorkers.h"
#include "link/PreviewTuner.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>

using namespace Snapwell;
using namespace LinkTest;
using Access = EngineTest::Access;
using Kind = Omberly::LinkFrame::Kind;
using Omberly::BoothScreen;
using Omberly::LinkMessage;
using Omberly::LinkRole;
using namespace std::chrono_literals;

namespace {

// The fill is needed because a QImage made from a size starts with uninitialised pixels. One
// colour is enough, as the tests compare sizes and not content.
QImage picture(int width, int height, QColor color = QColor(30, 140, 200)) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Decodes the payload, so the size is that of the encoded picture itself. An empty or undecodable
// payload gives 0×0 and fails a size check.
QSize sizeOf(const Omberly::LinkFrame& frame) {
    return QImage::fromData(frame.payload).size();
}

int longestSide(const Omberly::LinkFrame& frame) {
    const QSize size = sizeOf(frame);
    return std::max(size.width(), size.height());
}

// Writes the PNG into `bytes` through the buffer. `bytes` is declared first so that it outlives
// the buffer pointing to it.
QString dataURL(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

struct Streaming : ServerFixture {
    // Not const, because pairing stores the received token in the device, which a later reconnect
    // needs for its proof.
    Device ipad{QStringLiteral("ipad"), QStringLiteral("iPad")};
    Device phone{QStringLiteral("phone"), QStringLiteral("Phone"), LinkRole::console};

    // Waits for at least `count` frames, counted since the connection began or was last cleared,
    // so callers pass a running total. A check for an exact number needs `settleDown` and its own
    // comparison.
    bool waitForFrames(const std::shared_ptr<LoopbackConnection>& connection, Kind kind, qsizetype count) {
        return EngineTest::settle([&] { return connection->framesOf(kind).size() >= count; });
    }
    // Lets queued pushes run and the pictures they handed the encoding thread go out, so that a check
    // for what was not sent sees everything that was; a second round for what a completion pushed.
    void settleDown() {
        for (int round = 0; round < 2; ++round) {
            EngineTest::spin(10);
            // Queues an empty job behind the pictures already handed over and waits for it, up to
            // 60 seconds. This works because the encoding queue runs its jobs in order.
            EXPECT_TRUE(LinkServer::TestAccess::encodingDone(*server)) << "the encoding thread hung";
        }
        // Send completions are queued to the event loop by the loopback connection, so those
        // posted in the second round still need turns here.
        EngineTest::spin(10);
    }
    void arrange(const std::function<void(EngineState&)>& scene) { Access::arrange(*engine.engine, scene); }
};

} // namespace

TEST(PreviewTuner, MovesDownAfterThreeSlowSendsAndUpAfterFortyFiveFastOnes) {
    struct Case {
        const char* what;
        int start;
        // Send durations in seconds. At step 1, 0.09 counts as slow, 0.05 as normal and 0.01 as
        // fast.
        QList<double> sends;
        int index;
        // What `record` returned for the last send alone, so a move made earlier in the list would
        // not show here.
        bool lastChanged;
    };
    // In the third case two slow sends make a run of two, 0.05 ends it, and the next two reach two
    // again: three in a row never happens and the index stays 1. The cases at steps 5 and 0 have
    // runs long enough to move, but there is no further step.
    const QList<Case> cases = {
        {"three slow at step 1", 1, {0.09, 0.09, 0.09}, 2, true},
        {"two slow", 1, {0.09, 0.09}, 1, false},
        {"a normal send breaks a slow run", 1, {0.09, 0.09, 0.05, 0.09, 0.09}, 1, false},
        {"the last step stays", 5, {1, 1, 1, 1}, 5, false},
        {"forty-five fast at step 1", 1, QList<double>(45, 0.01), 0, true},
        {"forty-four fast", 1, QList<double>(44, 0.01), 1, false},
        {"the first step stays", 0, QList<double>(50, 0.001), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreviewTuner tuner{c.start};
        bool changed = false;
        for (double send : c.sends) {
            changed = tuner.record(send);
        }
        EXPECT_EQ(tuner.index, c.index);
        EXPECT_EQ(changed, c.lastChanged);
    }
    // A normal send in a fast run starts the count again.
    PreviewTuner tuner;
    // Stops one short of the forty-five that would move the tuner up.
    for (int i = 0; i < 44; ++i) {
        tuner.record(0.01);
    }
    tuner.record(0.05);
    tuner.record(0.01);
    // Without the restart, the last 0.01 would have been the forty-fifth fast send and moved the
    // index to 0.
    EXPECT_EQ(tuner.index, 1);
    EXPECT_EQ(tuner.fast, 1);
}

TEST(LinkStreaming, ABurstOfChangesIsOnePush) {
    Streaming f;
    auto screen = f.pair(f.ipad);
    // Pairing causes pushes of its own. They must be out before the count is taken, or they would
    // be mistaken for the burst's.
    f.settleDown();
    const qsizetype before = screen->messagesOf<LinkMessage::State>().size();
    ASSERT_GE(before, 1);
    // The twenty changes are made without settling in between. The count runs from 100 to 119, and
    // the one state sent must carry the last value.
    for (int i = 0; i < 20; ++i) {
        f.arrange([i](EngineState& s) { s.results.printCount = 100 + i; });
    }
    f.settleDown();
    const auto states = screen->messagesOf<LinkMessage::State>();
    ASSERT_EQ(states.size(), before + 1);
    EXPECT_EQ(states.last().state.printCount, 119);
    // Nothing changed: nothing is sent.
    f.arrange([](EngineState&) {});
    f.settleDown();
    EXPECT_EQ(screen->messagesOf<LinkMessage::State>().size(), before + 1);
}

TEST(LinkStreaming, PicturesFollowTheirRevisionsAtEachRolesSize) {
    Streaming f;
    // Set before any device pairs, so the first state each one receives already announces revision
    // 3.
    f.arrange([](EngineState& s) {
        s.capture.lastShotImage = picture(3000, 2000);
        s.capture.reviewRevision = 3;
    });
    auto screen = f.pair(f.ipad);
    auto console = f.pair(f.phone);
    ASSERT_TRUE(f.waitForFrames(screen, Kind::review, 1));
    ASSERT_TRUE(f.waitForFrames(console, Kind::review, 1));
    EXPECT_EQ(screen->framesOf(Kind::review).first().key, 3u);
    // The longest side is limited by role: 3000 becomes 1600 for the guest screen and 1000 for the
    // console.
    EXPECT_EQ(longestSide(screen->framesOf(Kind::review).first()), 1600);
    EXPECT_EQ(longestSide(console->framesOf(Kind::review).first()), 1000);
    // The state announcing the revision went out before the picture.
    EXPECT_EQ(screen->messagesOf<LinkMessage::State>().first().state.reviewImageRevision, 3);

    // A push without a new revision sends no picture again.
    f.arrange([](EngineState& s) { s.results.printCount = 5; });
    f.settleDown();
    EXPECT_EQ(screen->framesOf(Kind::review).size(), 1);

    // A revision announced before its picture exists: the picture follows once it does.
    f.arrange([](EngineState& s) {
        // The revision goes up while the picture is taken away, so the state announces a picture
        // that cannot be sent yet. The collage is arranged in the same step and serves as the
        // marker that pictures were handled.
        s.capture.reviewRevision = 4;
        s.capture.lastShotImage.reset();
        s.output.collageImage = picture(2400, 2400);
        s.output.collageRevision = 9;
    });
    ASSERT_TRUE(f.waitForFrames(screen, Kind::collage, 1));
    EXPECT_EQ(screen->framesOf(Kind::collage).first().key, 9u);
    EXPECT_EQ(sizeOf(screen->framesOf(Kind::collage).first()), QSize(2000, 2000));
    ASSERT_TRUE(f.waitForFrames(console, Kind::collage, 1));
    EXPECT_EQ(sizeOf(console->framesOf(Kind::collage).first()), QSize(1200, 1200));
    // The collage has arrived but the count is still one, so revision 4 is waiting for its picture
    // and no empty frame went in its place.
    EXPECT_EQ(screen->framesOf(Kind::review).size(), 1);
    f.arrange([](EngineState& s) { s.capture.lastShotImage = picture(800, 600); });
    ASSERT_TRUE(f.waitForFrames(screen, Kind::review, 2));
    // The revision was not touched when the picture came, so the late frame carries the number
    // announced earlier.
    EXPECT_EQ(screen->framesOf(Kind::review).last().key, 4u);
}

TEST(LinkStreaming, TheGuestScreenGetsTheEventsPicturesOncePerAssetsKey) {
    Streaming f;
    // Three layouts; art only for the second.
    f.arrange([](EngineState& s) {
        // Padding with copies of the first layout and cutting to three gives known indexes
        // whatever number the fixture starts with. It needs at least one layout to copy.
        QList<Omberly::Template> formats = s.booth.formats;
        while (formats.size() < 3) {
            formats.append(formats.first());
        }
        formats = formats.mid(0, 3);
        for (auto& layout : formats) {
            layout.foreground.reset();
        }
        formats[1].foreground = dataURL(picture(2400, 1200, Qt::red));
        s.booth.formats = formats;
        // With the cache empty, the art has to be loaded from the layout's data URL.
        s.booth.previewCache.clear();
    });
    auto screen = f.pair(f.ipad);
    ASSERT_TRUE(f.waitForFrames(screen, Kind::layoutArt, 1));
    f.settleDown();
    const auto logos = screen->framesOf(Kind::logo);
    // No logo is set, yet one frame goes out: an empty payload tells the client that there is
    // none. The start image is handled the same way.
    ASSERT_EQ(logos.size(), 1);
    EXPECT_EQ(logos.first().key, 0u);
    EXPECT_TRUE(logos.first().payload.isEmpty());
    ASSERT_EQ(screen->framesOf(Kind::startImage).size(), 1);
    EXPECT_TRUE(screen->framesOf(Kind::startImage).first().payload.isEmpty());
    const auto art = screen->framesOf(Kind::layoutArt);
    ASSERT_EQ(art.size(), 1);
    // The key is the layout's index counted from 0, so 1 is the second layout. Its 2400×1200 art
    // is halved to 1200×600.
    EXPECT_EQ(art.first().key, 1u);
    EXPECT_EQ(sizeOf(art.first()), QSize(1200, 600));
    // The loaded art is kept for the next reader.
    EXPECT_TRUE(f.engine.engine->previewCache().contains(1));

    // Same assets: nothing again. A new logo: the assets go again.
    f.arrange([](EngineState& s) { s.results.printCount = 3; });
    f.settleDown();
    EXPECT_EQ(screen->framesOf(Kind::logo).size(), 1);
    f.arrange([](EngineState& s) {
        s.booth.eventLogo = picture(1000, 500);
        s.booth.assetsStamp = QStringLiteral("logo-2");
    });
    ASSERT_TRUE(f.waitForFrames(screen, Kind::logo, 2));
    // 1000×500 is scaled by 0.8, so that the longest side is 800 and the proportions stay.
    EXPECT_EQ(sizeOf(screen->framesOf(Kind::logo).last()), QSize(800, 400));
    // A console never gets the event's pictures.
    auto console = f.pair(f.phone);
    // There is no frame to wait for, so everything queued must be finished before the empty lists
    // mean anything.
    f.settleDown();
    EXPECT_TRUE(console->framesOf(Kind::logo).isEmpty());
    EXPECT_TRUE(console->framesOf(Kind::layoutArt).isEmpty());
}

TEST(LinkStreaming, TheEventsPicturesFollowTheDecodedPicturesNotOnlyTheStamp) {
    Streaming f;
    // The engine's own first decoding of the event's pictures is over before the test sets them.
    Snapwell::imageWorkers().waitForDone(60000);
    // Handles whatever is still queued from that decoding, so that it cannot overwrite the
    // pictures set below.
    f.settleDown();
    f.arrange([](EngineState& s) {
        s.booth.eventLogo.reset();
        s.booth.eventStartImage.reset();
    });
    auto screen = f.pair(f.ipad);
    ASSERT_TRUE(f.waitForFrames(screen, Kind::logo, 1));
    ASSERT_TRUE(f.waitForFrames(screen, Kind::startImage, 1));
    f.settleDown();
    EXPECT_TRUE(screen->framesOf(Kind::logo).last().payload.isEmpty());
    // Later checks are relative to these counts, which keeps them independent of how many frames
    // the pairing itself caused.
    const qsizetype logos = screen->framesOf(Kind::logo).size();
    const qsizetype starts = screen->framesOf(Kind::startImage).size();
    const qsizetype art = screen->framesOf(Kind::layoutArt).size();

    // The stamp names the files at once; the engine decodes them a moment later, the stamp unchanged.
    f.arrange([](EngineState& s) {
        s.booth.eventLogo = picture(1000, 500);
        s.booth.eventStartImage = picture(800, 600, Qt::darkGreen);
    });
    ASSERT_TRUE(f.waitForFrames(screen, Kind::logo, logos + 1));
    EXPECT_EQ(sizeOf(screen->framesOf(Kind::logo).last()), QSize(800, 400));
    ASSERT_TRUE(f.waitForFrames(screen, Kind::startImage, starts + 1));
    // Already within the limit, so the picture keeps its size and is not enlarged.
    EXPECT_EQ(sizeOf(screen->framesOf(Kind::startImage).last()), QSize(800, 600));
    // Nothing else goes again: the layouts' art follows the stamp.
    f.settleDown();
    EXPECT_EQ(screen->framesOf(Kind::layoutArt).size(), art);
    EXPECT_EQ(screen->framesOf(Kind::logo).size(), logos + 1);

    // The logo taken away: an empty frame says so.
    f.arrange([](EngineState& s) { s.booth.eventLogo.reset(); });
    ASSERT_TRUE(f.waitForFrames(screen, Kind::logo, logos + 2));
    EXPECT_TRUE(screen->framesOf(Kind::logo).last().payload.isEmpty());
}

TEST(LinkStreaming, TheLivePreviewKeepsOneFrameInFlight) {
    Streaming f;
    auto screen = f.pair(f.ipad);
    // The connection records each preview but keeps its completion, so the server goes on seeing
    // that frame as in flight until `releasePreview`.
    screen->holdPreviewCompletions = true;
    const QImage frame = picture(1920, 1080);

    // Not on the review screen.
    f.engine.showScreen(BoothScreen::review);
    LinkServer::TestAccess::offerPreview(*f.server, frame);
    f.settleDown();
    EXPECT_TRUE(screen->framesOf(Kind::preview).isEmpty());

    f.engine.showScreen(BoothScreen::countdown);
    LinkServer::TestAccess::offerPreview(*f.server, frame);
    ASSERT_TRUE(f.waitForFrames(screen, Kind::preview, 1));
    // Each offer comes a full second after the last, so the pace cannot be what drops these ten.
    // The unconfirmed first frame is.
    for (int i = 0; i < 10; ++i) {
        f.monotonic += 1s;
        LinkServer::TestAccess::offerPreview(*f.server, frame);
    }
    f.settleDown();
    ASSERT_EQ(screen->framesOf(Kind::preview).size(), 1);
    EXPECT_EQ(sizeOf(screen->framesOf(Kind::preview).first()), QSize(1280, 720));

    // Confirmed: the next frame goes at once, the one after not sooner than the pace allows.
    screen->releasePreview();
    // The clock advanced ten seconds in the loop above, so the pace has long been satisfied and
    // the confirmation was all that was missing.
    LinkServer::TestAccess::offerPreview(*f.server, frame);
    ASSERT_TRUE(f.waitForFrames(screen, Kind::preview, 2));
    screen->releasePreview();
    f.settleDown();
    // At 15 frames a second the interval is about 66.7 ms. After 40 ms the offer is dropped; the
    // 27 ms added below make 67 ms, and the next one is taken.
    f.monotonic += 40ms;
    LinkServer::TestAccess::offerPreview(*f.server, frame);
    f.settleDown();
    EXPECT_EQ(screen->framesOf(Kind::preview).size(), 2);
    f.monotonic += 27ms;
    LinkServer::TestAccess::offerPreview(*f.server, frame);
    ASSERT_TRUE(f.waitForFrames(screen, Kind::preview, 3));
    const auto frames = screen->framesOf(Kind::preview);
    // The keys follow each other without a gap although offers were dropped in between, so a
    // dropped frame uses up no sequence number.
    EXPECT_EQ(frames[1].key, frames[0].key + 1);
    EXPECT_EQ(frames[2].key, frames[1].key + 1);
}

TEST(LinkStreaming, ASlowPeerIsSentNothingMoreUntilItCaughtUpThenTheNewestState) {
    Streaming f;
    auto screen = f.pair(f.ipad);
    auto console = f.pair(f.phone);
    f.engine.showScreen(BoothScreen::attract);
    f.settleDown();
    const QImage frame = picture(640, 360);
    for (const auto& peer : {screen, console}) {
        peer->setSlow(true);
        // Cleared after the peer turned slow, so that whatever is recorded from here on was sent
        // despite the backlog.
        peer->clear();
    }

    // Previews are dropped and state changes wait, however many come.
    for (const BoothScreen shown : {BoothScreen::selectFormat, BoothScreen::countdown}) {
        // Two screen changes happen while the peers are slow. Only the second, the countdown, may
        // show up once they have caught up.
        f.engine.showScreen(shown);
        for (int i = 0; i < 5; ++i) {
            f.monotonic += 1s;
            LinkServer::TestAccess::offerPreview(*f.server, frame);
        }
        f.settleDown();
    }
    for (const auto& peer : {screen, console}) {
        EXPECT_TRUE(peer->framesOf(Kind::preview).isEmpty());
        EXPECT_TRUE(peer->messagesOf<LinkMessage::State>().isEmpty());
    }

    // Caught up: the state as it is now, once, and the preview flows again.
    for (const auto& peer : {screen, console}) {
        peer->setSlow(false);
    }
    // Nothing in the engine changes here: the end of the backlog alone must set off the waiting
    // push.
    f.settleDown();
    for (const auto& peer : {screen, console}) {
        const auto states = peer->messagesOf<LinkMessage::State>();
        ASSERT_EQ(states.size(), 1);
        EXPECT_EQ(states.first().state.screen, BoothScreen::countdown);
    }
    f.monotonic += 1s;
    LinkServer::TestAccess::offerPreview(*f.server, frame);
    EXPECT_TRUE(f.waitForFrames(screen, Kind::preview, 1));
    EXPECT_TRUE(f.waitForFrames(console, Kind::preview, 1));
}

TEST(LinkStreaming, ACameraAtTwiceThePaceFeedsThePreviewAtThePace) {
    Streaming f;
    auto screen = f.pair(f.ipad);
    // Two seconds of a 30 fps camera whose frames come a little early or late, each sent frame
    // confirmed at once: 15 frames a second, not every third camera frame.
    const std::chrono::microseconds jitter[] = {0us, 900us, -700us, 300us, -1000us};
    for (int i = 0; i < 60; ++i) {
        // Two camera intervals make 66,666 µs before jitter, just under 1/15 s. A strict
        // comparison would refuse the second frame and take the third, giving 10 frames a second
        // instead of 15.
        f.monotonic += 33'333us + jitter[i % 5];
        const qsizetype before = screen->framesOf(Kind::preview).size();
        LinkServer::TestAccess::offerPreview(*f.server, picture(640, 360));
        // A frame taken is encoded and confirmed before the camera's next one, however slow the machine.
        if (LinkServer::TestAccess::previewInFlight(*f.server)) {
            ASSERT_TRUE(EngineTest::settle([&] {
                return screen->framesOf(Kind::preview).size() > before &&
                       !LinkServer::TestAccess::previewInFlight(*f.server);
            }));
        }
    }
    // Every second of the 60 camera frames makes 30, with one either way for the jitter. Every
    // third would make 20.
    EXPECT_GE(screen->framesOf(Kind::preview).size(), 29);
    EXPECT_LE(screen->framesOf(Kind::preview).size(), 31);
}

TEST(LinkStreaming, SlowSendsMoveTheGuestScreenDownTheLadder) {
    Streaming f;
    EngineTest::LogCapture logs;
    auto screen = f.pair(f.ipad);
    screen->holdPreviewCompletions = true;
    f.engine.showScreen(BoothScreen::attract);
    for (int i = 0; i < 3; ++i) {
        f.monotonic += 1s;
        LinkServer::TestAccess::offerPreview(*f.server, picture(1920, 1080));
        // The connection must hold the completion before the clock moves on. Otherwise
        // `releasePreview` would find nothing to release and the 90 ms would not count as a slow
        // send.
        ASSERT_TRUE(EngineTest::settle([&] { return screen->heldPreviews() == 1; }));
        f.monotonic += 90ms; // longer than 1.2 × 1/15 s
        screen->releasePreview();
    }
    // This step lowers the size from 1280 to 960 pixels and leaves the rate at 15.
    EXPECT_EQ(*f.server->previewFPSShown(), 15);
    EXPECT_EQ(LinkServer::TestAccess::previewMaxPixel(*f.server), 960);
    EXPECT_TRUE(logs.contains(QStringLiteral("LinkServer: preview now 15 fps, 960 px")));
    f.monotonic += 1s;
    LinkServer::TestAccess::offerPreview(*f.server, picture(1920, 1080));
    // Frames are recorded when sent, even with their completion held, so this one is the fourth
    // after the three slow ones.
    ASSERT_TRUE(f.waitForFrames(screen, Kind::preview, 4));
    EXPECT_EQ(sizeOf(screen->framesOf(Kind::preview).last()), QSize(960, 540));

    // A new guest screen starts at the usual pace again.
    auto again = f.reconnect(f.ipad);
    EXPECT_EQ(LinkServer::TestAccess::previewMaxPixel(*f.server), 1280);
}

TEST(LinkStreaming, AConsolesPreviewIsCappedInRateAndSize) {
    Streaming f;
    auto console = f.pair(f.phone);
    f.engine.showScreen(BoothScreen::selectFormat);
    // One second of camera frames at 60 per second, each confirmed at once.
    for (int i = 0; i < 60; ++i) {
        f.monotonic += std::chrono::microseconds(16'667);
        LinkServer::TestAccess::offerPreview(*f.server, picture(1920, 1080));
        // Lets the frame be encoded and confirmed before the next offer, so that the cap on the
        // rate is what limits the count and not a frame in flight.
        f.settleDown();
    }
    const auto frames = console->framesOf(Kind::preview);
    // Without this check the limits below would also pass if no preview were sent at all.
    ASSERT_FALSE(frames.isEmpty());
    // Leaves room for one frame at the start and ten more over the second.
    EXPECT_LE(frames.size(), 11);
    for (const auto& frame : frames) {
        EXPECT_LE(longestSide(frame), 800);
    }
}

TEST(LinkStreaming, ThePreviewSequenceWrapsAround) {
    Streaming f;
    auto screen = f.pair(f.ipad);
    // The largest 32-bit unsigned value. The number is raised before it is used, so the next frame
    // wraps to key 0.
    LinkServer::TestAccess::setPreviewSeq(*f.server, 4294967295u);
    LinkServer::TestAccess::offerPreview(*f.server, picture(640, 480));
    ASSERT_TRUE(f.waitForFrames(screen, Kind::preview, 1));
    EXPECT_EQ(screen->framesOf(Kind::preview).first().key, 0u);
}

TEST(LinkStreaming, AnAnimationLargerThanAClientTakesIsNotSent) {
    Streaming f;
    EngineTest::LogCapture logs;
    const QString file = QDir(f.engine.session->tmpDir()).filePath(QStringLiteral("collage.gif"));
    QDir().mkpath(f.engine.session->tmpDir());
    {
        // The inner scope closes the file before the server is led to read it.
        QFile big(file);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(LinkTLS::clientMaximumMessageSize)); // with the header, 5 bytes too many
    }
    f.arrange([](EngineState& s) {
        s.session.selectedMode = Omberly::CaptureMode::gif;
        s.output.animationRevision = 2;
    });
    auto screen = f.pair(f.ipad);
    // The log line proves that the server looked at the file and refused it. Without it, the
    // missing frame could just mean that the push had not run yet.
    ASSERT_TRUE(EngineTest::settle([&] {
        return !logs.linesStartingWith(QStringLiteral("LinkServer: the animation is too large")).isEmpty();
    }));
    f.settleDown();
    EXPECT_TRUE(screen->framesOf(Kind::animation).isEmpty());

    const QByteArray gif("GIF89a-small");
    {
        QFile small(file);
        ASSERT_TRUE(small.open(QIODevice::WriteOnly | QIODevice::Truncate));
        small.write(gif);
    }
    // The file was replaced under the same name, so a new revision is what announces the change.
    f.arrange([](EngineState& s) { s.output.animationRevision = 3; });
    ASSERT_TRUE(f.waitForFrames(screen, Kind::animation, 1));
    EXPECT_EQ(screen->framesOf(Kind::animation).first().key, 3u);
    // The payload equals the file byte for byte. These bytes are no complete GIF, so the animation
    // is passed on without being decoded or scaled.
    EXPECT_EQ(screen->framesOf(Kind::animation).first().payload, gif);
}
