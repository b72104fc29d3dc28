#pragma once

#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

namespace Snapwell {

// Finds frontal faces together with the outlines of their eyes, eyebrows and lips: dlib's HOG face
// detector (built into the library, no file) and its 68-point shape predictor from Debian's
// libdlib-data. `FaceDetector` is the lighter choice when only face boxes are wanted.
// Safe to share between threads; the models are read once.
class FaceLandmarks {
public:
    struct Face {
        // In the image's own pixels, origin at the top-left corner.
        QRect box;
        // Closed outlines in image pixels (pixel centres at +0.5), in this order: left eye, right eye,
        // left eyebrow, right eyebrow, outer lips, left and right as seen in the picture. Empty when the
        // landmark model is missing.
        QList<QPolygonF> features;
        // The detector's confidence; faces below the acceptance threshold never come back.
        double score = 0.0;
    };

    // The landmark model used by `shared()`.
    static QString defaultModelPath();
    // The instance every caller shares, reading the models on first use (exactly once per process).
    static const FaceLandmarks& shared();

    explicit FaceLandmarks(const QString& modelPath);
    ~FaceLandmarks();
    FaceLandmarks(const FaceLandmarks&) = delete;
    FaceLandmarks& operator=(const FaceLandmarks&) = delete;

    // False when the landmark model could not be read: faces are still found, without outlines.
    bool hasLandmarks() const;
    QString loadError() const { return m_loadError; }

    // The faces in `image`, most confident first. Faces narrower than about 80 pixels are not found.
    // Nothing (and `error` set) when the detector fails; an empty list when there are no faces.
    std::optional<QList<Face>> detect(const QImage& image, QString* error = nullptr) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    QString m_loadError;
};

} // namespace Snapwell
