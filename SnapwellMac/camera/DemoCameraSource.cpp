#include "camera/DemoCameraSource.h"

#include "camera/CameraLog.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/ImageWorkers.h"

#include "Platform/SerialQueue.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QFuture>
#include <QImageReader>
#include <QPainter>
#include <QPromise>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

namespace Snapwell {

namespace {
// The test picture's size, a common HD webcam frame.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The preview rate of the demo camera.
constexpr qint64 kFramesPerSecond = 15;
// t = tick / 60: at 15 frames a second the animation runs at a quarter of real time.
constexpr double kTicksPerAnimationUnit = 60.0;
// Demo photos are a handful of pictures; these bound the memory they take (about 0.5 GB at most).
constexpr qsizetype kMaxPhotos = 30;
constexpr int kMaxPhotoSide = 2560;
// Larger files are not photos anyone means to show here.
constexpr qint64 kMaxPhotoFileSize = 64 * 1024 * 1024;
// Stills are written at the quality every camera source uses.
constexpr double kDemoJPEGQuality = 0.9;
// Preview frames are drawn at the size they are shown at, up to a 4K screen's.
constexpr int kMaxPreviewWidth = 3840;
constexpr int kMaxPreviewHeight = 2160;
// The translucent disc of the test picture.
constexpr double kDiscSide = 240;

const QString kDeviceName = QStringLiteral("Demo camera");
const QString kPhotoNotSaved = QStringLiteral("The photo could not be saved.");
constexpr const char* kRequestVariable = "SNAPWELL_DEMO_CAMERA";
constexpr const char* kPhotosVariable = "SNAPWELL_DEMO_PHOTOS";

// The photos of the folder in "SNAPWELL_DEMO_PHOTOS", in name order; files that are not pictures
// are skipped.
QList<QImage> loadPhotos() {
    QList<QImage> photos;
    const QString folder = qEnvironmentVariable(kPhotosVariable);
    if (folder.isEmpty()) {
        return photos;
    }
    QDir dir(folder);
    QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        if (photos.size() >= kMaxPhotos) {
            qCWarning(lcCamera).noquote()
                << QStringLiteral("Camera: only the first %1 demo photos are used").arg(kMaxPhotos);
            break;
        }
        const QString path = dir.filePath(name);
        if (QFileInfo(path).size() > kMaxPhotoFileSize) {
            continue;
        }
        QImageReader reader(path);
        const QSize size = reader.size();
        if (size.isValid() && std::max(size.width(), size.height()) > kMaxPhotoSide) {
            reader.setScaledSize(size.scaled(kMaxPhotoSide, kMaxPhotoSide, Qt::KeepAspectRatio));
        }
        const QImage image = reader.read();
        if (!image.isNull()) {
            photos << image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
    }
    return photos;
}

QFont clockFont(int pixelSize) {
    QFont font;
    font.setFamilies(
        {QStringLiteral("Helvetica"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Bold);
    // In pixels, as a point is one pixel of the picture.
    font.setPixelSize(pixelSize);
    return font;
}

// The disc is the same in every frame of a size: drawn once (its outline would go to the pool like a
// big fill), then only blended into place. Per thread, as tests draw frames on threads of their own.
const QImage& discPicture(int side) {
    thread_local QImage disc;
    if (disc.width() != side) {
        disc = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        disc.fill(Qt::transparent);
        QPainter painter(&disc);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.25f));
        painter.drawEllipse(QRectF(0, 0, side, side));
    }
    return disc;
}

// The clock's text, drawn once for as long as it reads the same (a second), then blended into every
// frame: text as large as a full-screen frame's is outlined and filled glyph by glyph, handing each
// fill to Qt's shared worker pool, at several times the cost of the rest of the frame.
struct ClockPicture {
    QString text;
    int pixelSize = 0;
    QPointF baseline;
    QImage picture;
    QPoint at; // where the picture goes in the frame
};

const ClockPicture& clockPicture(const QString& text, int pixelSize, QPointF baseline) {
    // Per thread, as tests draw frames on threads of their own.
    thread_local ClockPicture clock;
    if (clock.text == text && clock.pixelSize == pixelSize && clock.baseline == baseline &&
        !clock.picture.isNull()) {
        return clock;
    }
    const QFont font = clockFont(pixelSize);
    // Whole pixels around the text's ink, with room for its antialiased edge; inside the picture the
    // text keeps its place to the fraction of a pixel.
    const QRectF ink = QFontMetricsF(font).boundingRect(text).translated(baseline).adjusted(-2, -2, 2, 2);
    const QPoint at(static_cast<int>(std::floor(ink.left())), static_cast<int>(std::floor(ink.top())));
    clock.picture =
        QImage(static_cast<int>(std::ceil(ink.right())) - at.x() + 1,
               static_cast<int>(std::ceil(ink.bottom())) - at.y() + 1, QImage::Format_ARGB32_Premultiplied);
    clock.picture.fill(Qt::transparent);
    QPainter painter(&clock.picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.9f));
    painter.drawText(baseline - QPointF(at), text);
    painter.end();
    clock.text = text;
    clock.pixelSize = pixelSize;
    clock.baseline = baseline;
    clock.at = at;
    return clock;
}

// The frame size that covers `cover` with the whole picture, one side matching; full size when the
// cover is empty, and no larger than a 4K screen. A frame drawn at the size it is shown at needs no
// enlarging on its way to the screen, which costs more than drawing it.
QSize coveringSize(const QSize& cover) {
    const QSize full(kWidth, kHeight);
    if (cover.isEmpty()) {
        return full;
    }
    const QSize covering = full.scaled(cover, Qt::KeepAspectRatioByExpanding);
    if (covering.width() > kMaxPreviewWidth || covering.height() > kMaxPreviewHeight) {
        return full.scaled(QSize(kMaxPreviewWidth, kMaxPreviewHeight), Qt::KeepAspectRatio);
    }
    return covering;
}

// Draws the test picture's frame `tick` at `time` over the whole of `image`, laid out at its size.
void drawTestPicture(QImage& image, qint64 tick, const QTime& time);

// Fills `image` with the gradient from `from` at its bottom-left corner to `to` at its top-right one,
// along that diagonal, as a linear gradient between the two corners draws it. Along the diagonal each
// row is the row below it moved left by height / width of a pixel: the bottom row is worked out once,
// long enough for the top one, and every row copied out of it to the nearest pixel. A painter's
// gradient fill works out every pixel, through a span buffer and, past about a hundred rows, through
// Qt's shared worker pool.
void fillDiagonalGradient(QImage& image, QRgb from, QRgb to) {
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0) {
        return;
    }
    const double w = width;
    const double h = height;
    const double shiftPerRow = h / w;
    const auto shift = [&](int rowsUp) {
        return static_cast<qsizetype>(std::lround(rowsUp * shiftPerRow));
    };
    // Where a pixel's centre lies along the diagonal from (0, h) to (w, 0), from 0 to 1.
    const double perPixel = w / (w * w + h * h);
    const double first = (0.5 * w + 0.5 * h) / (w * w + h * h);
    QList<quint32> bottom(width + shift(height - 1));
    for (qsizetype k = 0; k < bottom.size(); ++k) {
        const double along = std::clamp(first + double(k) * perPixel, 0.0, 1.0);
        const auto mixed = [&](int a, int b) {
            return static_cast<quint32>(std::lround(a + (b - a) * along));
        };
        bottom[k] = 0xff000000u | mixed(qRed(from), qRed(to)) << 16 | mixed(qGreen(from), qGreen(to)) << 8 |
                    mixed(qBlue(from), qBlue(to));
    }
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = 0; y < height; ++y) {
        std::memcpy(bits + y * stride, bottom.constData() + shift(height - 1 - y), size_t(width) * 4);
    }
}

} // namespace

namespace {

// What the "camera.demo" thread works on: the frame clock, the latest frame, the animation tick and the
// photos. Every job on the queue shares it, so a job still running when the queue's owner goes (photos
// read from a folder that stalls) keeps all it uses.
class DemoFrames : public std::enable_shared_from_this<DemoFrames> {
public:
    DemoFrames(std::shared_ptr<FrameRelay::Inbox> frames, std::weak_ptr<Platform::SerialQueue> queue,
               DemoCameraSource::FrameBooking booking)
        : m_frames(std::move(frames)), m_queue(std::move(queue)), m_booking(std::move(booking)) {}
    DemoFrames(const DemoFrames&) = delete;
    DemoFrames& operator=(const DemoFrames&) = delete;

    // On the queue from here on.

    // (Re)starts the frame clock with a frame now.
    void begin() {
        ++m_clockRun;
        m_frameNumber = 0;
        m_clock.start();
        fire(m_clockRun);
    }

    void end() { ++m_clockRun; }

    void setPreviewSize(const QSize& size) { m_previewSize = size; }

    std::optional<QImage> takeStill() {
        const bool showsPhotos = !photos().isEmpty();
        // A photo is taken as shown now, even if the preview has not caught up with the last capture.
        // The preview may be drawn small: the still is the same moment drawn again at full size.
        std::optional<QImage> still;
        if (showsPhotos || !m_latestTime) {
            still = render({});
        } else {
            still = DemoCameraSource::renderTestPicture(m_tick, *m_latestTime);
        }
        if (showsPhotos) {
            ++m_photoIndex;
        }
        return still;
    }

private:
    const QList<QImage>& photos() {
        if (!m_photos) {
            m_photos = loadPhotos();
        }
        return *m_photos;
    }

    // The next frame of the test picture (covering `cover`), or the photo shown.
    std::optional<QImage> render(const QSize& cover) {
        const QList<QImage>& all = photos();
        if (!all.isEmpty()) {
            m_latestTime.reset();
            return all.at(static_cast<qsizetype>(m_photoIndex % all.size()));
        }
        ++m_tick;
        m_latestTime = QTime::currentTime();
        QImage* const frame = recycledFrame(coveringSize(cover));
        if (frame == nullptr) {
            return std::nullopt;
        }
        drawTestPicture(*frame, m_tick, *m_latestTime);
        return *frame;
    }

    // A frame of `size` to draw into: one drawn before that nobody holds any more, so that a screen-sized
    // frame does not take fresh memory (and the kernel's time to hand it out) fifteen times a second.
    QImage* recycledFrame(const QSize& size) {
        for (QImage& frame : m_recycled) {
            // Only this queue hands frames out: one that no one else shares stays unshared.
            if (frame.size() == size && frame.isDetached()) {
                return &frame;
            }
        }
        QImage& slot = m_recycled[m_nextRecycled];
        m_nextRecycled = (m_nextRecycled + 1) % m_recycled.size();
        slot = QImage(size, QImage::Format_ARGB32_Premultiplied);
        return slot.isNull() ? nullptr : &slot;
    }

    // `run` is the clock run this frame belongs to; a frame of an ended run is not drawn.
    void fire(qint64 run) {
        if (run != m_clockRun) {
            return;
        }
        if (std::optional<QImage> frame = render(m_previewSize)) {
            m_frames->postFrame(*frame);
        }
        // Frames are due on a fixed schedule from `begin`, so the rate does not drift; frames missed
        // while the machine was busy are skipped, not caught up.
        const qint64 elapsed = m_clock.elapsed();
        ++m_frameNumber;
        qint64 due = m_frameNumber * 1000 / kFramesPerSecond;
        if (due < elapsed) {
            m_frameNumber = elapsed * kFramesPerSecond / 1000 + 1;
            due = m_frameNumber * 1000 / kFramesPerSecond;
        }
        const std::chrono::milliseconds delay(due - elapsed);
        if (m_booking) {
            m_booking(delay, [queue = m_queue, self = shared_from_this(), run] {
                if (const std::shared_ptr<Platform::SerialQueue> alive = queue.lock()) {
                    alive->async([self, run] { self->fire(run); });
                }
            });
            return;
        }
        // With the queue gone the clock has stopped.
        if (const std::shared_ptr<Platform::SerialQueue> queue = m_queue.lock()) {
            queue->asyncAfter(delay, [self = shared_from_this(), run] { self->fire(run); });
        }
    }

    const std::shared_ptr<FrameRelay::Inbox> m_frames;
    const std::weak_ptr<Platform::SerialQueue> m_queue;
    const DemoCameraSource::FrameBooking m_booking;
    qint64 m_clockRun = 0;
    QElapsedTimer m_clock;
    qint64 m_frameNumber = 0;
    // The clock of the test picture last drawn; with `m_tick`, what a still draws again.
    std::optional<QTime> m_latestTime;
    QSize m_previewSize;
    qint64 m_tick = 0;
    std::optional<QList<QImage>> m_photos;
    // Frames the screens may still show, and the one drawn over next when none is free.
    std::array<QImage, 3> m_recycled;
    size_t m_nextRecycled = 0;
    qint64 m_photoIndex = 0;
};

} // namespace

// The "camera.demo" queue and what it draws. Shared by the source and its captures in flight, so a
// capture finishes even when the source goes first.
class DemoCameraSource::Queue {
public:
    Queue(std::shared_ptr<FrameRelay::Inbox> frames, FrameBooking booking)
        : m_queue(std::make_shared<Platform::SerialQueue>(QStringLiteral("camera.demo"))),
          m_drawing(std::make_shared<DemoFrames>(std::move(frames), m_queue, std::move(booking))) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    void begin() {
        m_queue->async([drawing = m_drawing] { drawing->begin(); });
    }

    void end() {
        m_queue->async([drawing = m_drawing] { drawing->end(); });
    }

    void setPreviewSize(const QSize& size) {
        m_queue->async([drawing = m_drawing, size] { drawing->setPreviewSize(size); });
    }

    QFuture<std::optional<QImage>> takeStill() {
        auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
        QFuture<std::optional<QImage>> future = promise->future();
        promise->start();
        m_queue->async([drawing = m_drawing, promise] {
            promise->addResult(drawing->takeStill());
            promise->finish();
        });
        return future;
    }

private:
    // Held weakly by the drawing, which queues its own next frame.
    std::shared_ptr<Platform::SerialQueue> m_queue;
    std::shared_ptr<DemoFrames> m_drawing;
};

bool DemoCameraSource::isRequested() {
    return qgetenv(kRequestVariable) == QByteArrayLiteral("1");
}

DemoCameraSource::DemoCameraSource(FrameBooking booking)
    : m_queue(std::make_shared<Queue>(m_frames.inbox(), std::move(booking))) {
    connect(&m_frames, &FrameRelay::frame, this, [this](const QImage& frame) {
        if (m_running) {
            emit previewFrame(frame);
        }
    });
}

DemoCameraSource::~DemoCameraSource() {
    m_queue->end();
}

void DemoCameraSource::start() {
    m_running = true;
    m_queue->begin();
    QMetaObject::invokeMethod(
        this, [this] { emit startFinished(true); }, Qt::QueuedConnection);
}

void DemoCameraSource::stop() {
    m_running = false;
    m_queue->end();
}

QCoro::Task<CaptureResult> DemoCameraSource::capture(double aspectRatio, std::optional<QString> to) {
    const std::shared_ptr<Queue> queue = m_queue;

    const QFuture<std::optional<QImage>> taking = queue->takeStill();
    // Awaited as a plain completion: a future whose worker went away holds no result to take.
    const QFuture<void> taken(taking);
    co_await taken;
    if (taking.isCanceled() || taking.resultCount() == 0) {
        co_return CaptureResult{};
    }
    const std::optional<QImage> still = taking.result();
    if (!still) {
        co_return CaptureResult{};
    }

    struct Cut {
        QImage image;
        bool written = true;
    };
    // Bound to a name before awaiting: GCC 12 destroys a capturing lambda inside a co_await
    // expression twice.
    const QFuture<Cut> cutting = QtConcurrent::run(&imageWorkers(), [image = *still, aspectRatio, to] {
        Cut result{ImageIOUtil::centerCrop(image, aspectRatio)};
        if (to) {
            result.written = ImageIOUtil::writeJPEG(result.image, *to, kDemoJPEGQuality);
        }
        return result;
    });
    const QFuture<void> cutDone(cutting);
    co_await cutDone;
    const Cut cut = cutting.result();
    if (!cut.written) {
        qCWarning(lcCamera).noquote()
            << QStringLiteral("Camera: the demo photo could not be written to ") + to.value_or(QString());
        co_return CaptureResult{std::nullopt, kPhotoNotSaved};
    }
    co_return CaptureResult{cut.image, std::nullopt};
}

void DemoCameraSource::setPreviewSize(const QSize& size) {
    m_queue->setPreviewSize(size);
}

std::optional<QString> DemoCameraSource::deviceName() const {
    return kDeviceName;
}

std::optional<QImage> DemoCameraSource::renderTestPicture(qint64 tick, const QTime& time,
                                                          const QSize& cover) {
    QImage image(coveringSize(cover), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return std::nullopt;
    }
    drawTestPicture(image, tick, time);
    return image;
}

namespace {

void drawTestPicture(QImage& image, qint64 tick, const QTime& time) {
    const QSize size = image.size();
    const double t = static_cast<double>(tick) / kTicksPerAnimationUnit;
    // Laid out at 1280 × 720 and placed at the frame's scale, without a painter transform: a scaled
    // fill or picture would be resampled, the disc is drawn at its size instead.
    const double sx = double(size.width()) / kWidth;
    const double sy = double(size.height()) / kHeight;

    // The picture is laid out from its bottom-left corner; flippedY turns heights into QImage rows.
    auto flippedY = [](double y) {
        return kHeight - y;
    };

    fillDiagonalGradient(
        image,
        QColor::fromRgbF(static_cast<float>(std::sin(t) * 0.4 + 0.5), 0.25f,
                         static_cast<float>(std::cos(t) * 0.35 + 0.55), 1.0f)
            .rgb(),
        QColor::fromRgbF(0.1f, static_cast<float>(std::sin(0.7 * t) * 0.3 + 0.35), 0.45f, 1.0f).rgb());

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const double discLeft = std::cos(2 * t) * 300 + kWidth / 2.0 - kDiscSide / 2;
    const double discBottom = 240;
    // At a whole pixel, so that it is copied over rather than resampled.
    painter.drawImage(QPoint(static_cast<int>(std::lround(discLeft * sx)),
                             static_cast<int>(std::lround(flippedY(discBottom + kDiscSide) * sy))),
                      discPicture(std::max(1, static_cast<int>(std::lround(kDiscSide * sy)))));

    const ClockPicture& clock = clockPicture(
        QStringLiteral("DEMO CAMERA  ") + time.toString(QStringLiteral("HH:mm:ss")),
        std::max(1, static_cast<int>(std::lround(56 * sy))), QPointF(60 * sx, flippedY(60) * sy));
    painter.drawImage(clock.at, clock.picture);
    painter.end();
}

} // namespace

} // namespace Snapwell
