/*
 * Checks that FrameRelay carries frames and jobs from a worker thread to its own thread through a
 * shared inbox. The tests join the worker and then deliver the relay's posted events by hand, so
 * they decide when anything arrives. Waiting frames collapse into the newest one, jobs keep their
 * order, and nothing is delivered once the relay is destroyed.
 */
#include "camera/FrameRelay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QThread>

#include <memory>
#include <thread>

using Snapwell::FrameRelay;

namespace {

// A frame that says which one it is by its width.
QImage numbered(int number) {
    // Numbers must start at 1, because a width of 0 would give a null image.
    QImage image(number, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

} // namespace

TEST(FrameRelay, ABusyReceiverGetsOnlyTheNewestFrame) {
    FrameRelay relay;
    QList<int> delivered;
    bool offThread = false;
    QObject::connect(&relay, &FrameRelay::frame, [&](const QImage& frame) {
        offThread = offThread || QThread::currentThread() != qApp->thread();
        delivered << frame.width();
    });
    // The GUI thread runs no events while the worker posts: it is "busy".
    std::thread worker([inbox = relay.inbox()] {
        for (int number = 1; number <= 100; ++number) {
            inbox->postFrame(numbered(number));
        }
    });
    worker.join();
    EXPECT_TRUE(delivered.isEmpty());
    QCoreApplication::sendPostedEvents(&relay);
    // Frames 1 to 99 were each replaced before delivery, so a single frame of width 100 arrives.
    EXPECT_EQ(delivered, QList<int>{100});
    EXPECT_FALSE(offThread);

    // The next frame is delivered again.
    relay.inbox()->postFrame(numbered(7));
    QCoreApplication::sendPostedEvents(&relay);
    EXPECT_EQ(delivered, (QList<int>{100, 7}));
}

TEST(FrameRelay, JobsRunOnTheRelaysThreadInTheOrderPosted) {
    FrameRelay relay;
    QList<QString> seen;
    bool offThread = false;
    QObject::connect(&relay, &FrameRelay::frame, [&](const QImage&) { seen << QStringLiteral("frame"); });
    // `seen` needs no lock: the worker only posts the jobs, and they touch the list later, on the
    // relay's thread.
    std::thread worker([inbox = relay.inbox(), &seen, &offThread] {
        inbox->post([&seen, &offThread] {
            offThread = offThread || QThread::currentThread() != qApp->thread();
            seen << QStringLiteral("ready");
        });
        inbox->postFrame(numbered(1));
        inbox->post([&seen] { seen << QStringLiteral("after"); });
    });
    worker.join();
    QCoreApplication::sendPostedEvents(&relay);
    EXPECT_EQ(seen,
              (QList<QString>{QStringLiteral("ready"), QStringLiteral("frame"), QStringLiteral("after")}));
    EXPECT_FALSE(offThread);
}

TEST(FrameRelay, NothingArrivesOnceTheRelayIsGone) {
    auto relay = std::make_unique<FrameRelay>();
    // The inbox is shared, so it outlives the relay and can still be posted to afterwards.
    const std::shared_ptr<FrameRelay::Inbox> inbox = relay->inbox();
    bool ran = false;
    int frames = 0;
    QObject::connect(relay.get(), &FrameRelay::frame, [&](const QImage&) { ++frames; });
    // On its way when the relay goes.
    inbox->postFrame(numbered(1));
    inbox->post([&ran] { ran = true; });
    relay.reset();
    // After it went.
    inbox->postFrame(numbered(2));
    inbox->post([&ran] { ran = true; });
    // Called without a receiver because the relay no longer exists; this delivers whatever is
    // still queued on this thread.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(frames, 0);
}
