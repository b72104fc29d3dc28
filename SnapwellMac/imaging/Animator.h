#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The booth's animated GIFs: the GIF and boomerang results, the poses GIF of a photo session, and
// reading a GIF back into frames. Stateless; every operation runs on the caller's thread.
namespace Snapwell::Animator {

// The frames followed by the inner frames in reverse order, so that a loop plays forward and back
// without showing an end frame twice in a row. Fewer than 3 frames come back unchanged.
QList<QImage> boomerang(const QList<QImage>& frames);

// Writes an endlessly looping GIF with `delay` seconds on every frame; frames whose longer side
// exceeds `maxPixel` are scaled down to it. The file is replaced atomically. True when written.
bool writeGIF(const QList<QImage>& frames, double delay, qint64 maxPixel, const QString& to);

// The file writeGIF writes, for frames that come one at a time (decoded one after another, say): each
// frame added is reduced to its palette on the picture workers while the owner gets the next one, and
// those no worker took are reduced when the owner finishes. One owning thread.
class GIFWriter {
public:
    // For at most `capacity` frames.
    GIFWriter(qsizetype capacity, double delay, qint64 maxPixel);
    // Waits for the work on the frames added.
    ~GIFWriter();
    GIFWriter(const GIFWriter&) = delete;
    GIFWriter& operator=(const GIFWriter&) = delete;

    // The next frame; false (and left out) when it is null or the writer is full.
    bool add(const QImage& frame);
    // Reduces here one frame added that no worker has taken yet: work for an owner that would
    // otherwise wait. False when there is none.
    bool reduceOne();
    // Writes the frames added, replacing `to` atomically. True when written; false without frames.
    bool finish(const QString& to);

    struct Encoder;

private:
    qint64 m_maxPixel;
    std::unique_ptr<Encoder> m_encoder;
};

// The shots played one after another within three seconds, at most 900 pixels, every frame cut to
// the first one's aspect. Unreadable shots are left out; false when fewer than 2 remain.
bool writePosesGIF(const QStringList& shots, const QString& to);

struct DecodedGIF {
    // Full-size frames (the GIF's logical screen), each composed over the frames before it.
    QList<QImage> frames;
    // Seconds per frame, taken from the first frame.
    double delay = 0;
};

// Reads a GIF that may come from another device: oversized or over-long animations, and bytes
// that hold no decodable frame, give nothing.
std::optional<DecodedGIF> decodeGIF(const QByteArray& bytes);

} // namespace Snapwell::Animator
