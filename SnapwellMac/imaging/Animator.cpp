#include "imaging/Animator.h"

#include "imaging/ImageIOUtil.h"

#include "Platform/AtomicFile.h"

#include <QImageReader>
#include <QtConcurrentMap>

#include <gif_lib.h>
#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace Snapwell::Animator {

namespace {

// Measured as the best time for the quality on booth frames (speed 4 is 3× slower for no visible gain).
constexpr int kQuantizeSpeed = 8;
// GIF palettes hold at most 256 colours.
constexpr int kMaxColours = 256;
// GIF stores sizes and delays in 16 bits.
constexpr qint64 kMaxGIFSide = 65535;
constexpr qint64 kMaxDelayCentiseconds = 65535;
// GIF has one fully transparent colour; anything at least half opaque is drawn opaque.
constexpr int kOpaqueAlpha = 128;

// A poses GIF plays its shots within this many seconds, at most this many pixels on a side.
constexpr double kPosesDuration = 3.0;
constexpr qint64 kPosesMaxPixel = 900;

// GIFs come from paired devices: bounds on what we read and on what decoding may allocate.
constexpr qsizetype kMaxGIFBytes = 32 * 1024 * 1024;
constexpr int kMaxScreenSide = 4096;
constexpr qint64 kMaxFrames = 300;
// Covers a 42-frame boomerang of 900 × 600 three times over; 256 MiB of frames at most.
constexpr qint64 kMaxDecodedPixels = 64 * 1024 * 1024;
// Players show frames without a delay at 10 per second, and treat shorter delays as 1/50 s.
constexpr double kDefaultDelay = 0.1;
constexpr double kMinDelay = 0.02;

int delayCentiseconds(double delay) {
    if (!(delay > 0)) {
        return 0;
    }
    const double centiseconds = delay * 100.0;
    if (centiseconds >= static_cast<double>(kMaxDelayCentiseconds)) {
        return static_cast<int>(kMaxDelayCentiseconds);
    }
    return static_cast<int>(std::lround(centiseconds));
}

// The frame as written: scaled so its longer side is at most maxPixel; unchanged when that would
// leave a side of zero pixels.
QImage fitted(const QImage& frame, qint64 maxPixel) {
    const qint64 longest = std::max(frame.width(), frame.height());
    if (maxPixel >= longest) {
        return frame;
    }
    const double scale = static_cast<double>(maxPixel) / static_cast<double>(longest);
    const auto width = static_cast<qint64>(scale * frame.width());
    const auto height = static_cast<qint64>(scale * frame.height());
    if (width < 1 || height < 1) {
        return frame;
    }
    QImage scaled = frame.scaled(static_cast<int>(width), static_cast<int>(height), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
    return scaled.isNull() ? frame : scaled;
}

struct LiqDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

// One frame reduced to a palette of its own.
struct IndexedFrame {
    int width = 0;
    int height = 0;
    std::vector<GifPixelType> indices;
    std::vector<GifColorType> colours;
    int transparent = NO_TRANSPARENT_COLOR;
};

std::optional<IndexedFrame> quantize(const QImage& frame) {
    QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) {
        return std::nullopt;
    }
    const int width = rgba.width();
    const int height = rgba.height();
    std::vector<void*> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        uchar* row = rgba.scanLine(y);
        for (int x = 0; x < width; ++x) {
            uchar* pixel = row + 4 * x;
            if (pixel[3] < kOpaqueAlpha) {
                std::memset(pixel, 0, 4);
            } else {
                pixel[3] = 255;
            }
        }
        rows[static_cast<size_t>(y)] = row;
    }

    const std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    if (!attr || liq_set_speed(attr.get(), kQuantizeSpeed) != LIQ_OK ||
        liq_set_max_colors(attr.get(), kMaxColours) != LIQ_OK) {
        return std::nullopt;
    }
    const std::unique_ptr<liq_image, LiqDeleter> image(
        liq_image_create_rgba_rows(attr.get(), rows.data(), width, height, 0));
    if (!image) {
        return std::nullopt;
    }
    liq_result* rawResult = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &rawResult) != LIQ_OK || !rawResult) {
        return std::nullopt;
    }
    const std::unique_ptr<liq_result, LiqDeleter> result(rawResult);
    liq_set_dithering_level(result.get(), 1.0f);

    IndexedFrame out;
    out.width = width;
    out.height = height;
    out.indices.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (liq_write_remapped_image(result.get(), image.get(), out.indices.data(), out.indices.size()) !=
        LIQ_OK) {
        return std::nullopt;
    }
    // Taken after remapping, which refines the palette.
    const liq_palette* palette = liq_get_palette(result.get());
    if (!palette || palette->count == 0 || palette->count > kMaxColours) {
        return std::nullopt;
    }
    // GIF colour tables come in powers of two, at least two entries.
    size_t tableSize = 2;
    while (tableSize < palette->count) {
        tableSize *= 2;
    }
    out.colours.assign(tableSize, GifColorType{0, 0, 0});
    for (unsigned int i = 0; i < palette->count; ++i) {
        const liq_color& colour = palette->entries[i];
        out.colours[i] = GifColorType{colour.r, colour.g, colour.b};
        if (colour.a < kOpaqueAlpha && out.transparent == NO_TRANSPARENT_COLOR) {
            out.transparent = static_cast<int>(i);
        }
    }
    return out;
}

// libimagequant spreads one frame over OpenMP threads, which gains nothing at this speed and
// stalls badly on a busy machine; frames are quantized side by side instead, each on one thread.
std::optional<IndexedFrame> quantizeOnOneThread(const QImage& frame) {
    const int previous = omp_get_max_threads();
    omp_set_num_threads(1);
    std::optional<IndexedFrame> indexed = quantize(frame);
    omp_set_num_threads(previous);
    return indexed;
}

int appendToBuffer(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

struct EncoderCloser {
    void operator()(GifFileType* gif) const { EGifCloseFile(gif, nullptr); }
};

bool putLoopForever(GifFileType* gif) {
    static const char application[] = "NETSCAPE2.0";
    // Sub-block 1: the loop count, little-endian; 0 repeats forever.
    const GifByteType loop[3] = {1, 0, 0};
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, 11, application) == GIF_OK &&
           EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
}

bool putFrame(GifFileType* gif, IndexedFrame& frame, int centiseconds) {
    GraphicsControlBlock control{};
    // Frames may differ in size or hold transparency: each one starts from a clear screen.
    control.DisposalMode = DISPOSE_BACKGROUND;
    control.UserInputFlag = false;
    control.DelayTime = centiseconds;
    control.TransparentColor = frame.transparent;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK) {
        return false;
    }
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(frame.colours.size()), frame.colours.data());
    if (!map) {
        return false;
    }
    // The descriptor keeps its own copy of the map.
    const bool described = EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, map) == GIF_OK;
    GifFreeMapObject(map);
    if (!described) {
        return false;
    }
    for (int y = 0; y < frame.height; ++y) {
        GifPixelType* row = frame.indices.data() + static_cast<size_t>(y) * static_cast<size_t>(frame.width);
        if (EGifPutLine(gif, row, frame.width) != GIF_OK) {
            return false;
        }
    }
    return true;
}

std::optional<QByteArray> encodeGIF(const QList<QImage>& frames, int centiseconds) {
    int screenWidth = 0;
    int screenHeight = 0;
    for (const QImage& frame : frames) {
        screenWidth = std::max(screenWidth, frame.width());
        screenHeight = std::max(screenHeight, frame.height());
    }
    if (screenWidth > kMaxGIFSide || screenHeight > kMaxGIFSide) {
        return std::nullopt;
    }

    QByteArray bytes;
    int error = 0;
    std::unique_ptr<GifFileType, EncoderCloser> gif(EGifOpen(&bytes, appendToBuffer, &error));
    if (!gif) {
        return std::nullopt;
    }
    EGifSetGifVersion(gif.get(), true);
    // No global colour map: every frame carries the palette made for it.
    if (EGifPutScreenDesc(gif.get(), screenWidth, screenHeight, 8, 0, nullptr) != GIF_OK ||
        !putLoopForever(gif.get())) {
        return std::nullopt;
    }
    QList<std::optional<IndexedFrame>> indexed =
        QtConcurrent::blockingMapped<QList<std::optional<IndexedFrame>>>(frames, quantizeOnOneThread);
    for (std::optional<IndexedFrame>& frame : indexed) {
        if (!frame || !putFrame(gif.get(), *frame, centiseconds)) {
            return std::nullopt;
        }
    }
    if (EGifCloseFile(gif.release(), &error) != GIF_OK) {
        return std::nullopt;
    }
    return bytes;
}

// Decodes a shot no larger than its thumbnail needs (the JPEG decoder scales in the DCT).
std::optional<QImage> readShot(const QString& path, qint64 maxPixel) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize stored = reader.size();
    const qint64 longest = std::max(stored.width(), stored.height());
    if (stored.isValid() && maxPixel < longest) {
        const double scale = static_cast<double>(maxPixel) / static_cast<double>(longest);
        const auto width = static_cast<int>(scale * stored.width());
        const auto height = static_cast<int>(scale * stored.height());
        if (width >= 1 && height >= 1) {
            reader.setScaledSize(QSize(width, height));
        }
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

struct ByteSource {
    const QByteArray& bytes;
    qsizetype position = 0;
};

int readFromBuffer(GifFileType* gif, GifByteType* into, int length) {
    auto* source = static_cast<ByteSource*>(gif->UserData);
    const qsizetype count = std::min<qsizetype>(length, source->bytes.size() - source->position);
    if (count <= 0) {
        return 0;
    }
    std::memcpy(into, source->bytes.constData() + source->position, static_cast<size_t>(count));
    source->position += count;
    return static_cast<int>(count);
}

struct DecoderCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

// Reads past an image's data without decoding it.
bool skipImageData(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) {
        return false;
    }
    while (block) {
        if (DGifGetCodeNext(gif, &block) != GIF_OK) {
            return false;
        }
    }
    return true;
}

// Row numbers in the order an interlaced image stores them.
std::vector<int> rowOrder(int height, bool interlaced) {
    std::vector<int> order;
    order.reserve(static_cast<size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) {
            order.push_back(y);
        }
        return order;
    }
    constexpr int starts[] = {0, 4, 2, 1};
    constexpr int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < height; y += steps[pass]) {
            order.push_back(y);
        }
    }
    return order;
}

enum class FrameOutcome { drawn, skipped, broken };

// Draws one image's pixels over the canvas, leaving its transparent colour and out-of-palette
// indices untouched and clipping it to the screen.
FrameOutcome drawFrame(GifFileType* gif, const GraphicsControlBlock& control, QImage& canvas) {
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || desc.Width < 1 || desc.Height < 1) {
        return skipImageData(gif) ? FrameOutcome::skipped : FrameOutcome::broken;
    }
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    for (const int row : rowOrder(desc.Height, desc.Interlace)) {
        if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) {
            return FrameOutcome::broken;
        }
        const int y = desc.Top + row;
        if (y < 0 || y >= canvas.height()) {
            continue;
        }
        auto* pixels = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        for (int i = 0; i < desc.Width; ++i) {
            const int x = desc.Left + i;
            const int index = line[static_cast<size_t>(i)];
            if (x < 0 || x >= canvas.width() || index == control.TransparentColor ||
                index >= map->ColorCount) {
                continue;
            }
            const GifColorType& colour = map->Colors[index];
            pixels[x] = qRgb(colour.Red, colour.Green, colour.Blue);
        }
    }
    return FrameOutcome::drawn;
}

void clearArea(QImage& canvas, const GifImageDesc& desc) {
    const QRect area = QRect(desc.Left, desc.Top, desc.Width, desc.Height).intersected(canvas.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* pixels = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        std::fill(pixels + area.left(), pixels + area.right() + 1, QRgb{0});
    }
}

// A first pass over the records, skipping the pixel data, so that a GIF beyond the bounds is
// refused before anything large is allocated. A damaged stream ends the count where decoding
// will stop too.
bool withinBounds(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > kMaxGIFBytes) {
        return false;
    }
    ByteSource source{bytes};
    int error = 0;
    const std::unique_ptr<GifFileType, DecoderCloser> gif(DGifOpen(&source, readFromBuffer, &error));
    if (!gif || gif->SWidth < 1 || gif->SHeight < 1 || gif->SWidth > kMaxScreenSide ||
        gif->SHeight > kMaxScreenSide) {
        return false;
    }
    const qint64 screenPixels = static_cast<qint64>(gif->SWidth) * gif->SHeight;
    qint64 images = 0;
    qint64 imagePixels = 0;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK) {
            return true;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) {
                return true;
            }
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) {
                    return true;
                }
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) != GIF_OK) {
                return true;
            }
            const GifImageDesc& desc = gif->Image;
            ++images;
            imagePixels += static_cast<qint64>(desc.Width) * desc.Height;
            // Every frame becomes a full screen; every image's pixels are decoded.
            if (images > kMaxFrames || desc.Width > kMaxScreenSide || desc.Height > kMaxScreenSide ||
                images * screenPixels > kMaxDecodedPixels || imagePixels > kMaxDecodedPixels) {
                return false;
            }
            if (!skipImageData(gif.get())) {
                return true;
            }
        } else {
            return true;
        }
    }
}

} // namespace

QList<QImage> boomerang(const QList<QImage>& frames) {
    if (frames.size() < 3) {
        return frames;
    }
    QList<QImage> sequence = frames;
    sequence.reserve(2 * frames.size() - 2);
    for (qsizetype i = frames.size() - 2; i >= 1; --i) {
        sequence.append(frames[i]);
    }
    return sequence;
}

bool writeGIF(const QList<QImage>& frames, double delay, qint64 maxPixel, const QString& to) {
    if (frames.isEmpty()) {
        return false;
    }
    QList<QImage> written;
    written.reserve(frames.size());
    for (const QImage& frame : frames) {
        if (frame.isNull()) {
            return false;
        }
        written.append(fitted(frame, maxPixel));
    }
    const std::optional<QByteArray> bytes = encodeGIF(written, delayCentiseconds(delay));
    if (!bytes) {
        return false;
    }
    // Encoded in memory first, so the file is never seen half-written and gets the usual
    // permissions (giflib's own file writer makes it private to the owner).
    return !Platform::writeFileAtomically(to, *bytes).has_value();
}

bool writePosesGIF(const QStringList& shots, const QString& to) {
    if (shots.size() < 2) {
        return false;
    }
    QList<QImage> frames;
    std::optional<double> aspect;
    for (const QString& shot : shots) {
        const std::optional<QImage> image = readShot(shot, kPosesMaxPixel);
        if (!image) {
            continue;
        }
        const QImage frame = ImageIOUtil::thumbnail(*image, kPosesMaxPixel).value_or(*image);
        if (!aspect) {
            aspect = static_cast<double>(frame.width()) / std::max(1.0, static_cast<double>(frame.height()));
            frames.append(frame);
        } else {
            frames.append(ImageIOUtil::centerCrop(frame, *aspect));
        }
    }
    if (frames.size() < 2) {
        return false;
    }
    return writeGIF(frames, kPosesDuration / static_cast<double>(frames.size()), kPosesMaxPixel, to);
}

std::optional<DecodedGIF> decodeGIF(const QByteArray& bytes) {
    if (!withinBounds(bytes)) {
        return std::nullopt;
    }
    ByteSource source{bytes};
    int error = 0;
    const std::unique_ptr<GifFileType, DecoderCloser> gif(DGifOpen(&source, readFromBuffer, &error));
    if (!gif) {
        return std::nullopt;
    }
    const int screenWidth = gif->SWidth;
    const int screenHeight = gif->SHeight;
    QImage canvas(screenWidth, screenHeight, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        return std::nullopt;
    }
    canvas.fill(Qt::transparent);

    DecodedGIF result;
    std::optional<double> firstDelay;
    // The control block that applies to the next image, when one came before it.
    constexpr GraphicsControlBlock noControl{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    GraphicsControlBlock pendingControl = noControl;
    bool hasPendingControl = false;
    // A damaged or truncated stream ends the animation; the frames before it are kept.
    for (bool reading = true; reading;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK) {
            break;
        }
        switch (type) {
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) {
                reading = false;
                break;
            }
            GraphicsControlBlock control = noControl;
            if (code == GRAPHICS_EXT_FUNC_CODE && block &&
                DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                pendingControl = control;
                hasPendingControl = true;
            }
            while (block && reading) {
                reading = DGifGetExtensionNext(gif.get(), &block) == GIF_OK;
            }
            break;
        }
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(gif.get()) != GIF_OK) {
                reading = false;
                break;
            }
            const GifImageDesc& desc = gif->Image;
            const GraphicsControlBlock control = hasPendingControl ? pendingControl : noControl;
            if (!firstDelay) {
                firstDelay = hasPendingControl ? control.DelayTime / 100.0 : kDefaultDelay;
            }
            hasPendingControl = false;

            // Shares the pixels until the frame is drawn over them.
            std::optional<QImage> before;
            if (control.DisposalMode == DISPOSE_PREVIOUS) {
                before = canvas;
            }
            const FrameOutcome outcome = drawFrame(gif.get(), control, canvas);
            if (outcome == FrameOutcome::broken) {
                reading = false;
                break;
            }
            if (outcome == FrameOutcome::drawn) {
                result.frames.append(canvas);
            }
            if (control.DisposalMode == DISPOSE_BACKGROUND) {
                clearArea(canvas, desc);
            } else if (before) {
                canvas = *before;
            }
            break;
        }
        default:
            reading = false;
            break;
        }
    }
    if (result.frames.isEmpty()) {
        return std::nullopt;
    }
    result.delay = std::max(kMinDelay, firstDelay.value_or(kDefaultDelay));
    return result;
}

} // namespace Snapwell::Animator
