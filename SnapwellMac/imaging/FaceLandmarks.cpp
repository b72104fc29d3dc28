#include "imaging/FaceLandmarks.h"

#include "imaging/ImagingLog.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

namespace Snapwell {

namespace {

// Detections below this confidence are dropped: on test portraits, name badges and mission patches
// scored up to 0.15 while real faces scored above 1.
constexpr double kAcceptanceThreshold = 0.3;

// Point ranges of the 68-point layout (inclusive), in the order the outlines are reported.
struct PointRange {
    int first;
    int last;
};
constexpr std::array<PointRange, 5> kFeatureRanges{{
    {36, 41}, // eye on the picture's left
    {42, 47}, // eye on the picture's right
    {17, 21}, // eyebrow on the picture's left
    {22, 26}, // eyebrow on the picture's right
    {48, 59}, // outer lips
}};
constexpr unsigned long kLandmarkCount = 68;

// Building the detector unpacks its built-in model (most of a second), so it is done once; scanning
// changes the detector's own scratch state, so every search works on a copy (about a millisecond).
const dlib::frontal_face_detector& prototypeDetector() {
    static const dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    return detector;
}

// Some of Qt's AVX drawing code returns with the upper halves of the vector registers still in use;
// until something clears them, every SSE instruction of the detector pays for the mixed state
// (measured: detection 2.7 times slower right after a QPainter draw onto the raster). Clearing them
// costs nothing.
void clearUpperVectorHalves() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx")) {
        __asm__ volatile("vzeroupper");
    }
#endif
}

} // namespace

struct FaceLandmarks::State {
    // Read-only once loaded; dlib's predictor is const and safe to call from several threads.
    std::unique_ptr<dlib::shape_predictor> predictor;
};

QString FaceLandmarks::defaultModelPath() {
    return QStringLiteral(LUMABO_LANDMARK_MODEL);
}

const FaceLandmarks& FaceLandmarks::shared() {
    static const FaceLandmarks landmarks(defaultModelPath());
    return landmarks;
}

FaceLandmarks::FaceLandmarks(const QString& modelPath) : m_state(std::make_unique<State>()) {
    if (!QFileInfo(modelPath).isFile()) {
        m_loadError = QStringLiteral("no face landmark model at %1").arg(modelPath);
    } else {
        try {
            auto predictor = std::make_unique<dlib::shape_predictor>();
            dlib::deserialize(QFile::encodeName(modelPath).toStdString()) >> *predictor;
            if (predictor->num_parts() == kLandmarkCount) {
                m_state->predictor = std::move(predictor);
            } else {
                m_loadError = QStringLiteral("the face landmark model %1 has %2 points, not 68")
                                  .arg(modelPath)
                                  .arg(predictor->num_parts());
            }
        } catch (const std::exception& e) {
            m_loadError = QStringLiteral("the face landmark model %1 could not be read: %2")
                              .arg(modelPath, QString::fromLocal8Bit(e.what()));
        }
    }
    if (!m_loadError.isEmpty()) {
        qCWarning(lcImaging).noquote()
            << QStringLiteral("FaceLandmarks: %1; faces come without landmarks").arg(m_loadError);
    }
    // Unpacked now too, so that the first shot does not pay for it.
    prototypeDetector();
}

FaceLandmarks::~FaceLandmarks() = default;

bool FaceLandmarks::hasLandmarks() const {
    return m_state->predictor != nullptr;
}

std::optional<QList<FaceLandmarks::Face>> FaceLandmarks::detect(const QImage& image, QString* error) const {
    if (image.isNull()) {
        return QList<Face>();
    }
    try {
        // The detector looks at grey gradients; colour would triple its work for little gain.
        const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
        if (gray.isNull()) {
            throw std::bad_alloc();
        }
        dlib::array2d<unsigned char> pixels(gray.height(), gray.width());
        for (int y = 0; y < gray.height(); ++y) {
            std::memcpy(&pixels[y][0], gray.constScanLine(y), size_t(gray.width()));
        }

        dlib::frontal_face_detector detector = prototypeDetector();
        std::vector<dlib::rect_detection> found;
        clearUpperVectorHalves();
        detector(pixels, found, kAcceptanceThreshold);
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a.detection_confidence > b.detection_confidence;
        });

        QList<Face> faces;
        for (const dlib::rect_detection& hit : found) {
            Face face;
            face.box = QRect(int(hit.rect.left()), int(hit.rect.top()), int(hit.rect.width()),
                             int(hit.rect.height()));
            face.score = hit.detection_confidence;
            if (m_state->predictor) {
                const dlib::full_object_detection shape = (*m_state->predictor)(pixels, hit.rect);
                for (const PointRange& range : kFeatureRanges) {
                    QPolygonF outline;
                    for (int i = range.first; i <= range.last; ++i) {
                        const dlib::point& p = shape.part(unsigned(i));
                        outline.append(QPointF(double(p.x()) + 0.5, double(p.y()) + 0.5));
                    }
                    face.features.append(outline);
                }
            }
            faces.append(face);
        }
        return faces;
    } catch (const std::exception& e) {
        if (error) {
            *error = QString::fromLocal8Bit(e.what());
        }
        return std::nullopt;
    }
}

} // namespace Snapwell
