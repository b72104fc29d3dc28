/*
 * Takes stills from whichever USB body the camera choice selects, or from the video camera when
 * the choice lets it, and decides which of them feeds the preview. Browser events, video signals
 * and setting changes funnel into refresh, which connects bodies, picks the active one, then
 * publishes the name and status. A capture takes one route: the video camera's own still, or a
 * single shot object that goes from shutter to file event to download and closes through one
 * common exit. Completions from the device layer hop to the GUI thread and recheck that their shot
 * is still current before touching it.
 */
#include "camera/TetheredCameraSource.h"

#include "Platform/GuiThreadHop.h"
#include "camera/CameraLog.h"
#include "camera/CameraSelection.h"
#include "camera/TetherGuidance.h"
#include "camera/TetheredImage.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/ImageWorkers.h"

#include <QCoroFuture>
#include <QDebug>
#include <QFuture>
#include <QImageReader>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace Snapwell {

namespace {

// Stills are handed on as JPEG at this quality, as every camera source does.
constexpr double kJPEGQuality = 0.9;

// Used for a body that vanishes mid-shot, for a shot that finds no active body, and as the last
// resort when no route to a still exists.
QString disconnectedSentence() {
    return QStringLiteral("The camera was disconnected.");
}

// Shared by the refused capture and the status note, so the operator reads the same words in both
// places.
QString fileTransferOnlySentence() {
    return QStringLiteral(
        "This camera is connected for file transfer only. Switch it to PC remote / tethering mode.");
}

// Ends a shot that was given up on purpose, either because the source stopped or because the
// capture was cancelled.
QString cancelledSentence() {
    return QStringLiteral("The photo was cancelled.");
}

// Without noquote, Qt would wrap the QString in quotation marks and escape special characters in
// it.
void log(const QString& line) {
    qCInfo(lcCamera).noquote() << line;
}

// Whether the file just written reads back as a picture of the size written.
bool holdsPicture(const QString& path, const QSize& size) {
    // The reader looks at the format and the dimensions without keeping a decoded picture, so a
    // missing, empty or wrongly sized file is caught cheaply.
    QImageReader reader(path);
    return reader.canRead() && reader.size() == size;
}

// Relies on the declaration order of the enum: jpeg is 0, heif 1, raw 2 and other 3, and the
// lowest rank wins. Reordering the enum changes which file of a shot gets downloaded.
int kindRank(TetheredFileKind kind) {
    return static_cast<int>(kind);
}

} // namespace

// The object must be owned by a shared_ptr, because its other methods call shared_from_this and
// weak_from_this. Neither works yet inside a constructor, so these connections capture this and
// pass it as context, which makes Qt drop them when the source is destroyed.
TetheredCameraSource::TetheredCameraSource(std::shared_ptr<TetheredBrowser> browser,
                                           std::shared_ptr<VideoCameraSource> video,
                                           CameraPreferences preferences, VideoDeviceList videoDevices,
                                           std::shared_ptr<TimerQueue> timers)
    : m_browser(std::move(browser)), m_video(std::move(video)), m_prefs(std::move(preferences)),
      m_videoDevices(std::move(videoDevices)), m_timers(std::move(timers)) {
    VideoCameraSource* const camera = m_video.get();
    connect(camera, &CameraSource::deviceChanged, this, [this](const std::optional<QString>& name) {
        // The name is stored before the refresh because refresh reads it for the placeholder, the
        // reported name and the status.
        m_videoName = name;
        refresh(false);
    });
    connect(camera, &VideoCameraSource::devicesChanged, this, [this] { refresh(false); });
    connect(camera, &CameraSource::previewFrame, this, [this](const QImage& frame) {
        // While the body's own live view runs, it has the preview.
        if (!m_liveViewRunning) {
            emit previewFrame(frame);
        }
    });
    connect(camera, &CameraSource::startFinished, this, [this](bool ready) {
        // The video camera's answer counts as settled even when it failed: a tethered body can
        // still make the source ready. The refresh comes first so that the ready report sees the
        // current active body.
        m_videoStarted = true;
        m_videoName = ready ? m_video->deviceName() : std::nullopt;
        refresh(false);
        reportReadyIfSettled();
    });
}

TetheredCameraSource::~TetheredCameraSource() = default;

// --- CameraSource ------------------------------------------------------------------------------

void TetheredCameraSource::start() {
    // Each start asks for one new ready report, even when the source is already running. The
    // browser is started only on the first call, so a repeated start restarts just the video
    // camera.
    m_readyPending = true;
    if (!m_started) {
        m_started = true;
        // The browser keeps this handler, so it holds the source weakly; a strong pointer would
        // make the two keep each other alive.
        const std::weak_ptr<TetheredCameraSource> weak = weak_from_this();
        m_browser->start([weak](const TetheredEvent& event) {
            if (const auto self = weak.lock()) {
                self->handle(event);
            }
        });
    }
    m_video->start();
    refresh(false);
}

void TetheredCameraSource::stop() {
    m_placeholderTimer.reset();
    // Has to come before m_active is cleared, since it stops the live view of the active body and
    // does nothing without one.
    stopActiveLiveView();
    m_liveViewRunning = false;
    m_video->stop();
    m_browser->stop();
    m_started = false;
    m_active.reset();
    // A stopped source reports nothing more: its ready report must not reach the engine after the
    // source that replaced it has started.
    m_readyDeadline.reset();
    m_readyPending = false;
    // Nor does a shot outlive it: the capture waiting for it returns at once.
    if (m_shot) {
        log(QStringLiteral("Tether: the shot in flight was abandoned (camera stopped)"));
        // By now m_active is empty, so the live view restart at the close of end finds no body and
        // does nothing.
        end(m_shot, ShotError{cancelledSentence()});
    }
}

QCoro::Task<CaptureResult> TetheredCameraSource::capture(double aspectRatio, std::optional<QString> to) {
    const auto self = shared_from_this(); // a capture keeps the source alive until it returns
    // The route is fixed once here. If the body goes away between this line and the shot,
    // beginShot checks again and reports the disconnection.
    const Route way = route();
    if (const auto* unavailable = std::get_if<Unavailable>(&way)) {
        m_lastCaptureError = unavailable->sentence;
        co_return CaptureResult{std::nullopt, unavailable->sentence};
    }
    // Awaited as named values: temporaries inside a co_await expression are not safe with GCC 12.
    auto still = std::holds_alternative<VideoStill>(way) ? captureVideoStill(aspectRatio, std::move(to))
                                                         : captureOnBody(aspectRatio, std::move(to));
    CaptureResult result = co_await still;
    // A success stores an empty error, which removes the last photo error from the diagnostics;
    // the next status that is built picks up the change.
    m_lastCaptureError = result.error;
    co_return result;
}

QCoro::Task<CaptureResult> TetheredCameraSource::captureVideoStill(double aspectRatio,
                                                                   std::optional<QString> to) {
    const auto self = shared_from_this();
    // The video camera's own waits are bounded, but a still must never hang the session: past the shot
    // time-out the video camera is told to give up.
    const std::shared_ptr<VideoCameraSource> video = m_video;
    // The callback owns the video camera through its own pointer, so it doesn't depend on this
    // source. The timer is armed before the capture begins, so the whole still falls under the
    // limit.
    auto deadline = m_timers->after(captureTimeout, [video] { video->cancelCapture(); });
    auto still = m_video->capture(aspectRatio, std::move(to));
    CaptureResult result = co_await still;
    // Dropped as soon as the still returns, so that a late deadline can't cancel the capture after
    // this one.
    deadline.reset();
    co_return result;
}

QCoro::Task<CaptureResult> TetheredCameraSource::captureOnBody(double aspectRatio,
                                                               std::optional<QString> to) {
    const auto self = shared_from_this();

    // The shot starts from the event loop, like every other step of it, and ends exactly once.
    struct Pending {
        QPromise<void> promise;
        std::optional<Outcome> outcome;
    };
    // Shared between the waiting coroutine and the finish callback, which may be copied and may
    // outlast either side.
    const auto pending = std::make_shared<Pending>();
    pending->promise.start();
    const auto finish = [pending](Outcome outcome) {
        // The first outcome wins and later calls are ignored. It is stored before the promise
        // finishes, because the waiting coroutine reads it as soon as it resumes.
        if (!pending->outcome) {
            pending->outcome = std::move(outcome);
            pending->promise.finish();
        }
    };
    const std::weak_ptr<TetheredCameraSource> weak = weak_from_this();
    Platform::postToGuiThread([weak, finish] {
        if (const auto source = weak.lock()) {
            source->beginShot(finish);
        } else {
            finish(ShotError{disconnectedSentence()});
        }
    });
    const QFuture<void> shotEnded = pending->promise.future();
    co_await shotEnded;

    const Outcome outcome = pending->outcome.value_or(Outcome{ShotError{disconnectedSentence()}});
    // The outcome is either an error or a download, so past this check the download can be taken
    // out directly.
    if (const auto* failure = std::get_if<ShotError>(&outcome)) {
        co_return CaptureResult{std::nullopt, failure->message};
    }
    const Downloaded downloaded = std::get<Downloaded>(outcome);

    // Decoding, cropping and writing run off the GUI thread.
    enum class Failure { none, unreadable, notSaved };
    struct Developed {
        std::optional<QImage> image;
        Failure failure = Failure::none;
        bool written = false;
    };
    // The worker gets copies of just the values it needs, so it touches neither the source nor the
    // shot while it runs on another thread.
    const QByteArray data = downloaded.data;
    const TetheredFileKind kind = downloaded.kind;
    const std::optional<int> orientation = downloaded.orientation;
    const auto develop = [data, kind, orientation, aspectRatio, to] {
        std::optional<QImage> image = TetheredImage::decodeWithImageIO(data, orientation);
        // The RAW decoder is a second try for files that may be RAW. A JPEG or HEIF that the first
        // decoder rejects is reported as unreadable straight away.
        if (!image && (kind == TetheredFileKind::raw || kind == TetheredFileKind::other)) {
            image = TetheredImage::decodeRAW(data);
        }
        if (!image) {
            return Developed{std::nullopt, Failure::unreadable, false};
        }
        const QImage crop = ImageIOUtil::centerCrop(*image, aspectRatio);
        // With no target path the cropped picture is returned in memory only and written stays
        // false, which later also keeps the files on the card.
        if (to) {
            // The photo only counts as taken once its file is there and reads back.
            if (!ImageIOUtil::writeJPEG(crop, *to, kJPEGQuality) || !holdsPicture(*to, crop.size())) {
                return Developed{std::nullopt, Failure::notSaved, false};
            }
            return Developed{crop, Failure::none, true};
        }
        return Developed{crop, Failure::none, false};
    };
    // Runs on the shared image worker pool; the coroutine waits without blocking the event loop,
    // so events and timers go on being handled meanwhile.
    const QFuture<Developed> developing = QtConcurrent::run(&imageWorkers(), develop);
    const Developed developed = co_await developing;

    switch (developed.failure) {
    case Failure::unreadable:
        co_return CaptureResult{
            std::nullopt,
            QStringLiteral("The camera's photo couldn't be read. Set image quality to include JPEG.")};
    case Failure::notSaved:
        log(QStringLiteral("Tether: couldn't save the photo to ") + to.value_or(QString()));
        co_return CaptureResult{std::nullopt, QStringLiteral("The photo couldn't be saved.")};
    case Failure::none:
        break;
    }
    // The card's copy is the only other one: it goes only once ours is safely on disk.
    if (developed.written && m_prefs.deleteAfterDownload()) {
        // The body is looked up afresh by its id, since it may have been unplugged while the photo
        // was being developed. If it is gone, the deletion is skipped and the capture still
        // succeeds. All files collected for the shot are passed, for example both halves of a RAW
        // and JPEG pair, not just the one downloaded.
        const auto devices = m_browser->devices();
        const auto body = std::find_if(devices.cbegin(), devices.cend(), [&](const auto& device) {
            return device->id() == downloaded.deviceID;
        });
        if (body != devices.cend()) {
            (*body)->deleteFiles(downloaded.files);
        }
    }
    co_return CaptureResult{developed.image, std::nullopt};
}

// Only pictures from the video camera can be mirrored. Frames from the body's live view and the
// placeholder card, whose text would become unreadable, are shown as they are; the placeholder
// timer exists exactly while that card is in use.
bool TetheredCameraSource::previewMirrored() const {
    if (m_liveViewRunning || m_placeholderTimer) {
        return false;
    }
    return m_video->previewMirrored();
}

// Names the camera that would take the next still, not the one that supplies the preview. The
// video camera's name is given only if the current choice lets it take stills.
std::optional<QString> TetheredCameraSource::deviceName() const {
    if (m_active) {
        return m_active->name();
    }
    return videoTakesStillsWithoutBody(m_prefs.choice()) ? m_videoName : std::nullopt;
}

bool TetheredCameraSource::accessDenied() const {
    // Once a body takes the stills, a refused video camera doesn't prevent photos, so it isn't
    // reported as denied access.
    return m_active ? false : m_video->accessDenied();
}

void TetheredCameraSource::cancelCapture() {
    m_video->cancelCapture();
    const std::weak_ptr<TetheredCameraSource> weak = weak_from_this();
    // The shot is ended from the event loop, where the rest of its steps run. It is looked up only
    // at that point, so if it has already finished nothing happens.
    Platform::postToGuiThread([weak] {
        const auto self = weak.lock();
        if (self && self->m_shot) {
            log(QStringLiteral("Tether: the shot in flight was abandoned (booth reset)"));
            self->end(self->m_shot, ShotError{cancelledSentence()});
        }
    });
}

// --- Reporting ---------------------------------------------------------------------------------

void TetheredCameraSource::reselect() {
    // Forcing makes refresh try live view again on an unchanged body and send the status even if
    // it equals the last one.
    refresh(true);
}

// --- Bodies and evaluation ---------------------------------------------------------------------

void TetheredCameraSource::handle(const TetheredEvent& event) {
    if (const auto* removed = std::get_if<TetheredEvent::Removed>(&event.value)) {
        // The waiting capture is released at once here; otherwise it would sit until the shot
        // timeout.
        if (m_shot && m_shot->deviceID == removed->id) {
            end(m_shot, ShotError{disconnectedSentence()});
        }
        if (m_active && m_active->id() == removed->id) {
            m_active.reset();
            m_liveViewRunning = false;
        }
        refresh(false);
    } else if (const auto* added = std::get_if<TetheredEvent::FilesAdded>(&event.value)) {
        // Files are taken only for a shot in flight on the same body, so a picture taken with the
        // camera's own button is ignored. Once the download has begun the list is frozen, which
        // keeps it equal to the set the choice was made from.
        if (!m_shot || m_shot->deviceID != added->deviceID || m_shot->downloading) {
            return;
        }
        for (const auto& file : added->files) {
            // Unknown kinds never enter the list. If an event brings nothing else, the list stays
            // empty and the shot goes on waiting.
            if (file && file->kind() != TetheredFileKind::other) {
                m_shot->files.append(file);
            }
        }
        pickFile(m_shot);
    } else {
        refresh(false);
    }
    // An event may have moved a body out of the connecting state, so the ready report is tried
    // again instead of waiting for the whole grace period.
    if (m_readyPending) {
        reportReadyIfSettled();
    }
}

// Brings everything in line with the current choice and the known bodies, and can be called as
// often as needed: names and statuses go out only on a change unless forced. Before start and
// after stop it does nothing, so stray signals can't connect a body.
void TetheredCameraSource::refresh(bool force) {
    if (!m_started) {
        return;
    }
    const CameraChoice choice = m_prefs.choice();
    const QList<std::shared_ptr<TetheredDevice>> devices = m_browser->devices();
    // A snapshot in the same order as devices, so index i means the same body in both. The
    // selection below works from these states even if connecting changes one meanwhile.
    QList<TetheredCameraInfo> infos;
    infos.reserve(devices.size());
    for (const auto& device : devices) {
        infos.append({device->id(), device->name(), device->state(), device->vendorID()});
    }

    const QSet<QString> wanted = CameraSelection::bodiesToConnect(choice, infos);
    for (qsizetype i = 0; i < devices.size(); ++i) {
        // Only an idle body is connected. A wanted body that is connecting, ready, failed or in
        // file transfer mode is left alone, so repeated refreshes don't restart it; an unwanted
        // one is disconnected unless it is idle already.
        const bool idle = infos[i].state.is<TetheredDeviceState::Idle>();
        if (wanted.contains(infos[i].id)) {
            if (idle) {
                devices[i]->connect();
            }
        } else if (!idle) {
            devices[i]->disconnect();
        }
    }

    const std::optional<TetheredCameraInfo> stills = CameraSelection::stillsBody(choice, infos);
    std::shared_ptr<TetheredDevice> next;
    if (stills) {
        for (const auto& device : devices) {
            if (device->id() == stills->id) {
                next = device;
                break;
            }
        }
    }
    // Compared by pointer, so a body that was plugged in again as a new object counts as a new one
    // even with the same id.
    if (next == m_active) {
        if (force) {
            startLiveViewIfWanted();
        }
    } else {
        // The old body's live view is stopped while m_active still points to it. The new body is
        // set before its live view starts, since both the start and the frame callbacks check
        // m_active, and it begins with a clean failure count.
        stopActiveLiveView();
        m_liveViewRunning = false;
        m_liveViewFailures = 0;
        m_active = next;
        startLiveViewIfWanted();
    }

    const QList<VideoDeviceInfo> videoDevices = m_videoDevices ? m_videoDevices() : QList<VideoDeviceInfo>{};
    // Stays empty when there is neither a body nor an explicit video choice, or when no preview
    // device suits the body; select is then called with no id.
    std::optional<QString> previewID;
    if (stills) {
        if (const auto device = CameraSelection::previewDevice(m_prefs.previewID(), *stills, videoDevices)) {
            previewID = device->id;
        }
    } else if (const auto* video = choice.as<CameraChoice::Video>()) {
        previewID = video->id;
    }
    m_video->select(previewID);

    updatePlaceholder();

    std::optional<QString> name;
    if (m_active) {
        name = m_active->name();
    } else if (videoTakesStillsWithoutBody(choice)) {
        name = m_videoName;
    }
    // The first report must go out even if there is no camera, and an empty name would otherwise
    // look unchanged.
    if (!m_reportedOnce || name != m_reportedName) {
        m_reportedName = name;
        m_reportedOnce = true;
        emit deviceChanged(name);
    }

    // Built last, because it reads the active body, the live view flag and the video name as the
    // steps above left them.
    CameraStatus status = makeStatus(choice, infos, videoDevices);
    if (force || !m_lastStatus || *m_lastStatus != status) {
        m_lastStatus = status;
        emit statusChanged(status);
    }
}

void TetheredCameraSource::reportReadyIfSettled() {
    if (!m_readyPending || !m_videoStarted) {
        return;
    }
    const auto devices = m_browser->devices();
    const bool connecting = std::any_of(devices.cbegin(), devices.cend(), [](const auto& device) {
        return device->state().template is<TetheredDeviceState::Connecting>();
    });
    // A ready body settles the matter even if others are still connecting. Otherwise a connecting
    // body earns a single grace period, and further calls don't extend it because the timer
    // already exists.
    if (!connecting || m_active) {
        finishReady(false);
    } else if (!m_readyDeadline) {
        const std::weak_ptr<TetheredCameraSource> weak = weak_from_this();
        m_readyDeadline = m_timers->after(connectGrace, [weak] {
            if (const auto self = weak.lock()) {
                self->m_readyDeadline.reset();
                self->finishReady(true);
            }
        });
    }
}

void TetheredCameraSource::finishReady(bool force) {
    Q_UNUSED(force); // the outcome is the same whether the grace ran out or not
    if (!m_readyPending) {
        return;
    }
    // Cleared before the signal, so a slot that calls back into the source can't cause a second
    // report for the same start.
    m_readyPending = false;
    m_readyDeadline.reset();
    emit startFinished(m_active != nullptr ||
                       (videoTakesStillsWithoutBody(m_prefs.choice()) && m_videoName.has_value()));
}

void TetheredCameraSource::updatePlaceholder() {
    // The card is needed only when a body is active and nothing else can fill the preview. As soon
    // as the video camera or live view can, the timer is dropped.
    if (!m_active || m_videoName || m_liveViewRunning) {
        m_placeholderTimer.reset();
        return;
    }
    if (m_placeholderTimer) {
        return;
    }
    const std::optional<QImage> card = TetheredImage::placeholder(m_active->name());
    if (card) {
        // Shown at once, then repeated by the timer, so the preview keeps receiving frames
        // although the picture never changes.
        emit previewFrame(*card);
    }
    const std::weak_ptr<TetheredCameraSource> weak = weak_from_this();
    m_placeholderTimer = m_timers->every(placeholderInterval, [weak, card] {
        const auto self = weak.lock();
        if (self && card) {
            emit self->previewFrame(*card);
        }
    });
}

void TetheredCameraSource::startLiveViewIfWanted() {
    if (!m_prefs.vendorLiveView()) {
        // Switching the setting off also forgives earlier failures, so switching it on again gives
        // live view a fresh set of tries.
        m_liveViewFailures = 0;
        return;
    }
    // Live view stays off while a shot is in flight; end starts it again. Three stops in a row
    // without a frame between them end the retries: counts 1 and 2 still allow a start, 3 doesn't.
    if (!m_active || m_shot || m_liveViewFailures > 2) {
        return;
    }
    const std::shared_ptr<TetheredLiveView> liveView = m_active->liveView();
    if (!liveView || liveView->isRunning()) {
        return;
    }
    const std::weak_ptr<TetheredCameraSource> weak = weak_from_this();
    const std::weak_ptr<TetheredDevice> body = m_active;
    liveView->start(
        [weak, body](const QImage& frame) {
            const auto self = weak.lock();
            // The test for an empty m_active matters on its own: a destroyed body locks to null,
            // and null would compare equal to an empty m_active.
            if (!self || !self->m_active || self->m_active != body.lock()) {
                return; // a frame from a body that is no longer active
            }
            self->m_liveViewFailures = 0;
            // Live view takes over the preview with its first frame, not when it is asked to
            // start, so the video picture or the card stays up until then.
            if (!self->m_liveViewRunning) {
                self->m_liveViewRunning = true;
                self->m_liveViewNote.reset();
                self->updatePlaceholder();
                self->refresh(false);
            }
            emit self->previewFrame(frame);
        },
        [weak, body](const QString& reason) {
            const auto self = weak.lock();
            if (!self || !self->m_active || self->m_active != body.lock()) {
                return;
            }
            self->m_liveViewRunning = false;
            self->m_liveViewNote = reason;
            ++self->m_liveViewFailures;
            // The forced refresh is what retries live view on the same body. The failure is
            // counted beforehand, so the limit is already in force for that retry.
            self->refresh(true);
        });
}

void TetheredCameraSource::stopActiveLiveView() {
    if (!m_active) {
        return;
    }
    if (const auto liveView = m_active->liveView(); liveView && liveView->isRunning()) {
        // Nothing here waits for live view to end, hence the empty completion; a shot, which must
        // wait, stops it itself.
        liveView->stop([] {});
    }
}

bool TetheredCameraSource::videoTakesStillsWithoutBody(const CameraChoice& choice) const {
    return CameraSelection::videoTakesStills(choice, std::nullopt);
}

// --- The shot ----------------------------------------------------------------------------------

TetheredCameraSource::Route TetheredCameraSource::route() const {
    // An active body takes the still before any video camera is considered. The later branches
    // only choose the most helpful sentence: the named body first, then a body in file transfer
    // mode, then the general one.
    if (m_active) {
        return ShutterOnBody{};
    }
    const CameraChoice choice = m_prefs.choice();
    if (videoTakesStillsWithoutBody(choice) && m_videoName) {
        return VideoStill{};
    }
    if (const auto* tethered = choice.as<CameraChoice::Tethered>()) {
        return Unavailable{QStringLiteral("“") + tethered->name +
                           QStringLiteral("” isn't connected or isn't ready.")};
    }
    const auto devices = m_browser->devices();
    for (const auto& device : devices) {
        if (device->state().is<TetheredDeviceState::FileTransferOnly>()) {
            return Unavailable{fileTransferOnlySentence()};
        }
    }
    return Unavailable{disconnectedSentence()};
}

// Every path leads to finish: the two refusals call it directly, and an accepted shot hands it
// over to end. A second shot is refused without disturbing the first.
void TetheredCameraSource::beginShot(std::function<void(Outcome)> finish) {
    if (!m_active) {
        finish(ShotError{disconnectedSentence()});
        return;
    }
    if (m_shot) {
        finish(ShotError{QStringLiteral("The camera is still taking the last photo.")});
        return;
    }
    const auto shot = std::make_shared<Shot>();
    shot->token = QUuid::createUuid();
    shot->deviceID = m_active->id();
    shot->deviceName = m_active->name();
    shot->finish = std::move(finish);
    m_shot = shot;

    const std::weak_ptr<TetheredCameraSource> weak = weak_from_this();
    const std::weak_ptr<Shot> weakShot = shot;
    // Armed before the shutter is released, so the limit also covers the time live view needs to
    // stop. The callback holds the shot weakly, because the shot itself owns this timer.
    shot->timeout = m_timers->after(captureTimeout, [weak, weakShot] {
        const auto self = weak.lock();
        const auto inFlight = weakShot.lock();
        if (!self || !inFlight || self->m_shot != inFlight) {
            return;
        }
        log(QStringLiteral("Tether: no photo from ") + inFlight->deviceName + QStringLiteral(" within ") +
            QString::number(qint64(self->captureTimeout)) + QStringLiteral(" s"));
        self->end(inFlight, ShotError{QStringLiteral(
                                "The camera didn't send a photo. Check it can focus, its card isn't full, "
                                "and it's in PC-remote mode.")});
    });

    const std::shared_ptr<TetheredDevice> body = m_active;
    const auto fire = [weak, weakShot, body] {
        const auto self = weak.lock();
        const auto inFlight = weakShot.lock();
        // Live view may take a while to stop, and the shot may have been cancelled or timed out by
        // then. Without this check the camera would fire for a shot nobody is waiting for.
        if (!self || !inFlight || self->m_shot != inFlight) {
            return;
        }
        body->takePicture([weak, weakShot](std::optional<QString> sentence) {
            if (!sentence) {
                return; // the files arrive as an event
            }
            // The refusal may come on another thread, so it is passed to the GUI thread, where the
            // shot is checked again before it is ended.
            Platform::postToGuiThread([weak, weakShot, message = *sentence] {
                const auto source = weak.lock();
                const auto current = weakShot.lock();
                if (source && current && source->m_shot == current) {
                    source->end(current, ShotError{message});
                }
            });
        });
    };
    const std::shared_ptr<TetheredLiveView> liveView = body->liveView();
    if (liveView && liveView->isRunning()) {
        m_liveViewRunning = false;
        // The shutter is released only after live view reports that it has stopped, and from the
        // event loop rather than from inside that completion.
        liveView->stop([fire] { Platform::postToGuiThread(fire); });
    } else {
        fire();
    }
}

// A JPEG is downloaded at once. Without one, the first file starts a grace period: if a RAW
// arrives and its JPEG follows in a later event within that time, the timer is dropped and the
// JPEG is taken. If only a RAW and a HEIF have come when it ends, their ranks 2 and 1 make the
// HEIF the choice.
void TetheredCameraSource::pickFile(const std::shared_ptr<Shot>& shot) {
    if (shot->downloading || shot->files.isEmpty()) {
        return;
    }
    const auto jpeg = std::find_if(shot->files.cbegin(), shot->files.cend(),
                                   [](const auto& file) { return file->kind() == TetheredFileKind::jpeg; });
    if (jpeg != shot->files.cend()) {
        shot->graceTimer.reset();
        download(*jpeg, shot);
        return;
    }
    // Later files don't restart the wait, so the grace period counts from the first file that came
    // without a JPEG.
    if (shot->graceTimer) {
        return;
    }
    const std::weak_ptr<TetheredCameraSource> weak = weak_from_this();
    const std::weak_ptr<Shot> weakShot = shot;
    shot->graceTimer = m_timers->after(rawPartnerGrace, [weak, weakShot] {
        const auto self = weak.lock();
        const auto inFlight = weakShot.lock();
        if (!self || !inFlight || self->m_shot != inFlight || inFlight->downloading ||
            inFlight->files.isEmpty()) {
            return;
        }
        // The most preferred kind; among equals, the first to arrive.
        const auto best = std::min_element(
            inFlight->files.cbegin(), inFlight->files.cend(),
            [](const auto& a, const auto& b) { return kindRank(a->kind()) < kindRank(b->kind()); });
        self->download(*best, inFlight);
    });
}

void TetheredCameraSource::download(const std::shared_ptr<TetheredFile>& file,
                                    const std::shared_ptr<Shot>& shot) {
    // Set before the read starts, so that neither another file event nor the grace timer can begin
    // a second download.
    shot->downloading = true;
    log(QStringLiteral("Tether: downloading ") + file->name());
    const std::weak_ptr<TetheredCameraSource> weak = weak_from_this();
    const std::weak_ptr<Shot> weakShot = shot;
    // The completion holds no reference to the file: a file that keeps its completion must not keep
    // itself alive through it.
    file->read([weak, weakShot, kind = file->kind(), orientation = file->orientation()](
                   std::optional<QByteArray> bytes, std::optional<QString> error) {
        Platform::postToGuiThread([weak, weakShot, kind, orientation, bytes = std::move(bytes),
                                   error = std::move(error)] {
            const auto self = weak.lock();
            const auto inFlight = weakShot.lock();
            if (!self || !inFlight || self->m_shot != inFlight) {
                return;
            }
            // An empty result counts as a failed download even when no error text comes with it.
            if (bytes && !bytes->isEmpty()) {
                self->end(inFlight,
                          Downloaded{*bytes, kind, orientation, inFlight->files, inFlight->deviceID});
            } else {
                // With the error text "busy" the sentence ends in "camera (busy)."; without any it
                // simply ends after "camera".
                self->end(inFlight, ShotError{QStringLiteral("Couldn't download the photo from the camera") +
                                              (error ? QStringLiteral(" (") + *error + QStringLiteral(").")
                                                     : QStringLiteral("."))});
            }
        });
    });
}

// The single exit for an accepted shot, whether it succeeded, failed, timed out or was cancelled.
// Whoever comes second finds that the shot is no longer current and changes nothing.
void TetheredCameraSource::end(const std::shared_ptr<Shot>& shot, Outcome outcome) {
    if (!shot || m_shot != shot) {
        return;
    }
    // Callers pass m_shot itself by reference, so the reset below empties the shot parameter too.
    // From here on only this copy may be used.
    const std::shared_ptr<Shot> ended = m_shot; // keeps the shot alive while its callback runs
    m_shot.reset();
    ended->graceTimer.reset();
    ended->timeout.reset();
    // Taken out of the shot so that it can run only once, and called after m_shot is cleared, so
    // the source already accepts a new shot.
    const auto finish = std::move(ended->finish);
    ended->finish = nullptr;
    if (finish) {
        finish(std::move(outcome));
    }
    // Must follow the clearing of m_shot, since live view refuses to start during a shot.
    startLiveViewIfWanted();
}

// --- Status ------------------------------------------------------------------------------------

CameraStatus TetheredCameraSource::makeStatus(const CameraChoice& choice,
                                              const QList<TetheredCameraInfo>& infos,
                                              const QList<VideoDeviceInfo>& devices) const {
    CameraStatus status;
    if (m_active) {
        const QString name = m_active->name();
        status.stills = name + QStringLiteral(" · tethered (generic)");
        if (m_liveViewRunning) {
            status.preview = name + QStringLiteral(" · live view over USB");
        } else if (m_videoName) {
            status.preview = m_videoName;
        } else {
            status.preview = QStringLiteral("No video device — showing a “camera ready” screen");
        }
    } else if (videoTakesStillsWithoutBody(choice)) {
        status.stills = m_videoName;
    }

    // Returns a pointer into infos, or null if nothing matches; it is used only within this
    // method, while the list is alive.
    const auto first = [&](auto isWanted) -> const TetheredCameraInfo* {
        const auto found = std::find_if(infos.cbegin(), infos.cend(), isWanted);
        return found == infos.cend() ? nullptr : &*found;
    };
    const auto* tethered = choice.as<CameraChoice::Tethered>();
    // There is room for one note, so the order sets the priority: a chosen body that is missing,
    // then file transfer mode, a failure, a connection in progress, and last a stopped live view.
    // With one body failed and another connecting, the operator sees the failure.
    if (tethered && !first([&](const TetheredCameraInfo& info) { return info.id == tethered->id; })) {
        status.note = QStringLiteral("“") + tethered->name +
                      QStringLiteral("” isn't connected. Plug it in and switch it on.");
    } else if (const auto* transfer = first([](const TetheredCameraInfo& info) {
                   return info.state.is<TetheredDeviceState::FileTransferOnly>();
               })) {
        QString note = fileTransferOnlySentence();
        if (const auto hint = TetherGuidance::brandHint(transfer->vendorID, transfer->name)) {
            note += QLatin1Char(' ') + *hint;
        }
        status.note = note;
    } else if (const auto* failed = first([](const TetheredCameraInfo& info) {
                   return info.state.is<TetheredDeviceState::Failed>();
               })) {
        status.note = std::get<TetheredDeviceState::Failed>(failed->state.value).sentence;
    } else if (const auto* connecting = first([](const TetheredCameraInfo& info) {
                   return info.state.is<TetheredDeviceState::Connecting>();
               })) {
        // The live view note is kept after a stop until a frame arrives again, so it reappears
        // once no more urgent note hides it.
        status.note = QStringLiteral("Connecting to ") + connecting->name + QStringLiteral("…");
    } else if (m_liveViewNote && m_active) {
        status.note = QStringLiteral("Camera live view stopped (") + *m_liveViewNote +
                      QStringLiteral("); previewing from the video device.");
    }

    status.tethered = infos;
    status.videoDevices = devices;
    status.usingCanonSDK = false;
    status.diagnostics = diagnostics(choice, *m_browser, devices, *m_video, m_lastCaptureError);
    return status;
}

// Works only from its arguments, not from the source's members. The lines run from the setting
// through the USB layer and the video devices to the video camera, with the last photo error at
// the end if there is one.
QStringList TetheredCameraSource::diagnostics(const CameraChoice& choice, const TetheredBrowser& browser,
                                              const QList<VideoDeviceInfo>& devices,
                                              const VideoCameraSource& video,
                                              const std::optional<QString>& lastError) {
    QString label = QStringLiteral("Automatic");
    if (const auto* tethered = choice.as<CameraChoice::Tethered>()) {
        label = tethered->name + QStringLiteral(" (tether)");
    } else if (const auto* chosenVideo = choice.as<CameraChoice::Video>()) {
        label = chosenVideo->name + QStringLiteral(" (video)");
    }
    QStringList lines{QStringLiteral("Camera setting: ") + label};
    lines << browser.diagnostics();
    for (const VideoDeviceInfo& device : devices) {
        lines << QStringLiteral("Video camera · ") + device.diagnosticLine();
    }
    lines << video.diagnostics();
    if (lastError) {
        lines << QStringLiteral("Last photo error: ") + *lastError;
    }
    return lines;
}

} // namespace Snapwell
