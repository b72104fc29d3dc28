#pragma once

// Pictures reach the guest screens already scaled to the size they are shown at: a worker thread
// fits, crops, mirrors or blurs them, and a paint routine only draws the result.

#include "imaging/FilterPreset.h"

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSize>

#include <optional>

class QThreadPool;

namespace Snapwell {

// The workers of the guest screens. Not Qt's global pool: the raster paint engine hands the big fills
// of every GUI-thread paint to that pool in pieces and waits for them, so long picture jobs there
// would hold up the screen.
QThreadPool& guestWorkers();

struct PrepSpec {
    enum class Mode {
        fill,    // cover the size, cropping the overflow (centred)
        fit,     // the largest size of the picture's ratio inside the size
        stretch, // exactly the size, ratio not kept
    };

    QSize size; // logical pixels
    double devicePixelRatio = 1;
    Mode mode = Mode::fill;
    bool mirrored = false;                    // flipped left to right
    double blur = 0;                          // radius in logical pixels; the edges stay opaque
    FilterPreset filter = FilterPreset::none; // a colour filter over the prepared picture
    // The paper's sheen of a print whose sheet lies here (logical pixels, relative to the picture), laid
    // over the picture: a picture that fills a print's photo area then needs no sheen of its own.
    std::optional<QRectF> sheen = std::nullopt;

    friend bool operator==(const PrepSpec&, const PrepSpec&) = default;
};

// Blurs in place with three box passes of `radius` pixels a side (about a gaussian of that sigma);
// the edges are clamped, so an opaque picture stays opaque to its border.
void boxBlur(QImage& image, int radius);

// The picture prepared as `spec` says, carrying the spec's pixel ratio; null for a null picture or
// an empty size. Safe on any thread.
QImage prepareImage(const QImage& source, const PrepSpec& spec);

// One picture on a screen, kept prepared for its current size. A new request replaces the one
// before; while a worker runs, only the newest request waits, so a stream of camera frames never
// queues up. GUI thread only.
class PreparedImage : public QObject {
    Q_OBJECT
public:
    explicit PreparedImage(QObject* parent = nullptr);
    ~PreparedImage() override;

    // Prepares `source` (null: nothing to show). Asking again for what was last asked costs nothing.
    void request(const QImage& source, const PrepSpec& spec);

    // The newest prepared picture (null when there is none yet or the source was null).
    const QImage& image() const { return m_image; }
    // The picture shown answers the newest request.
    bool isReady() const { return !m_running && !m_pending && m_shownKey == m_wantedKey; }
    // For a stream such as a camera's: a frame is shown prepared as the newest request asks. Frames
    // that come faster than a worker prepares them would otherwise keep the picture from ever being
    // ready, though the screen shows the stream as it should.
    bool isStreamReady() const {
        return m_wantedKey == 0 ? isReady() : m_shownKey != 0 && m_shownSpec == m_wantedSpec;
    }

signals:
    void ready();

private:
    struct Job {
        QImage source;
        PrepSpec spec;
    };
    void start(Job job);
    void finished(QImage image, qint64 key, PrepSpec spec);

    QImage m_image;
    qint64 m_wantedKey = 0;
    std::optional<PrepSpec> m_wantedSpec;
    qint64 m_shownKey = 0;
    std::optional<PrepSpec> m_shownSpec;
    bool m_running = false;
    std::optional<Job> m_pending;
};

} // namespace Snapwell
