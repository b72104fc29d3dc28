/*
 * Turns GIF bytes into plain structs for a test to compare, and builds GIF bytes from palette
 * indices. inspect() lets giflib decode the whole stream through readBytes and then copies sizes,
 * delays, transparency and the loop count out of it before closing. build() goes the other way,
 * with appendBytes collecting what giflib emits. Both callbacks find their state in UserData,
 * which points to a local of the calling function and so is valid just until that function closes
 * the GIF.
 */
#pragma once

// Reading and building GIF files with giflib directly, so tests check our writer and reader against
// an independent implementation rather than against each other.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <gif_lib.h>

#include <cstring>
#include <optional>
#include <vector>

namespace GIFTestSupport {

struct FrameInfo {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool localColourMap = false;
    // Stays at -1 when the frame has no graphics control block, which tells that apart from a
    // delay of 0.
    int delayCentiseconds = -1;
    int transparent = NO_TRANSPARENT_COLOR;
};

struct FileInfo {
    int width = 0;
    int height = 0;
    bool globalColourMap = false;
    // Empty when the file carries no loop extension; a stored 0 is kept as 0.
    std::optional<int> loopCount;
    QList<FrameInfo> frames;
};

// The giflib read callback: the pair holds the bytes and the position of the next read. At the end
// it hands over fewer bytes than asked for, finally 0, and giflib takes a short read as an error.
inline int readBytes(GifFileType* gif, GifByteType* into, int length) {
    auto* source = static_cast<std::pair<QByteArray, qsizetype>*>(gif->UserData);
    const qsizetype count = std::min<qsizetype>(length, source->first.size() - source->second);
    std::memcpy(into, source->first.constData() + source->second, static_cast<size_t>(count));
    source->second += count;
    return static_cast<int>(count);
}

// The loop count takes two blocks in a row: the application name, then three data bytes of which
// the last two are the count, low byte first. Bytes 5 and 1 mean 5 + 256 = 261.
inline std::optional<int> loopCountIn(const ExtensionBlock* blocks, int count) {
    // Stopping one short of the end keeps blocks[i + 1] in range; with no blocks, or one, the loop
    // does not run.
    for (int i = 0; i + 1 < count; ++i) {
        const ExtensionBlock& app = blocks[i];
        const ExtensionBlock& data = blocks[i + 1];
        if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
            std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 && data.ByteCount == 3 && data.Bytes[0] == 1) {
            return data.Bytes[1] | (data.Bytes[2] << 8);
        }
    }
    return std::nullopt;
}

inline std::optional<FileInfo> inspect(const QByteArray& bytes) {
    std::pair<QByteArray, qsizetype> source{bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, readBytes, &error);
    if (!gif) {
        return std::nullopt;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return std::nullopt;
    }
    FileInfo info;
    info.width = gif->SWidth;
    info.height = gif->SHeight;
    info.globalColourMap = gif->SColorMap != nullptr;
    // After DGifSlurp, blocks that follow the last image are held by the file itself and blocks
    // ahead of an image by that image. The loop over the images therefore searches as well, and
    // the first count found stays.
    info.loopCount = loopCountIn(gif->ExtensionBlocks, gif->ExtensionBlockCount);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        if (!info.loopCount) {
            info.loopCount = loopCountIn(image.ExtensionBlocks, image.ExtensionBlockCount);
        }
        FrameInfo frame;
        frame.left = image.ImageDesc.Left;
        frame.top = image.ImageDesc.Top;
        frame.width = image.ImageDesc.Width;
        frame.height = image.ImageDesc.Height;
        frame.localColourMap = image.ImageDesc.ColorMap != nullptr;
        GraphicsControlBlock control{};
        // Fails for a frame without a graphics control block, and the defaults of FrameInfo then
        // stand.
        if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) {
            frame.delayCentiseconds = control.DelayTime;
            frame.transparent = control.TransparentColor;
        }
        info.frames.append(frame);
    }
    DGifCloseFile(gif, &error);
    return info;
}

inline std::optional<FileInfo> inspectFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return inspect(file.readAll());
}

// A frame for the builder: palette indices row by row (in display order).
struct RawFrame {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
    // Must hold at least width * height indices, as build() slices rows out of it without
    // checking.
    std::vector<GifPixelType> pixels{0};
    std::optional<GraphicsControlBlock> control;
    bool interlaced = false;
};

inline int appendBytes(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

// Red, green, blue, white as palette entries 0 to 3.
inline std::vector<GifColorType> basicPalette() {
    return {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
}

// Writes a GIF89a stream with one global palette and no local ones. The palette's size must be a
// power of two, or GifMakeMapObject returns null. Results of the giflib calls are not looked at,
// so the frames have to be valid.
inline QByteArray build(int screenWidth, int screenHeight, const std::vector<RawFrame>& frames,
                        std::vector<GifColorType> palette = basicPalette()) {
    QByteArray bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, appendBytes, &error);
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(palette.size()), palette.data());
    EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, map);
    // EGifPutScreenDesc made a copy of the map, so this one can go before the frames are written.
    GifFreeMapObject(map);
    for (const RawFrame& frame : frames) {
        // The graphics control extension applies to the image that follows it, so it has to be
        // written ahead of the image descriptor.
        if (frame.control) {
            GifByteType extension[4];
            EGifGCBToExtension(&*frame.control, extension);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
        }
        EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, nullptr);
        std::vector<int> rows;
        if (frame.interlaced) {
            // The four passes of GIF interlacing. With 10 rows the order is 0, 8, then 4, then 2,
            // 6, then 1, 3, 5, 7, 9. giflib writes lines as they come, so the reordering happens
            // here.
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int y = start; y < frame.height; y += step) {
                    rows.push_back(y);
                }
            }
        } else {
            for (int y = 0; y < frame.height; ++y) {
                rows.push_back(y);
            }
        }
        for (const int y : rows) {
            // A copy of the row, because EGifPutLine takes a pointer to mutable pixels while the
            // frame is const.
            std::vector<GifPixelType> line(frame.pixels.begin() + y * frame.width,
                                           frame.pixels.begin() + (y + 1) * frame.width);
            EGifPutLine(gif, line.data(), frame.width);
        }
    }
    EGifCloseFile(gif, &error);
    return bytes;
}

inline GraphicsControlBlock control(int disposal, int delay, int transparent = NO_TRANSPARENT_COLOR) {
    return GraphicsControlBlock{disposal, false, delay, transparent};
}

} // namespace GIFTestSupport
