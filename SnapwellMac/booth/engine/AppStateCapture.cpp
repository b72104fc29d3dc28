// The capture half of a guest session: the countdown, the flash, the shot (or the boomerang burst),
// moving the shot into the work folder with the session's backdrop and smoothing, and what comes next.

#include "booth/engine/AppState.h"

#include "booth/engine/SessionFiles.h"
#include "camera/CameraManager.h"
#include "imaging/Animator.h"
#include "imaging/BackdropReplacer.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/SkinSmoother.h"
#include "storage/SessionStore.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent>

#include <algorithm>

namespace Snapwell {

namespace {

// Shots 2 to 4 of a GIF follow quickly so that the frames read as one moment.
constexpr qint64 kGIFShotCountdown = 1;
// Four poses at half a second each loop in two seconds.
constexpr double kGIFFrameDelay = 0.5;
// About one and a half seconds of preview at 15 frames a second.
constexpr int kBoomerangFrames = 22;
constexpr std::chrono::milliseconds kBoomerangInterval{1000 / 15};
constexpr double kBoomerangFrameDelay = 1.0 / 15.0;
// One frame is no animation.
constexpr qsizetype kMinBoomerangFrames = 2;
// A series keeps only small copies in memory, enough for the contact sheet.
constexpr qint64 kSeriesMaxSide = 900;
constexpr qint64 kSheetCellWidth = 720;
constexpr qint64 kSheetGap = 14;
constexpr double kJPEGQuality = 0.9;
// Faces are found on a reduced copy; the full photo is only touched by the smoothing itself.
constexpr qint64 kSmoothingRasterSide = 1280;

const QString kNoBoomerangPreview = QStringLiteral("Boomerangs need the live camera preview.");
const QString kCaptureFailed = QStringLiteral("Capture failed.");
const QString kCameraDisconnected = QStringLiteral("The camera was disconnected.");

// A step that waited goes on only while its flow runs, the screen is the one it belongs to and the
// session it started in is still the current one.
bool goesOn(const AppState& state, const std::shared_ptr<AppState::Flow>& flow, BoothScreen screen,
            qint64 token) {
    return flow && !flow->isCancelled() && state.screen() == screen && state.sessionToken == token;
}

QImage decodeShot(const QString& file) {
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The first image of each shot file, upright, in order; unreadable files are left out. The shots are
// decoded side by side: the guest waits for the slowest one, not for all of them in turn.
QList<QImage> decodeShots(const QStringList& files) {
    const QList<QImage> decoded = QtConcurrent::blockingMapped<QList<QImage>>(files, decodeShot);
    QList<QImage> frames;
    for (const QImage& image : decoded) {
        if (!image.isNull()) {
            frames.append(image);
        }
    }
    return frames;
}

} // namespace

AppState::SkinSmootherHook AppState::defaultSkinSmoother() {
    return [](const QImage& image, SkinSmoothing level) -> std::optional<QImage> {
        if (level == SkinSmoothing::off) {
            return std::nullopt;
        }
        const std::optional<SkinSmoother::Raster> raster =
            SkinSmoother::Raster::make(image, kSmoothingRasterSide);
        if (!raster) {
            return std::nullopt;
        }
        const QList<SkinSmoother::Face> faces = SkinSmoother::detectFaces(raster->image);
        if (faces.isEmpty()) {
            return std::nullopt;
        }
        return SkinSmoother::smooth(image, level, faces, *raster);
    };
}

void AppState::beginCountdown(std::optional<qint64> seconds) {
    const std::shared_ptr<Flow> flow = replaceFlow(true);
    setScreen(BoothScreen::countdown);
    const qint64 length = seconds            ? *seconds
                          : sessionCountdown ? *sessionCountdown
                                             : liveSettings().countdown;
    // 0 or less: no ticks, and 0 is what shows during the flash.
    countdownValue = std::max<qint64>(length, 0);
    flash = false;
    markChanged();
    runCountdown(flow);
}

QCoro::Task<> AppState::runCountdown(std::shared_ptr<Flow> flow) {
    const QPointer<AppState> self(this);
    const qint64 token = sessionToken;
    const std::shared_ptr<BoothClock> clock = m_clock;

    while (countdownValue && *countdownValue >= 1) {
        auto step = clock->sleep(tick);
        co_await step;
        if (!self || !goesOn(*this, flow, BoothScreen::countdown, token)) {
            co_return;
        }
        countdownValue = *countdownValue - 1;
        markChanged();
    }

    // The previous shot's rewrites are on disk before the next shot is taken.
    auto drained = drainFileWork();
    co_await drained;
    if (!self || !goesOn(*this, flow, BoothScreen::countdown, token)) {
        co_return;
    }

    flash = true;
    markChanged();
    auto flashing = clock->sleep(flashDuration);
    co_await flashing;
    if (!self) {
        co_return;
    }
    flash = false;
    markChanged();
    if (!goesOn(*this, flow, BoothScreen::countdown, token)) {
        co_return;
    }
    countdownValue.reset();

    if (selectedMode == CaptureMode::boomerang) {
        auto recorded = recordBoomerang(flow);
        co_await recorded;
    } else {
        auto captured = captureCurrentShot(flow);
        co_await captured;
    }
}

QCoro::Task<> AppState::recordBoomerang(std::shared_ptr<Flow> flow) {
    const QPointer<AppState> self(this);
    const qint64 token = sessionToken;
    const std::shared_ptr<BoothClock> clock = m_clock;

    recording = true;
    markChanged();
    QList<QImage> frames;
    for (int i = 0; i < kBoomerangFrames; ++i) {
        if (const std::optional<QImage>& preview = camera().previewImage()) {
            frames.append(ImageIOUtil::centerCrop(*preview, 1.0));
        }
        auto pause = clock->sleep(kBoomerangInterval);
        co_await pause;
        if (!self) {
            co_return;
        }
        if (!goesOn(*this, flow, BoothScreen::countdown, token)) {
            recording = false;
            markChanged();
            co_return;
        }
    }
    recording = false;
    markChanged();

    if (frames.size() < kMinBoomerangFrames) {
        fail(kNoBoomerangPreview, false);
        co_return;
    }
    auto built = buildAnimation(Animator::boomerang(frames), kBoomerangFrameDelay);
    co_await built;
}

QCoro::Task<> AppState::captureCurrentShot(std::shared_ptr<Flow> flow) {
    const QPointer<AppState> self(this);
    const qint64 token = sessionToken;
    const CaptureMode mode = selectedMode;
    const qint64 index = shotIndex;
    const QString shotFile = SessionFiles::shotFile(session().tmpDir(), index);
    const double aspectRatio =
        (mode == CaptureMode::photo && sessionTemplate) ? sessionTemplate->aspectRatio() : 1.0;
    const QString temporary = QDir::tempPath() + QStringLiteral("/lumabo-shot-") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg");

    auto capture = camera().capture(aspectRatio, temporary);
    const std::optional<QImage> shot = co_await capture;
    if (!self || !goesOn(*this, flow, BoothScreen::countdown, token)) {
        QFile::remove(temporary);
        co_return;
    }

    const auto failShot = [this] {
        const std::optional<QString> reason = camera().lastCaptureError();
        fail(reason ? *reason : cameraReady ? kCaptureFailed : kCameraDisconnected, false);
    };

    // A shot counts only when its file was written: a path recorded without a file would break the
    // collage, and a retake without one would leave the previous photo in place under the new review.
    if (!shot || !QFileInfo::exists(temporary)) {
        QFile::remove(temporary);
        failShot();
        co_return;
    }
    if (const std::optional<QString> error = SessionFiles::moveReplacing(temporary, shotFile)) {
        qWarning().noquote() << QStringLiteral("AppState: can't move the shot into the session: ") + *error;
        QFile::remove(temporary);
        failShot();
        co_return;
    }

    QImage image = *shot;
    const auto rewrite = [this, &shotFile](const QImage& processed) {
        enqueueFileWork([processed, shotFile] { ImageIOUtil::writeJPEG(processed, shotFile, kJPEGQuality); });
    };
    if (mode == CaptureMode::photo && sessionBackdrop) {
        const QImage backdrop = *sessionBackdrop;
        auto replacing =
            QtConcurrent::run([image, backdrop] { return BackdropReplacer::replace(image, backdrop); });
        const std::optional<QImage> replaced = co_await replacing;
        if (!self || !goesOn(*this, flow, BoothScreen::countdown, token)) {
            co_return;
        }
        if (replaced) {
            rewrite(*replaced);
            image = *replaced;
        }
    }
    if (mode == CaptureMode::photo && sessionSkinSmoothing != SkinSmoothing::off) {
        const SkinSmootherHook smoother = skinSmoother ? skinSmoother : defaultSkinSmoother();
        const SkinSmoothing level = sessionSkinSmoothing;
        auto smoothing = QtConcurrent::run([smoother, image, level] { return smoother(image, level); });
        const std::optional<QImage> smoothed = co_await smoothing;
        if (!self || !goesOn(*this, flow, BoothScreen::countdown, token)) {
            co_return;
        }
        if (smoothed) {
            rewrite(*smoothed);
            image = *smoothed;
        }
    }

    if (mode != CaptureMode::photo) {
        capturedURLs.append(shotFile);
        if (index + 1 < shotsRequired()) {
            shotIndex = index + 1;
            markChanged();
            beginCountdown(kGIFShotCountdown);
            co_return;
        }
        setScreen(BoothScreen::processing);
        const std::shared_ptr<Flow> assembly = replaceFlow(false);
        assembleGIF(assembly, capturedURLs);
        co_return;
    }

    if (index < capturedURLs.size()) {
        capturedURLs[index] = shotFile;
    } else {
        capturedURLs.append(shotFile);
    }
    if (sessionRetakeEach || shotsRequired() < 2) {
        lastShotImage = image;
    } else {
        seriesShots.append(ImageIOUtil::downscaled(image, kSeriesMaxSide));
        if (index + 1 < shotsRequired()) {
            shotIndex = index + 1;
            markChanged();
            beginCountdown(std::nullopt);
            co_return;
        }
        const std::optional<QImage> sheet =
            ImageIOUtil::contactSheet(seriesShots, kSheetCellWidth, kSheetGap);
        lastShotImage = sheet ? *sheet : image;
    }
    ++reviewRevision;
    markChanged();
    setScreen(BoothScreen::review);
}

QCoro::Task<> AppState::assembleGIF(std::shared_ptr<Flow> flow, QStringList shots) {
    const QPointer<AppState> self(this);
    const qint64 token = sessionToken;

    auto drained = drainFileWork();
    co_await drained;
    if (!self) {
        co_return;
    }
    auto decoding = QtConcurrent::run([shots] { return decodeShots(shots); });
    const QList<QImage> frames = co_await decoding;
    if (!self || !goesOn(*this, flow, BoothScreen::processing, token)) {
        co_return;
    }
    auto built = buildAnimation(frames, kGIFFrameDelay);
    co_await built;
}

} // namespace Snapwell
