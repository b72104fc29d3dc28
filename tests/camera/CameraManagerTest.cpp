/*
 * Exercises the manager against fake sources whose callbacks the tests fire by hand, which makes
 * the order of frames, status, device and ready reports exact. The first tests follow those
 * reports into the manager's properties and signals. Later ones replace the source, before a
 * start, after it and in the middle of a shot, and check what is reset and what is carried over.
 * The last ones cover how a shot ends through a time limit, a cancel or the loss of its manager.
 * Captures run as coroutines, so their results are read only after the event loop has had a chance
 * to finish them.
 */
#include "camera/CameraManager.h"

#include "FakeCameraSource.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using FakeCamera::ReportingSource;
using FakeCamera::Source;
using Snapwell::CameraManager;
using Snapwell::CameraStatus;

namespace {

QImage solid(QColor color, int width = 64, int height = 48) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Preview and diagnostics are fixed, so two statuses made with the same stills label compare equal
// and a test can check that a whole status was kept.
CameraStatus statusWithStills(std::optional<QString> stills) {
    CameraStatus status;
    status.stills = std::move(stills);
    status.preview = QStringLiteral("Cam Link 4K");
    status.diagnostics = {QStringLiteral("line")};
    return status;
}

// Constructing a manager must have no effect on the source: it is held, but its start count stays
// 0 until start is called.
TEST(CameraManager, StartsEmptyAndDoesNotStartTheSource) {
    auto source = std::make_shared<Source>();
    CameraManager manager(source, QStringLiteral("Camera"));
    EXPECT_EQ(manager.kind(), QStringLiteral("Camera"));
    EXPECT_EQ(manager.baseKind(), QStringLiteral("Camera"));
    EXPECT_EQ(manager.property("kind").toString(), QStringLiteral("Camera"));
    EXPECT_FALSE(manager.previewImage());
    EXPECT_FALSE(manager.deviceName());
    EXPECT_EQ(manager.status(), CameraStatus{});
    EXPECT_EQ(manager.source(), source);
    EXPECT_EQ(source->startCount, 0);
}

TEST(CameraManager, StartPublishesFramesAndTheNameWhenReady) {
    // The plain source has no device or status reporting; the manager works without them.
    auto source = std::make_shared<Source>();
    CameraManager manager(source, QStringLiteral("Demo camera"));
    QSignalSpy previews(&manager, &CameraManager::previewImageChanged);
    QList<bool> readies;
    QObject::connect(&manager, &CameraManager::startFinished, [&](bool ready) { readies << ready; });
    manager.start();
    ASSERT_EQ(source->startCount, 1);

    // The frame arrives before the ready report and is still published, so the preview does not
    // wait for readiness.
    source->onFrame(solid(Qt::red));
    ASSERT_TRUE(manager.previewImage());
    EXPECT_EQ(manager.previewImage()->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(previews.count(), 1);

    // The name comes from the source itself at this point, as the plain source never reports a
    // device.
    source->onReady(true);
    EXPECT_EQ(manager.deviceName(), QStringLiteral("Fake camera"));
    EXPECT_EQ(readies, QList<bool>{true});

    // Starting again starts the same source again and passes the new result on, once.
    manager.start();
    EXPECT_EQ(source->startCount, 2);
    source->onReady(false);
    EXPECT_EQ(readies, (QList<bool>{true, false}));
    // The count goes from 1 to 2. If the second start had connected to the source again, this one
    // frame would be announced twice and the count would be 3.
    source->onFrame(solid(Qt::blue));
    EXPECT_EQ(previews.count(), 2);
}

// Availability follows the device reports alone: the status and the frame sent before the first
// device report add nothing to the list, which ends as one true and one false.
TEST(CameraManager, DeviceChangesSetTheNameAndAvailability) {
    auto source = std::make_shared<ReportingSource>();
    CameraManager manager(source, QStringLiteral("Camera"));
    QList<bool> available;
    QObject::connect(&manager, &CameraManager::availabilityChanged,
                     [&](bool present) { available << present; });
    manager.start();

    source->onStatus(statusWithStills(QStringLiteral("Canon EOS R6 · tethered (generic)")));
    source->onFrame(solid(Qt::green));
    source->onDevice(QStringLiteral("Canon EOS R6"));
    EXPECT_EQ(manager.deviceName(), QStringLiteral("Canon EOS R6"));
    EXPECT_TRUE(manager.previewImage());

    // The camera went away: the picture goes, the status and kind stay.
    source->onDevice(std::nullopt);
    EXPECT_FALSE(manager.deviceName());
    EXPECT_FALSE(manager.previewImage());
    EXPECT_EQ(manager.status(), statusWithStills(QStringLiteral("Canon EOS R6 · tethered (generic)")));
    EXPECT_EQ(manager.kind(), QStringLiteral("Canon EOS R6 · tethered (generic)"));
    EXPECT_EQ(available, (QList<bool>{true, false}));
}

// Two fallbacks are told apart here. Right after a switch the kind is the label given with the new
// source, but once a status without a stills label arrives, it falls back to the label from
// construction, which a switch does not change.
TEST(CameraManager, KindFollowsTheStillsLabelElseTheKindGivenAtConstruction) {
    auto first = std::make_shared<ReportingSource>();
    CameraManager manager(first, QStringLiteral("Camera"));
    manager.start();
    first->onStatus(statusWithStills(QStringLiteral("Nikon Z 6 · tethered (generic)")));
    EXPECT_EQ(manager.kind(), QStringLiteral("Nikon Z 6 · tethered (generic)"));

    auto wrapper = std::make_shared<ReportingSource>();
    manager.switchSource(wrapper, QStringLiteral("Canon SDK"));
    EXPECT_EQ(manager.kind(), QStringLiteral("Canon SDK"));
    EXPECT_EQ(manager.baseKind(), QStringLiteral("Camera"));
    // The wrapper's own label lasts only until this first status: the kind goes from "Canon SDK"
    // to "Camera".
    wrapper->onStatus(statusWithStills(std::nullopt));
    EXPECT_EQ(manager.kind(), QStringLiteral("Camera"));
}

TEST(CameraManager, CaptureGivesTheSourcesReasonOnlyWhenNoImageCame) {
    auto source = std::make_shared<Source>();
    CameraManager manager(source, QStringLiteral("Camera"));
    manager.start();

    source->nextImage = std::nullopt;
    source->nextError = QStringLiteral("The camera could not focus.");
    auto failed = FakeCamera::run(manager.capture(1.5, QStringLiteral("/tmp/shot.jpg")));
    ASSERT_TRUE(FakeCamera::finishes(failed));
    EXPECT_FALSE(failed->image);
    EXPECT_EQ(failed->error, QStringLiteral("The camera could not focus."));
    EXPECT_EQ(source->lastAspectRatio, 1.5);
    EXPECT_EQ(source->lastTo, QStringLiteral("/tmp/shot.jpg"));

    // The error text set above is still in the source, so this also shows that a reason is dropped
    // when an image came.
    source->nextImage = solid(Qt::blue, 30, 20);
    auto taken = FakeCamera::run(manager.capture(1.5, QStringLiteral("/tmp/shot.jpg")));
    ASSERT_TRUE(FakeCamera::finishes(taken));
    ASSERT_TRUE(taken->image);
    EXPECT_EQ(taken->image->size(), QSize(30, 20)); // returned as the source gave it
    EXPECT_FALSE(taken->error);
}

TEST(CameraManager, TheShotIsHandedOverWithNoCopyLeftBehind) {
    // Whoever takes a large still holds its only copy, so it decides where the memory is freed; the
    // capture's own record is deleted later from the event loop.
    auto source = std::make_shared<Source>();
    CameraManager manager(source, QStringLiteral("Camera"));
    manager.start();
    source->captureWaits = true;
    // Stays unset until the coroutine has finished, so the wait below can tell "not done yet" from
    // "done, but shared".
    std::optional<bool> onlyCopy;
    const auto take = [&]() -> QCoro::Task<> {
        // The image is taken out of the temporary result, which is gone at the end of the
        // statement. Keeping the result in a variable and copying from it would leave a second
        // reference and make the check below fail.
        const std::optional<QImage> image =
            (co_await manager.capture(1.0, QStringLiteral("/tmp/a.jpg"))).image;
        // QImage shares its pixels between copies, and isDetached is true only while a single
        // QImage refers to them. A missing image gives false, so the test cannot pass without a
        // photo.
        onlyCopy = image && image->isDetached();
    };
    // The task is not kept: the coroutine runs at once up to the waiting capture and goes on after
    // the release. The lambda and onlyCopy must therefore outlive it, which the wait below
    // ensures.
    take();
    ASSERT_TRUE(source->isWaiting());
    source->release(solid(Qt::blue, 30, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlyCopy.has_value(); }, 60000));
    EXPECT_TRUE(*onlyCopy);
}

// A switch on a started manager stops the old source, clears the preview and status, and starts
// the new source without a further call to start.
TEST(CameraManager, SwitchReplacesStartsAndResets) {
    auto old = std::make_shared<ReportingSource>();
    CameraManager manager(old, QStringLiteral("Camera"));
    QList<bool> readies;
    QObject::connect(&manager, &CameraManager::startFinished, [&](bool ready) { readies << ready; });
    manager.start();
    old->onStatus(statusWithStills(QStringLiteral("Body")));
    old->onFrame(solid(Qt::red));

    auto next = std::make_shared<Source>();
    next->name = QStringLiteral("Demo camera");
    manager.switchSource(next, QStringLiteral("Demo camera"));
    EXPECT_EQ(old->stopCount, 1);
    EXPECT_EQ(manager.source(), next);
    EXPECT_EQ(manager.kind(), QStringLiteral("Demo camera"));
    EXPECT_EQ(manager.status(), CameraStatus{});
    EXPECT_FALSE(manager.previewImage());
    ASSERT_EQ(next->startCount, 1);
    next->onReady(true);
    EXPECT_EQ(manager.deviceName(), QStringLiteral("Demo camera"));
    EXPECT_EQ(readies, QList<bool>{true});

    // What the replaced source still reports changes nothing.
    old->onFrame(solid(Qt::yellow));
    old->onStatus(statusWithStills(QStringLiteral("Body")));
    old->onDevice(std::nullopt);
    old->onReady(false);
    EXPECT_FALSE(manager.previewImage());
    EXPECT_EQ(manager.status(), CameraStatus{});
    EXPECT_EQ(manager.deviceName(), QStringLiteral("Demo camera"));
    EXPECT_EQ(readies, (QList<bool>{true, false})); // the ready result itself is always passed on
}

// The new source is started only if the manager had been started, whereas the old one is stopped
// in either case.
TEST(CameraManager, SwitchBeforeStartOnlySwapsAndResets) {
    auto old = std::make_shared<Source>();
    CameraManager manager(old, QStringLiteral("Camera"));
    auto next = std::make_shared<Source>();
    manager.switchSource(next, QStringLiteral("Demo camera"));
    EXPECT_EQ(old->stopCount, 1);
    EXPECT_EQ(next->startCount, 0);
    EXPECT_EQ(manager.kind(), QStringLiteral("Demo camera"));
}

// The manager remembers the last size and hands it to a source on switching in, so whoever set it
// need not set it again.
TEST(CameraManager, ThePreviewSizeReachesTheSourceAndEverySourceSwitchedIn) {
    auto first = std::make_shared<Source>();
    CameraManager manager(first, QStringLiteral("Camera"));
    manager.setPreviewSize(QSize(1024, 640));
    manager.setPreviewSize(QSize(1024, 640)); // the same again is not passed on
    EXPECT_EQ(first->previewSizes, QList<QSize>{QSize(1024, 640)});

    auto next = std::make_shared<Source>();
    manager.switchSource(next, QStringLiteral("Demo camera"));
    EXPECT_EQ(next->previewSizes, QList<QSize>{QSize(1024, 640)});
    // An invalid size is a change like others and is passed on, so a source can learn that no size
    // is wanted any more.
    manager.setPreviewSize(QSize());
    EXPECT_EQ(next->previewSizes, (QList<QSize>{QSize(1024, 640), QSize()}));
    EXPECT_EQ(first->previewSizes.size(), 1); // a replaced source hears no more
    EXPECT_EQ(manager.previewSize(), QSize());
}

TEST(CameraManager, SwitchDuringAShotEndsItWithoutAnImage) {
    // Whether or not the replaced source ends its own capture on stop, the shot comes back empty
    // before the new source has been asked for anything.
    for (const bool stopEndsCapture : {true, false}) {
        SCOPED_TRACE(stopEndsCapture ? "source ends its capture" : "source ignores stop");
        auto old = std::make_shared<Source>();
        old->captureWaits = true;
        old->stopEndsCapture = stopEndsCapture;
        old->nextError = QStringLiteral("Old reason.");
        CameraManager manager(old, QStringLiteral("Camera"));
        manager.start();
        auto shot = FakeCamera::run(manager.capture(1.0, QStringLiteral("/tmp/a.jpg")));
        // Makes sure the shot is really pending in the source; otherwise the switch would not
        // interrupt anything.
        ASSERT_TRUE(old->isWaiting());

        auto next = std::make_shared<Source>();
        manager.switchSource(next, QStringLiteral("Demo camera"));
        EXPECT_FALSE(shot->done); // resumed from the event loop, not inside the switch
        ASSERT_TRUE(FakeCamera::finishes(shot));
        EXPECT_FALSE(shot->image);
        // Given up before the old source answered: its reason, even when it comes, is not the shot's.
        EXPECT_EQ(shot->error, std::nullopt);
        EXPECT_EQ(next->captureCount, 0);

        // A photo that the old source delivers afterwards is dropped.
        old->release(solid(Qt::red));
        QCoreApplication::processEvents();
        EXPECT_FALSE(shot->image);

        // The next shot goes to the new source.
        next->nextImage = solid(Qt::blue);
        auto after = FakeCamera::run(manager.capture(1.0, QStringLiteral("/tmp/b.jpg")));
        ASSERT_TRUE(FakeCamera::finishes(after));
        EXPECT_TRUE(after->image);
        EXPECT_FALSE(after->error);
    }
}

// The source is never released here, so only the limit can end the shot. The single cancel shows
// that the manager tells the source to give up instead of merely abandoning the wait. The manager
// is not started, so a capture does not depend on start.
TEST(CameraManager, ACameraThatNeverAnswersIsCancelledAtTheLimit) {
    auto source = std::make_shared<Source>();
    source->captureWaits = true;
    CameraManager manager(source, QStringLiteral("Camera"));
    // Set before the capture and kept very short, so that the test does not have to sit out the
    // normal limit.
    manager.setCaptureLimit(std::chrono::milliseconds(20));
    auto shot = FakeCamera::run(manager.capture(1.0, QStringLiteral("/tmp/a.jpg")));
    ASSERT_TRUE(FakeCamera::finishes(shot));
    EXPECT_FALSE(shot->image);
    EXPECT_EQ(source->cancelCount, 1);
}

TEST(CameraManager, CancelEndsTheShotThroughTheSource) {
    auto source = std::make_shared<Source>();
    source->captureWaits = true;
    CameraManager manager(source, QStringLiteral("Camera"));
    auto shot = FakeCamera::run(manager.capture(1.0, QStringLiteral("/tmp/a.jpg")));
    // Cancelling goes straight to the source, without a call on the manager. The pending capture
    // then ends in the source, and the manager passes the empty result on.
    manager.source()->cancelCapture();
    ASSERT_TRUE(FakeCamera::finishes(shot));
    EXPECT_FALSE(shot->image);
}

// The shot must not depend on the manager once it is under way: the manager is destroyed while the
// source is still waiting, and the photo delivered afterwards still reaches the caller.
TEST(CameraManager, AShotOutlivesItsManager) {
    auto source = std::make_shared<Source>();
    source->captureWaits = true;
    auto manager = std::make_unique<CameraManager>(source, QStringLiteral("Camera"));
    auto shot = FakeCamera::run(manager->capture(1.0, QStringLiteral("/tmp/a.jpg")));
    // The local pointer keeps the source alive past this line, so it can still be released with an
    // image.
    manager.reset();
    EXPECT_EQ(source->stopCount, 0); // released, not stopped
    source->release(solid(Qt::red));
    ASSERT_TRUE(FakeCamera::finishes(shot));
    EXPECT_TRUE(shot->image);
}

// The source is shared and may live longer than the manager, so its callbacks must not reach a
// destroyed object.
TEST(CameraManager, ASourceThatOutlivesItsManagerReportsToNobody) {
    auto source = std::make_shared<ReportingSource>();
    {
        // The inner scope destroys the manager while the source stays in the test's hands.
        CameraManager manager(source, QStringLiteral("Camera"));
        manager.start();
    }
    // The manager's connections went with it.
    source->onFrame(solid(Qt::red));
    source->onDevice(std::nullopt);
    source->onStatus(statusWithStills(QStringLiteral("Body")));
    source->onReady(true);
    // Checks that no listener is left, which is stronger than the reports above merely not
    // crashing.
    EXPECT_FALSE(source->framesHeard());
    EXPECT_EQ(source->stopCount, 0);
}

} // namespace
