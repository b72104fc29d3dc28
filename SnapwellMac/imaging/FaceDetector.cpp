#include "imaging/FaceDetector.h"

#include <QDir>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <mutex>

namespace Snapwell {

namespace {

// The cascade that found faces most reliably on booth-like shots (the alt cascades missed some).
constexpr const char* kCascadeFile = "haarcascade_frontalface_default.xml";
// Faces are searched on a copy whose shorter side is at most this: plenty of pixels for a face that
// fills a useful part of the frame, and the search time no longer grows with the camera's resolution.
constexpr int kWorkingShortSide = 560;
// The cascade's own window; smaller faces cannot be found.
constexpr int kCascadeWindow = 24;
constexpr double kScaleStep = 1.1;
// Overlapping hits a face needs; fewer lets through textures that look like faces.
constexpr int kMinNeighbours = 6;

} // namespace

struct FaceDetector::State {
    cv::CascadeClassifier cascade;
    // The classifier keeps scratch state while it searches.
    mutable std::mutex mutex;
};

QString FaceDetector::defaultCascadePath() {
    return QDir(QStringLiteral(LUMABO_CASCADE_DIR)).filePath(QString::fromLatin1(kCascadeFile));
}

const FaceDetector& FaceDetector::shared() {
    static const FaceDetector detector(defaultCascadePath());
    return detector;
}

FaceDetector::FaceDetector(const QString& cascadePath) : m_state(std::make_unique<State>()) {
    if (!QFileInfo(cascadePath).isFile()) {
        m_loadError = QStringLiteral("no face cascade at %1").arg(cascadePath);
        return;
    }
    try {
        if (!m_state->cascade.load(QFile::encodeName(cascadePath).toStdString())) {
            m_loadError = QStringLiteral("the face cascade %1 could not be read").arg(cascadePath);
        }
    } catch (const cv::Exception& e) {
        m_loadError = QStringLiteral("the face cascade %1 could not be read: %2")
                          .arg(cascadePath, QString::fromStdString(e.msg));
    }
}

FaceDetector::~FaceDetector() = default;

bool FaceDetector::isReady() const {
    return !m_state->cascade.empty();
}

QList<QRect> FaceDetector::detect(const QImage& image, double minimumFraction) const {
    if (!isReady() || image.isNull()) {
        return {};
    }
    QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const int shortSide = std::min(gray.width(), gray.height());
    const double scale = std::min(1.0, double(kWorkingShortSide) / shortSide);
    if (scale < 1.0) {
        gray = gray.scaled(std::max(1, int(gray.width() * scale)), std::max(1, int(gray.height() * scale)),
                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const cv::Mat view(gray.height(), gray.width(), CV_8UC1, gray.bits(), size_t(gray.bytesPerLine()));
    cv::Mat equalized;
    cv::equalizeHist(view, equalized);
    const int minimum =
        std::max(kCascadeWindow, int(std::min(gray.width(), gray.height()) * minimumFraction));

    std::vector<cv::Rect> found;
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->cascade.detectMultiScale(equalized, found, kScaleStep, kMinNeighbours, 0,
                                          cv::Size(minimum, minimum));
    }
    std::sort(found.begin(), found.end(),
              [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
    QList<QRect> faces;
    const QRect bounds = image.rect();
    for (const cv::Rect& r : found) {
        const QRect face(int(r.x / scale), int(r.y / scale), int(r.width / scale), int(r.height / scale));
        faces.append(face & bounds);
    }
    return faces;
}

} // namespace Snapwell
