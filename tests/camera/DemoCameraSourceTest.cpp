#include "camera/DemoCameraSource.h"

#include "camera/CameraManager.h"

#include "FakeCameraSource.h"
#include "QtPrinters.h"
#include "support/BusyPool.h"
#include "support/LogCapture.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <functional>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Snapwell::DemoCameraSource;

namespace {

QImage solidFrame(QColor color, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

bool nearColour(QColor actual, QColor expected, int tolerance = 4) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QColor centre(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

FakeCamera::Outcome captureResult(DemoCameraSource& source, double aspect,
                                  std::optional<QString> to = std::nullopt) {
    auto outcome = FakeCamera::run(source.capture(aspect, std::move(to)));
    EXPECT_TRUE(FakeCamera::finishes(outcome));
    return *outcome;
}

std::optional<QImage> captureNow(DemoCameraSource& source, double aspect,
                                 std::optional<QString> to = std::nullopt) {
    return captureResult(source, aspect, std::move(to)).image;
}

// Collects the frames a source delivers, checking they arrive on the GUI thread.
struct Frames {
    QList<QImage> images;
    bool offThread = false;
    void listen(DemoCameraSource& source) {
        QObject::connect(&source, &Snapwell::CameraSource::previewFrame, [this](const QImage& frame) {
            offThread = offThread || QThread::currentThread() != qApp->thread();
            images << frame;
        });
    }
    bool waitFor(qsizetype count) {
        return QTest::qWaitFor([&] { return images.size() >= count; }, 60000);
    }
};

TEST(DemoCameraSource, OnlyExactlyOneRequestsIt) {
    const struct {
        std::optional<QByteArray> value;
        bool requested;
    } cases[] = {
        {QByteArray("1"), true},     {std::nullopt, false},      {QByteArray(""), false},
        {QByteArray("true"), false}, {QByteArray("yes"), false}, {QByteArray("01"), false},
        {QByteArray("1 "), false},   {QByteArray(" 1"), false},  {QByteArray("0"), false},
    };
    for (const auto& c : cases) {
        ScopedEnvironment env("SNAPWELL_DEMO_CAMERA", c.value);
        EXPECT_EQ(DemoCameraSource::isRequested(), c.requested) << c.value.value_or("<unset>").constData();
    }
}

TEST(DemoCameraSource, KeepsTheContractsDefaults) {
    DemoCameraSource source;
    EXPECT_EQ(source.deviceName(), QStringLiteral("Demo camera"));
    EXPECT_FALSE(source.previewMirrored());
    EXPECT_FALSE(source.accessDenied());
    source.cancelCapture(); // nothing pending: no effect
}

TEST(DemoCameraSource, TestPictureIsTheGradientDiscAndClock) {
    const std::optional<QImage> frame = DemoCameraSource::renderTestPicture(0, QTime(12, 34, 56));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), QSize(1280, 720));
    EXPECT_EQ(frame->format(), QImage::Format_ARGB32_Premultiplied);

    // At t = 0 the gradient runs from (0.5, 0.25, 0.9) at the bottom left to (0.1, 0.35, 0.45) at the
    // top right.
    const QColor from = QColor::fromRgbF(0.5f, 0.25f, 0.9f);
    const QColor to = QColor::fromRgbF(0.1f, 0.35f, 0.45f);
    EXPECT_TRUE(nearColour(frame->pixelColor(0, 719), from))
        << frame->pixelColor(0, 719).name().toStdString();
    EXPECT_TRUE(nearColour(frame->pixelColor(1279, 0), to))
        << frame->pixelColor(1279, 0).name().toStdString();

    // The disc starts at its right-most point: centred at (940, 360), white at a quarter over the
    // gradient, which is 0.678 of the way there.
    const double along = (940.0 * 1280 + 360.0 * 720) / (1280.0 * 1280 + 720.0 * 720);
    auto mix = [&](double a, double b) {
        return (a + (b - a) * along) * 0.75 + 0.25;
    };
    const QColor disc =
        QColor::fromRgbF(static_cast<float>(mix(0.5, 0.1)), static_cast<float>(mix(0.25, 0.35)),
                         static_cast<float>(mix(0.9, 0.45)));
    EXPECT_TRUE(nearColour(frame->pixelColor(940, 360), disc))
        << frame->pixelColor(940, 360).name().toStdString();
}

TEST(DemoCameraSource, APreviewSizeDrawsTheWholePictureJustCoveringIt) {
    const struct {
        QSize cover;
        QSize frame;
    } cases[] = {
        {QSize(), QSize(1280, 720)},
        {QSize(1024, 640), QSize(1137, 640)}, // taller than the picture: the height matches
        {QSize(800, 300), QSize(800, 450)},   // wider: the width matches
        {QSize(640, 360), QSize(640, 360)},
        {QSize(1280, 800), QSize(1422, 800)}, // larger than a still: drawn at the size it is shown at
        {QSize(1920, 1080), QSize(1920, 1080)},
        {QSize(7680, 4320), QSize(3840, 2160)}, // no larger than a 4K screen
    };
    const QImage full = *DemoCameraSource::renderTestPicture(0, QTime(12, 34, 56));
    for (const auto& c : cases) {
        const std::optional<QImage> frame =
            DemoCameraSource::renderTestPicture(0, QTime(12, 34, 56), c.cover);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->size(), c.frame) << c.cover.width() << "x" << c.cover.height();
        EXPECT_EQ(frame->format(), QImage::Format_ARGB32_Premultiplied);
        // The same picture at another size: the gradient's corners and the disc's centre (at 940, 360).
        const double sx = frame->width() / 1280.0;
        const double sy = frame->height() / 720.0;
        for (const QPoint at : {QPoint(2, 717), QPoint(1277, 2), QPoint(940, 360), QPoint(640, 100)}) {
            const QColor small = frame->pixelColor(int(at.x() * sx), int(at.y() * sy));
            EXPECT_TRUE(nearColour(small, full.pixelColor(at), 6))
                << c.cover.width() << " at " << at.x() << "," << at.y() << ": " << small.name().toStdString();
        }
    }
}

TEST(DemoCameraSource, PreviewFramesComeAtTheHintedSizeAndStillsWhole) {
    DemoCameraSource source;
    Frames frames;
    frames.listen(source);
    source.setPreviewSize(QSize(1024, 640));
    source.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.images.isEmpty(); }, 60000));
    EXPECT_EQ(frames.images.last().size(), QSize(1137, 640));

    const std::optional<QImage> still = captureNow(source, 0);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->size(), QSize(1280, 720));

    // Without a hint, whole frames again.
    source.setPreviewSize(QSize());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.images.last().size() == QSize(1280, 720); }, 60000));
    source.stop();
}

// Frames are drawn into the memory of earlier frames that nobody holds any more: a frame a screen
// still holds keeps its picture.
TEST(DemoCameraSource, AHeldFrameIsNeverDrawnOver) {
    DemoCameraSource source;
    QList<QImage> held;
    QList<QImage> asReceived;
    qsizetype received = 0;
    QObject::connect(&source, &Snapwell::CameraSource::previewFrame, [&](const QImage& frame) {
        ++received;
        // Every other frame is kept; the rest are let go of at once.
        if (received % 2 == 0) {
            held << frame;
            asReceived << frame.copy();
        }
    });
    source.setPreviewSize(QSize(320, 180));
    source.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received >= 12; }, 60000));
    source.stop();
    ASSERT_EQ(held.size(), asReceived.size());
    for (qsizetype i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held[i], asReceived[i]) << "frame " << i;
    }
}

TEST(DemoCameraSource, AFrameIsDrawnOnTheCamerasThreadAlone) {
    // The first frame makes what every frame reuses (the disc, the clock's glyphs).
    ASSERT_TRUE(DemoCameraSource::renderTestPicture(1, QTime(12, 0, 0)));
    BusyPool busy;
    ASSERT_TRUE(busy.isHoldingEveryThread());
    std::optional<QImage> frame;
    EXPECT_TRUE(
        busy.finishesAlone([&frame] { frame = DemoCameraSource::renderTestPicture(90, QTime(12, 0, 1)); }));
    EXPECT_TRUE(frame);
}

TEST(DemoCameraSource, TheClockIsRealText) {
    // Missing fonts still paint, as identical boxes: different digits must give different pixels,
    // while the words before them stay the same.
    const QImage noon = *DemoCameraSource::renderTestPicture(5, QTime(12, 0, 0));
    const QImage other = *DemoCameraSource::renderTestPicture(5, QTime(18, 47, 39));
    const QRect words(60, 600, 300, 70); // "DEMO CAMERA" on the baseline at y = 660
    const QRect clock(560, 600, 500, 70);
    EXPECT_EQ(noon.copy(words), other.copy(words));
    EXPECT_NE(noon.copy(clock), other.copy(clock));

    // The words are drawn in near-white, which nothing else in the picture reaches.
    qint64 inked = 0;
    for (int y = words.top(); y <= words.bottom(); ++y) {
        for (int x = words.left(); x <= words.right(); ++x) {
            const QColor c = noon.pixelColor(x, y);
            inked += c.red() > 220 && c.green() > 220 && c.blue() > 220;
        }
    }
    EXPECT_GT(inked, 1500);
}

TEST(DemoCameraSource, CaptureBeforeStartRendersAndCrops) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnvironment photos("SNAPWELL_DEMO_PHOTOS", std::nullopt);
    DemoCameraSource source;
    const struct {
        double aspect;
        QSize size;
    } cases[] = {{1.0, {720, 720}},
                 {0.0, {1280, 720}},
                 {-2.0, {1280, 720}},
                 {16.0 / 9.0, {1280, 720}},
                 {3.0, {1280, 428}}};
    for (const auto& c : cases) {
        const auto still = captureNow(source, c.aspect);
        ASSERT_TRUE(still) << c.aspect;
        EXPECT_EQ(still->size(), c.size) << c.aspect;
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty()); // no file without a path

    const QString path = dir.filePath(QStringLiteral("shot.jpg"));
    const FakeCamera::Outcome written = captureResult(source, 1.5, path);
    ASSERT_TRUE(written.image);
    EXPECT_EQ(written.image->size(), QSize(1080, 720));
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(1080, 720));
    EXPECT_FALSE(written.error);
}

TEST(DemoCameraSource, AStillThatCannotBeWrittenFailsTheCapture) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DemoCameraSource source;
    const QString unwritable = dir.filePath(QStringLiteral("missing-folder/shot.jpg"));
    const FakeCamera::Outcome failed = captureResult(source, 1.0, unwritable);
    EXPECT_FALSE(failed.image);
    EXPECT_EQ(failed.error, QStringLiteral("The photo could not be saved."));
    EXPECT_FALSE(QFileInfo::exists(unwritable));

    const FakeCamera::Outcome next = captureResult(source, 1.0, dir.filePath(QStringLiteral("shot.jpg")));
    EXPECT_TRUE(next.image);
    EXPECT_FALSE(next.error);
}

TEST(DemoCameraSource, PreviewRunsAtFifteenFramesASecondOnTheGuiThread) {
    ScopedEnvironment photos("SNAPWELL_DEMO_PHOTOS", std::nullopt);
    DemoCameraSource source;
    Frames frames;
    QList<bool> readies;
    frames.listen(source);
    QObject::connect(&source, &Snapwell::CameraSource::startFinished, [&](bool ready) { readies << ready; });
    source.start();
    EXPECT_TRUE(readies.isEmpty()); // reported from the event loop, not inside start
    source.start();
    ASSERT_TRUE(frames.waitFor(1));
    QElapsedTimer elapsed;
    elapsed.start();
    const qsizetype first = frames.images.size();
    ASSERT_TRUE(frames.waitFor(first + 10));
    // Ten more frames take at least 2/3 s at 15 a second; the margin is for a first frame that reached
    // the test late.
    EXPECT_GE(elapsed.elapsed(), 500);
    EXPECT_EQ(readies, (QList<bool>{true, true}));
    EXPECT_FALSE(frames.offThread);
    EXPECT_EQ(frames.images.first().size(), QSize(1280, 720));

    source.stop();
    const qsizetype stoppedAt = frames.images.size();
    QTest::qWait(200);
    EXPECT_EQ(frames.images.size(), stoppedAt);
}

// Every start draws a frame at once and books the next on its clock; a start ends the clock before it,
// whose booked frame then draws nothing and books no more. Frames are held back here and let come a
// round at a time, so what counts is how many clocks book, not how fast frames come.
TEST(DemoCameraSource, ASecondStartKeepsOneClock) {
    ScopedEnvironment photos("SNAPWELL_DEMO_PHOTOS", std::nullopt);
    struct Booked {
        std::mutex mutex;
        QList<std::function<void()>> frames;
    };
    const auto booked = std::make_shared<Booked>();
    const auto count = [&] {
        const std::lock_guard lock(booked->mutex);
        return booked->frames.size();
    };
    // Held weakly: the frames held here hold the source's drawing, which holds this.
    DemoCameraSource source(
        [weak = std::weak_ptr(booked)](std::chrono::milliseconds, std::function<void()> frame) {
            if (const std::shared_ptr<Booked> held = weak.lock()) {
                const std::lock_guard lock(held->mutex);
                held->frames.append(std::move(frame));
            }
        });
    source.start();
    source.start();
    // A capture runs on the camera's thread after everything handed to it before: once it is back, the
    // frames let come before it have drawn and booked.
    ASSERT_TRUE(captureNow(source, 1.0));
    EXPECT_EQ(count(), 2);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        QList<std::function<void()>> due;
        {
            const std::lock_guard lock(booked->mutex);
            due.swap(booked->frames);
        }
        for (const std::function<void()>& frame : due) {
            frame();
        }
        ASSERT_TRUE(captureNow(source, 1.0));
        EXPECT_EQ(count(), 1);
    }
}

class DemoPhotosTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Named so that text order differs from the order of creation.
        ASSERT_TRUE(solidFrame(Qt::green, 400, 300).save(dir.filePath(QStringLiteral("b.png"))));
        ASSERT_TRUE(solidFrame(Qt::red, 400, 300).save(dir.filePath(QStringLiteral("a.jpg")), "JPEG", 95));
        ASSERT_TRUE(solidFrame(Qt::blue, 400, 300).save(dir.filePath(QStringLiteral("c.png"))));
        QFile notes(dir.filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("not a picture");
        QDir(dir.path()).mkdir(QStringLiteral("d-folder.png"));
    }

    QTemporaryDir dir;
};

TEST_F(DemoPhotosTest, EachCaptureTakesTheShownPhotoAndMovesOn) {
    ScopedEnvironment photos("SNAPWELL_DEMO_PHOTOS", QFile::encodeName(dir.path()));
    DemoCameraSource source;
    Frames frames;
    frames.listen(source);
    source.start();
    ASSERT_TRUE(frames.waitFor(1));
    EXPECT_TRUE(nearColour(centre(frames.images.last()), Qt::red));
    EXPECT_EQ(frames.images.last().size(), QSize(400, 300));

    const QColor expected[] = {Qt::red, Qt::green, Qt::blue, Qt::red};
    for (const QColor& colour : expected) {
        const auto still = captureNow(source, 1.0);
        ASSERT_TRUE(still);
        EXPECT_EQ(still->size(), QSize(300, 300));
        EXPECT_TRUE(nearColour(centre(*still), colour)) << centre(*still).name().toStdString();
    }
    // The preview has moved on to the second photo.
    ASSERT_TRUE(QTest::qWaitFor([&] { return nearColour(centre(frames.images.last()), Qt::green); }, 60000));
    source.stop();
}

TEST(DemoCameraSource, AFolderWithoutPicturesGivesTheTestPicture) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile junk(dir.filePath(QStringLiteral("photo.jpg")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("\xff\xd8 not really a JPEG");
    junk.close();
    for (const QString& folder : {dir.path(), dir.filePath(QStringLiteral("does-not-exist"))}) {
        ScopedEnvironment photos("SNAPWELL_DEMO_PHOTOS", QFile::encodeName(folder));
        DemoCameraSource source;
        const auto still = captureNow(source, 0);
        ASSERT_TRUE(still);
        EXPECT_EQ(still->size(), QSize(1280, 720));
    }
}

TEST(DemoCameraSource, ACaptureOutlivesItsSource) {
    auto source = std::make_unique<DemoCameraSource>();
    auto outcome = FakeCamera::run(source->capture(1.0, std::nullopt));
    source.reset();
    ASSERT_TRUE(FakeCamera::finishes(outcome));
    EXPECT_TRUE(outcome->image);
}

TEST(DemoCameraSource, MayBeDroppedWhileItDeliversAFrame) {
    auto source = std::make_shared<DemoCameraSource>();
    bool delivered = false;
    QObject::connect(source.get(), &Snapwell::CameraSource::previewFrame,
                     [&source, &delivered](const QImage&) {
                         delivered = true;
                         source.reset();
                     });
    source->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered; }, 60000));
    EXPECT_FALSE(source);
}

// Whether a thread of this process goes by `name` (as the system shows it).
bool threadNamed(const QByteArray& name) {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            return true;
        }
    }
    return false;
}

// A photos folder that stalls (a network share gone quiet; here a pipe nobody writes to yet) holds the
// camera's thread past the end of its source. When the read returns at last, the thread finishes its
// frame with what it holds and ends, touching nothing of the source.
TEST(DemoCameraSource, APhotoReadThatStallsPastTheEndTouchesNothingOfTheGoneSource) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray pipe = QFile::encodeName(dir.filePath(QStringLiteral("stalled.jpg")));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    ScopedEnvironment photos("SNAPWELL_DEMO_PHOTOS", QFile::encodeName(dir.path()));
    TestSupport::LogCapture log;
    // The writing end; only a reader waiting at the other end lets it be opened without waiting. Closed
    // at the latest here, so that the reader never waits past the test.
    struct Writer {
        const QByteArray& pipe;
        int fd = -1;
        bool open() {
            fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        }
        void close() {
            if (fd >= 0 || open()) {
                ::close(std::exchange(fd, -1));
            }
        }
        ~Writer() { close(); }
    } writer{pipe};

    auto source = std::make_unique<DemoCameraSource>();
    source->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return writer.open(); }, 60000));
    // The reader now waits for bytes that do not come while the source goes.
    source.reset();
    EXPECT_TRUE(
        log.contains(QStringLiteral("SerialQueue: the camera.demo queue is still busy; it ends on its own")));

    writer.close();
    EXPECT_TRUE(QTest::qWaitFor([] { return !threadNamed("camera.demo"); }, 60000));
}

TEST(DemoCameraSource, RunsUnderTheManager) {
    ScopedEnvironment photos("SNAPWELL_DEMO_PHOTOS", std::nullopt);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Snapwell::CameraManager manager(std::make_shared<DemoCameraSource>(), QStringLiteral("Demo camera"));
    std::optional<bool> ready;
    QObject::connect(&manager, &Snapwell::CameraManager::startFinished, [&](bool value) { ready = value; });
    manager.start();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ready.has_value() && manager.previewImage().has_value(); }, 60000));
    EXPECT_TRUE(*ready);
    EXPECT_EQ(manager.deviceName(), QStringLiteral("Demo camera"));

    const QString path = dir.filePath(QStringLiteral("capture-1.jpg"));
    auto shot = FakeCamera::run(manager.capture(2.0 / 3.0, path));
    ASSERT_TRUE(FakeCamera::finishes(shot));
    ASSERT_TRUE(shot->image);
    EXPECT_EQ(shot->image->size(), QSize(480, 720));
    EXPECT_EQ(QImageReader(path).size(), QSize(480, 720));
    EXPECT_FALSE(shot->error);

    auto failed = FakeCamera::run(manager.capture(1.0, dir.filePath(QStringLiteral("no/such/folder.jpg"))));
    ASSERT_TRUE(FakeCamera::finishes(failed));
    EXPECT_FALSE(failed->image);
    EXPECT_EQ(failed->error, QStringLiteral("The photo could not be saved."));
}

} // namespace
