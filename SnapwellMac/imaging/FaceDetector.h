#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <memory>

namespace Snapwell {

// Finds frontal faces with OpenCV's Haar cascade (Debian's opencv-data). Faces come back as rectangles
// in the image's own pixels, largest first. Safe to share between threads.
class FaceDetector {
public:
    // The cascade file used by `shared()`.
    static QString defaultCascadePath();
    // The detector every caller shares, reading the cascade on first use (exactly once per process).
    static const FaceDetector& shared();

    explicit FaceDetector(const QString& cascadePath);
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    bool isReady() const;
    QString loadError() const { return m_loadError; }

    // Faces at least `minimumFraction` of the image's shorter side tall; none when not ready.
    QList<QRect> detect(const QImage& image, double minimumFraction = 0.08) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    QString m_loadError;
};

} // namespace Snapwell
