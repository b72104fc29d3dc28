/*
 * Tests GuestModel in two ways: on its own, fed through setState and setReviewImage with an empty
 * send function, and bound to an AppState that the GuestEngine fixture starts. In the bound tests,
 * local gives the model its way to send intents to the engine, and bind makes it mirror the
 * engine's state and pictures. The mirror catches up through the event loop, so these tests wait
 * in settle or pump events before they read the model. Signal spies are created only once the
 * starting values are in, so that they count later changes alone.
 */
#include "GuestEngineFixture.h"

#include "guest/GuestModel.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QSignalSpy>

using namespace Snapwell;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Omberly::BoothState;

namespace {

// Each call makes a new image: two results have equal pixels but separate data and cache keys. The
// animation test relies on this to tell a new frame from a shared copy.
QImage photo(QSize size = QSize(800, 600)) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(180, 120, 90));
    return image;
}

// Encodes in memory. The buffer writes into `bytes`, so `bytes` is declared first and outlives it.
// The size is the caller's, so that a test can recognise the decoded picture by it.
QString pngDataURL(QSize size) {
    QImage art(size, QImage::Format_ARGB32);
    art.fill(QColor(10, 20, 30, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    art.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

} // namespace

TEST(GuestModel, PlaceholderIsTheWelcomeOfLumabo) {
    const BoothState state = GuestModel::placeholderState();
    EXPECT_EQ(state.screen, BoothScreen::attract);
    EXPECT_EQ(state.event.id, QStringLiteral("placeholder"));
    EXPECT_EQ(state.event.name, QStringLiteral("Lumabo"));
    EXPECT_TRUE(state.layouts.isEmpty());
    EXPECT_EQ(state.shotsRequired, 1);
    EXPECT_EQ(state.countdownTotal, 3);
    EXPECT_FALSE(state.countdown.has_value());
    EXPECT_FALSE(state.filtersEnabled);
    EXPECT_FALSE(state.shareURL.has_value());
}

TEST(GuestModel, AQRCodeIsMadeOncePerNewLink) {
    BoothState state = GuestModel::placeholderState();
    state.shareURL = QStringLiteral("http://booth.local:8080/e/party/s1");
    GuestModel model(state, {});
    EXPECT_FALSE(model.qrImage().isNull());
    // The cache key names the image's data, not its look: a code made again from the same link
    // would have equal pixels but another key.
    const qint64 first = model.qrImage().cacheKey();

    QSignalSpy qr(&model, &GuestModel::qrImageChanged);
    state.printCount = 1; // a change, but not of the link
    model.setState(state);
    EXPECT_EQ(qr.count(), 0);
    EXPECT_EQ(model.qrImage().cacheKey(), first);

    state.shareURL.reset();
    model.setState(state);
    // The spy has counted nothing so far, so 1 means that clearing the link is announced exactly
    // once.
    EXPECT_EQ(qr.count(), 1);
    EXPECT_TRUE(model.qrImage().isNull());
}

TEST(GuestModel, FilterPreviewsFollowTheSwitchAndThePicture) {
    BoothState state = GuestModel::placeholderState();
    GuestModel model(state, {});

    // On without a review picture: nothing to preview.
    state.filtersEnabled = true;
    model.setState(state);
    // The map is also empty while a build is still running, so the check below means something
    // only once the model is idle.
    ASSERT_TRUE(GuestTest::settle([&] { return model.isIdle(); }));
    EXPECT_TRUE(model.filterPreviews().empty());

    model.setReviewImage(photo(QSize(1600, 1200)));
    ASSERT_TRUE(GuestTest::settle([&] { return model.isIdle() && model.filterPreviews().size() == 6; }));
    for (const auto& [preset, preview] : model.filterPreviews()) {
        // Measures the longer side: the 1600 × 1200 picture must come out at least eight times
        // smaller.
        EXPECT_LE(std::max(preview.width(), preview.height()), 200) << Omberly::toRaw(preset).toStdString();
    }

    // Toggling the switch alone rebuilds; off empties.
    state.filtersEnabled = false;
    model.setState(state);
    ASSERT_TRUE(GuestTest::settle([&] { return model.isIdle(); }));
    EXPECT_TRUE(model.filterPreviews().empty());
}

TEST(GuestModel, LocalIntentsReachTheEngineAndStopWhenItIsGone) {
    GuestTest::GuestEngine booth;
    booth.addLayout(QStringLiteral("postcard"), {QRect(90, 60, 1620, 1080)});
    AppState& engine = booth.start();
    auto model = GuestModel::local(engine);
    model->bind(engine);

    model->sendIntent(BoothIntent(BoothIntent::Start{}));
    // The engine has moved on by the time sendIntent returns, while the model's copy follows
    // through the event loop. Hence a direct check here and a wait on the next line.
    EXPECT_EQ(engine.boothState().screen, BoothScreen::selectFormat);
    ASSERT_TRUE(GuestTest::settle([&] { return model->state().screen == BoothScreen::selectFormat; }));

    // The reference `engine` must not be used from here on; the last check reads the state the
    // model mirrored before.
    booth.engine.reset();
    model->sendIntent(BoothIntent(BoothIntent::StartOver{})); // dropped, no crash
    EXPECT_EQ(model->state().screen, BoothScreen::selectFormat);
}

TEST(GuestModel, BindingMirrorsOnlyWhatChanged) {
    GuestTest::GuestEngine booth;
    booth.addLayout(QStringLiteral("postcard"), {QRect(90, 60, 1620, 1080)});
    AppState& engine = booth.start();
    auto model = GuestModel::local(engine);
    model->bind(engine);
    // Without this wait, the first snapshot after binding could arrive late and be counted by the
    // spy below.
    ASSERT_TRUE(GuestTest::settle([&] { return model->state() == engine.boothState(); }));

    // A change notice without a change causes no new snapshot.
    QSignalSpy states(model.get(), &GuestModel::stateChanged);
    emit engine.changed();
    // Pumped twice, so that a snapshot queued behind the notice also gets its chance to arrive
    // before the count is checked.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(states.count(), 0);

    // Camera frames arrive as they come.
    QSignalSpy previews(model.get(), &GuestModel::previewChanged);
    booth.source->push(GuestTest::cameraFrame(QSize(320, 180)));
    ASSERT_TRUE(GuestTest::settle([&] { return !model->preview().isNull(); }));
    EXPECT_EQ(model->preview().size(), QSize(320, 180));
    EXPECT_GE(previews.count(), 1);
}

TEST(GuestModel, TheLiveEventsLogoComesOnceDecodedAndFollowsEachChange) {
    GuestTest::GuestEngine booth;
    booth.addLayout(QStringLiteral("postcard"), {QRect(90, 60, 1620, 1080)});
    booth.setLogo(photo(QSize(400, 100)));
    // As the booth starts: the model is bound at once, while the engine still decodes the pictures.
    booth.source->holdStart = true;
    AppState& engine = booth.start();
    auto model = GuestModel::local(engine);
    model->bind(engine);
    ASSERT_TRUE(GuestTest::settle([&] { return !model->logo().isNull(); }));
    EXPECT_EQ(model->logo().size(), QSize(400, 100));

    // A new logo, then none: each shows once decoded.
    booth.setLogo(photo(QSize(300, 150)));
    engine.reloadActiveEvent();
    // Waits for the new size, not just for a logo: the old 400 × 100 one is still there and would
    // end such a wait at once.
    ASSERT_TRUE(GuestTest::settle([&] { return model->logo().size() == QSize(300, 150); }));
    booth.setLogo(QImage());
    engine.reloadActiveEvent();
    ASSERT_TRUE(GuestTest::settle([&] { return model->logo().isNull(); }));
    EXPECT_FALSE(engine.eventLogo().has_value());
}

TEST(GuestModel, LayoutArtComesFromDataAddressesAndOnlyForLayouts) {
    GuestTest::GuestEngine booth;
    booth.addLayout(QStringLiteral("a-framed"), {QRect(90, 60, 1620, 1080)}, QSize(1800, 1200),
                    pngDataURL(QSize(180, 120)));
    booth.addLayout(QStringLiteral("b-broken"), {QRect(90, 60, 1620, 1080)}, QSize(1800, 1200),
                    QStringLiteral("data:image/png;base64,@@not-base64@@"));
    // The two switches add two choices behind the two layouts, which makes the four awaited below:
    // 0 framed, 1 broken, 2 GIF, 3 boomerang.
    booth.editEvent([](Omberly::Event& event) {
        event.settings.gifEnabled = true;
        event.settings.boomerangEnabled = true;
    });
    AppState& engine = booth.start();
    auto model = GuestModel::local(engine);
    model->bind(engine);
    ASSERT_TRUE(GuestTest::settle(
        [&] { return model->state().layouts.size() == 4 && model->layoutArt().contains(0); }));
    // Art for layout 0 may arrive while other work is under way. Only when the model is idle does
    // a missing entry mean that none will come.
    ASSERT_TRUE(GuestTest::settle([&] { return model->isIdle(); }));

    EXPECT_EQ(model->layoutArt().value(0).size(), QSize(180, 120));
    EXPECT_FALSE(model->layoutArt().contains(1)); // invalid payload
    EXPECT_FALSE(model->layoutArt().contains(2)); // GIF
    EXPECT_FALSE(model->layoutArt().contains(3)); // boomerang
    // Decoded art is kept in the engine's cache for the next time.
    EXPECT_TRUE(engine.previewCache().contains(0));
}

TEST(GuestModel, AnAnimationIsMirroredWhenItsCountOrFirstFrameChanges) {
    GuestTest::GuestEngine booth;
    AppState& engine = booth.start();
    auto model = GuestModel::local(engine);
    model->bind(engine);
    const auto publish = [&](QList<QImage> frames, double delay) {
        // An animation as the engine publishes one at the end of a build.
        Snapwell::AppState::TestAccess::arrange(engine, [&](Snapwell::EngineState& s) {
            s.output.animationFrames = std::move(frames);
            s.output.animationDelay = delay;
        });
        // Pumps a fixed number of rounds instead of waiting for a change, because one of the calls
        // below expects that nothing changes.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    };
    const QImage first = photo();
    const QImage second = photo();
    publish({first, second}, 0.2);
    ASSERT_EQ(model->animationFrames().size(), 2);
    EXPECT_EQ(model->animationDelay(), 0.2);

    QSignalSpy frames(model.get(), &GuestModel::animationFramesChanged);
    publish({first, photo()}, 0.5); // same count, same first frame: not mirrored, delay included
    EXPECT_EQ(frames.count(), 0);
    EXPECT_EQ(model->animationDelay(), 0.2);

    // The count stays at 2 and the new first frame has the same pixels as the old one, yet it is a
    // different image. That is enough to mirror the animation, and the delay goes from 0.2 to 0.5
    // with it.
    publish({photo(), second}, 0.5);
    EXPECT_EQ(frames.count(), 1);
    EXPECT_EQ(model->animationDelay(), 0.5);
    publish({first}, 0.1);
    // Counted since the spy was made: one signal for the publish before and one for this.
    EXPECT_EQ(frames.count(), 2);
    EXPECT_EQ(model->animationFrames().size(), 1);
}
