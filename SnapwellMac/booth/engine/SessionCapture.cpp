/*
 * Runs a guest's shots from countdown to review as a chain of coroutines. beginCountdown replaces
 * the flow and starts runCountdown, which ticks, waits for queued file writes, flashes, and hands
 * the same flow to recordBoomerang or captureCurrentShot. The latter may call beginCountdown
 * again, so a GIF or a series runs on by itself to its last shot. CaptureState carries the shot
 * index, the files and the small copies from one round to the next. A step that resumes checks
 * that the engine still exists before it touches any member, then asks goesOn whether its result
 * is still wanted.
 */
#include "booth/engine/SessionCapture.h"

#include "imaging/ImageWorkers.h"

#include "booth/engine/EngineLog.h"
#include "booth/engine/SessionFiles.h"
#include "camera/CameraManager.h"
#include "imaging/BackdropReplacer.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/SkinSmoother.h"
#include "storage/SessionStore.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent>

#include <algorithm>

namespace Snapwell {

namespace {

// Shots 2 to 4 of a GIF follow quickly so that the frames read as one moment.
constexpr qint64 kGIFShotCountdown = 1;
// About one and a half seconds of preview at 15 frames a second.
constexpr int kBoomerangFrames = 22;
// Integer division makes this 66 ms, so the pauses of a full burst add up to 22 × 66 = 1452 ms.
constexpr std::chrono::milliseconds kBoomerangInterval{1000 / 15};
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

} // namespace

// The hook runs on an image worker, so it captures nothing from the engine. An empty result means
// "keep the picture as it is": smoothing is off, no reduced copy could be made, or no face was
// found.
SessionCapture::SkinSmootherHook SessionCapture::defaultSkinSmoother() {
    return [](const QImage& image, Omberly::SkinSmoothing level) -> std::optional<QImage> {
        if (level == Omberly::SkinSmoothing::off) {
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
        // The faces were found on the raster, so the raster goes along with them while the
        // smoothing works on the full image.
        return SkinSmoother::smooth(image, level, faces, *raster);
    };
}

// An empty hook falls back to the booth's own smoothing, so captureCurrentShot can call
// m_skinSmoother without testing it.
SessionCapture::SessionCapture(SessionHost& engine, CaptureState& state, SkinSmootherHook skinSmoother)
    : m_engine(engine), m_state(state),
      m_skinSmoother(skinSmoother ? std::move(skinSmoother) : defaultSkinSmoother()) {}

// The token is the one the caller read before its first wait. Comparing it catches a session that
// was replaced by another which happens to be on the same screen.
bool SessionCapture::goesOn(const std::shared_ptr<Flow>& flow, BoothScreen screen, qint64 token) const {
    return !Flow::isCancelled(flow) && m_engine.booth().screen == screen &&
           m_engine.setup().sessionToken == token;
}

// Sends no change notice of its own, since beginCountdown sends one after the cleared state is in
// place.
void SessionCapture::startSession() {
    m_state.shotIndex = 0;
    m_state.seriesShots.clear();
    m_state.capturedURLs.clear();
    beginCountdown(std::nullopt);
}

void SessionCapture::stop() {
    m_state.countdownValue.reset();
    m_state.flash = false;
    m_state.recording = false;
}

void SessionCapture::show(const QImage& picture) {
    m_state.lastShotImage = picture;
    m_engine.markChanged();
}

// The index moves before the countdown starts because captureCurrentShot takes the file name from
// it: after capture-0.jpg the next shot becomes capture-1.jpg.
void SessionCapture::nextShot() {
    ++m_state.shotIndex;
    m_engine.markChanged();
    beginCountdown(std::nullopt);
}

void SessionCapture::retake() {
    const SessionSetup& setup = m_engine.setup();
    // In these cases shotIndex stays, so the new photo is moved onto the same capture file. With
    // three photos reviewed as a whole, the code below goes back to index 0 instead.
    if (setup.selectedMode != CaptureMode::photo || setup.sessionRetakeEach || m_engine.shotsRequired() < 2) {
        beginCountdown(std::nullopt);
        return;
    }
    // A series reviewed as a whole starts over from its first shot.
    m_state.shotIndex = 0;
    m_state.capturedURLs.clear();
    m_state.seriesShots.clear();
    m_engine.markChanged();
    beginCountdown(std::nullopt);
}

void SessionCapture::beginCountdown(std::optional<qint64> seconds) {
    // Cancelling the running flow comes first: a countdown or capture still waiting then fails
    // goesOn and cannot change the state set below.
    const std::shared_ptr<Flow> flow = m_engine.replaceFlow(true);
    m_engine.setScreen(BoothScreen::countdown);
    // The caller's length wins over the session's, and the session's over the live settings: a
    // GIF's follow-up shot passes 1 and gets one tick even if the session counts down from 5.
    const qint64 length = seconds                             ? *seconds
                          : m_engine.setup().sessionCountdown ? *m_engine.setup().sessionCountdown
                                                              : m_engine.liveSettings().countdown;
    // 0 or less: no ticks, and 0 is what shows during the flash.
    m_state.countdownValue = std::max<qint64>(length, 0);
    m_state.flash = false;
    m_engine.markChanged();
    runCountdown(flow);
}

QCoro::Task<> SessionCapture::runCountdown(std::shared_ptr<Flow> flow) {
    // Becomes null when the engine is destroyed. It has to be tested before goesOn, which reads
    // m_engine.
    const QPointer<QObject> self(m_engine.lifetime());
    const qint64 token = m_engine.setup().sessionToken;
    // Held by the coroutine itself, so the clock stays alive during a sleep even if the engine
    // goes away.
    const std::shared_ptr<BoothClock> clock = m_engine.sharedClock();

    // A length of 3 sleeps three times and shows 3, 2, 1, then leaves 0 standing for the flash. A
    // length of 0 skips the loop.
    while (m_state.countdownValue && *m_state.countdownValue >= 1) {
        auto step = clock->sleep(m_state.tick);
        co_await step;
        if (!self || !goesOn(flow, BoothScreen::countdown, token)) {
            co_return;
        }
        m_state.countdownValue = *m_state.countdownValue - 1;
        m_engine.markChanged();
    }

    // The previous shot's rewrites are on disk before the next shot is taken.
    auto drained = m_engine.drainFileWork();
    co_await drained;
    if (!self || !goesOn(flow, BoothScreen::countdown, token)) {
        co_return;
    }

    m_state.flash = true;
    m_engine.markChanged();
    auto flashing = clock->sleep(m_state.flashDuration);
    co_await flashing;
    if (!self) {
        co_return;
    }
    // Cleared before the goesOn test, unlike the other steps, so that an abandoned flow does not
    // leave the flash showing.
    m_state.flash = false;
    m_engine.markChanged();
    if (!goesOn(flow, BoothScreen::countdown, token)) {
        co_return;
    }
    // From here no number is shown, though the screen stays on countdown until the shot or burst
    // is done; the goesOn calls in both branches rely on that.
    m_state.countdownValue.reset();

    if (m_engine.setup().selectedMode == CaptureMode::boomerang) {
        auto recorded = recordBoomerang(flow);
        co_await recorded;
    } else {
        auto captured = captureCurrentShot(flow);
        co_await captured;
    }
}

QCoro::Task<> SessionCapture::recordBoomerang(std::shared_ptr<Flow> flow) {
    const QPointer<QObject> self(m_engine.lifetime());
    const qint64 token = m_engine.setup().sessionToken;
    const std::shared_ptr<BoothClock> clock = m_engine.sharedClock();

    m_state.recording = true;
    m_engine.markChanged();
    QList<QImage> frames;
    for (int i = 0; i < kBoomerangFrames; ++i) {
        // A tick without a preview adds nothing, so a burst may hold fewer than 22 frames. It is
        // accepted from 2 upwards.
        if (const std::optional<QImage>& preview = m_engine.camera().previewImage()) {
            // Cropped later in the animation job, not between preview frames.
            frames.append(*preview);
        }
        auto pause = clock->sleep(kBoomerangInterval);
        co_await pause;
        if (!self) {
            co_return;
        }
        if (!goesOn(flow, BoothScreen::countdown, token)) {
            // The flag is taken back here because leaving early skips the reset after the loop.
            m_state.recording = false;
            m_engine.markChanged();
            co_return;
        }
    }
    m_state.recording = false;
    m_engine.markChanged();

    if (frames.size() < kMinBoomerangFrames) {
        m_engine.fail(kNoBoomerangPreview, false);
        co_return;
    }
    m_engine.burstRecorded(std::move(frames));
}

QCoro::Task<> SessionCapture::captureCurrentShot(std::shared_ptr<Flow> flow) {
    const QPointer<QObject> self(m_engine.lifetime());
    const SessionSetup& setup = m_engine.setup();
    // Token, mode and index are copied before the first wait, so the whole capture works with the
    // values it started with. `setup` is a reference and shows later changes.
    const qint64 token = setup.sessionToken;
    const CaptureMode mode = setup.selectedMode;
    const qint64 index = m_state.shotIndex;
    const QString shotFile = SessionFiles::shotFile(m_engine.session().tmpDir(), index);
    // Photos take the shape of the layout's picture; the other modes, and a photo without a
    // template, are square.
    const double aspectRatio =
        (mode == CaptureMode::photo && setup.sessionTemplate) ? setup.sessionTemplate->aspectRatio() : 1.0;
    // The unique name keeps a capture that finishes late from writing over the file of a newer
    // one. The photo reaches the session folder only after the checks below.
    const QString temporary = QDir::tempPath() + QStringLiteral("/lumabo-shot-") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg");

    auto capture = m_engine.camera().capture(aspectRatio, temporary);
    CaptureResult taken = co_await capture;
    std::optional<QImage>& shot = taken.image;
    // The abandoned photo's file is deleted even when the engine is gone, which is possible
    // because the path is a local value.
    if (!self || !goesOn(flow, BoothScreen::countdown, token)) {
        QFile::remove(temporary);
        co_return;
    }

    // The camera's own reason comes first; without one, cameraReady decides between a failed
    // capture and a disconnected camera.
    const auto failShot = [this, &taken] {
        const std::optional<QString>& reason = taken.error;
        m_engine.fail(reason                         ? *reason
                      : m_engine.booth().cameraReady ? kCaptureFailed
                                                     : kCameraDisconnected,
                      false);
    };

    // A shot counts only when its file was written: a path recorded without a file would break the
    // collage, and a retake without one would leave the previous photo in place under the new review.
    if (!shot || !QFileInfo::exists(temporary)) {
        QFile::remove(temporary);
        failShot();
        co_return;
    }
    // The original photo is in the session folder before any processing, so if the backdrop or
    // smoothing yields nothing, the file is already complete.
    if (const std::optional<QString> error = SessionFiles::moveReplacing(temporary, shotFile)) {
        qCWarning(lcEngine).noquote()
            << QStringLiteral("AppState: can't move the shot into the session: ") + *error;
        QFile::remove(temporary);
        failShot();
        co_return;
    }

    // The only copy from here on, so that it can be let go on a worker.
    QImage image = std::move(*shot);
    shot.reset();
    // The job holds its own copies of picture and path, as it may run after this coroutine has
    // ended. Jobs run in order: with backdrop and smoothing both on, the file is written twice and
    // the smoothed picture, which includes the backdrop, stays.
    const auto rewrite = [this, &shotFile](const QImage& processed) {
        m_engine.enqueueFileWork(
            [processed, shotFile] { ImageIOUtil::writeJPEG(processed, shotFile, kJPEGQuality); });
    };
    if (mode == CaptureMode::photo && m_engine.setup().sessionBackdrop) {
        const QImage backdrop = *m_engine.setup().sessionBackdrop;
        auto replacing = QtConcurrent::run(
            &imageWorkers(), [image, backdrop] { return BackdropReplacer::replace(image, backdrop); });
        const std::optional<QImage> replaced = co_await replacing;
        if (!self || !goesOn(flow, BoothScreen::countdown, token)) {
            co_return;
        }
        if (replaced) {
            rewrite(*replaced);
            // The new picture takes the place of the old one, whose memory is then released away
            // from the GUI thread. Smoothing and the review continue with the replaced picture.
            releaseOnWorker(std::exchange(image, *replaced));
        }
    }
    if (mode == CaptureMode::photo && m_engine.setup().sessionSkinSmoothing != Omberly::SkinSmoothing::off) {
        // A copy of the hook, so the worker does not reach into this object, which may be gone
        // before the job ends.
        const SkinSmootherHook smoother = m_skinSmoother;
        const Omberly::SkinSmoothing level = m_engine.setup().sessionSkinSmoothing;
        auto smoothing =
            QtConcurrent::run(&imageWorkers(), [smoother, image, level] { return smoother(image, level); });
        const std::optional<QImage> smoothed = co_await smoothing;
        if (!self || !goesOn(flow, BoothScreen::countdown, token)) {
            co_return;
        }
        if (smoothed) {
            rewrite(*smoothed);
            releaseOnWorker(std::exchange(image, *smoothed));
        }
    }

    if (mode != CaptureMode::photo) {
        releaseOnWorker(std::move(image));
        m_state.capturedURLs.append(shotFile);
        // With four shots required, indexes 0 to 2 start another countdown and index 3 hands over
        // to the engine.
        if (index + 1 < m_engine.shotsRequired()) {
            m_state.shotIndex = index + 1;
            m_engine.markChanged();
            // This cancels the flow the coroutine itself is running in, so nothing may follow but
            // the return.
            beginCountdown(kGIFShotCountdown);
            co_return;
        }
        m_engine.shotsTaken();
        co_return;
    }

    // A series keeps a small copy of each shot and shows their contact sheet after the last one. Both
    // are made on workers, and the session changes only once they are back.
    const bool series = !m_engine.setup().sessionRetakeEach && m_engine.shotsRequired() >= 2;
    const bool lastOfSeries = series && index + 1 >= m_engine.shotsRequired();
    QImage small;
    std::optional<QImage> sheet;
    if (series) {
        auto reducing = QtConcurrent::run(&imageWorkers(),
                                          [image] { return ImageIOUtil::downscaled(image, kSeriesMaxSide); });
        small = co_await reducing;
        if (!self || !goesOn(flow, BoothScreen::countdown, token)) {
            co_return;
        }
    }
    if (lastOfSeries) {
        // A local list: the new small copy joins the session's own list further down, so a flow
        // abandoned during composing leaves no extra entry.
        QList<QImage> shots = m_state.seriesShots;
        shots.append(small);
        auto composing = QtConcurrent::run(&imageWorkers(), [shots] {
            return ImageIOUtil::contactSheet(shots, kSheetCellWidth, kSheetGap);
        });
        sheet = co_await composing;
        if (!self || !goesOn(flow, BoothScreen::countdown, token)) {
            co_return;
        }
    }

    // A retaken shot replaces its entry: with two files recorded and index 1, entry 1 is
    // overwritten. A new shot has an index equal to the size and is appended, which keeps the list
    // in shot order.
    if (index < m_state.capturedURLs.size()) {
        m_state.capturedURLs[index] = shotFile;
    } else {
        m_state.capturedURLs.append(shotFile);
    }
    if (!series) {
        // A retake's earlier shot goes on a worker too.
        releaseOnWorker(std::exchange(m_state.lastShotImage, image).value_or(QImage()));
    } else {
        m_state.seriesShots.append(small);
        if (!lastOfSeries) {
            releaseOnWorker(std::move(image));
            m_state.shotIndex = index + 1;
            m_engine.markChanged();
            beginCountdown(std::nullopt);
            co_return;
        }
        // Without a contact sheet the review falls back to the last photo at full size.
        if (sheet) {
            m_state.lastShotImage = std::move(*sheet);
            releaseOnWorker(std::move(image));
        } else {
            m_state.lastShotImage = image;
        }
    }
    // The picture and its revision are set before the screen changes, so the review opens on the
    // new shot.
    ++m_state.reviewRevision;
    m_engine.markChanged();
    m_engine.setScreen(BoothScreen::review);
}

} // namespace Snapwell
