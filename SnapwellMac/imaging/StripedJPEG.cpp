#include "imaging/StripedJPEG.h"

#include "Platform/BoundedImage.h"
#include "imaging/ExifOrientation.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/ImageWorkers.h"
#include "imaging/JPEGErrors.h"

#include <QColorSpace>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace Snapwell::StripedJPEG {

namespace {

// About this much picture a strip: enough work to outweigh its encoder's setup, and a 12-megapixel
// picture in pieces enough to share among the workers and whatever else they do.
constexpr qint64 kStripPixels = 1'000'000;
constexpr qint64 kMaxStrips = 16;
constexpr int kStripPriority = 1;
// Strips are whole rows of blocks: 16 rows, the encoder halving its chroma both ways.
constexpr int kBlockSide = 16;
// A restart interval is counted in a 16-bit field.
constexpr qint64 kMaxRestartInterval = 65535;
// The bytes of a 32-bit pixel in memory, as QRgb holds them.
constexpr J_COLOR_SPACE kPixelOrder =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
constexpr int kPixelBytes = 4;

constexpr JOCTET kMarker = 0xFF;
constexpr JOCTET kStartOfImage = 0xD8;
constexpr JOCTET kStartOfFrame = 0xC0;
constexpr JOCTET kStartOfScan = 0xDA;
constexpr JOCTET kEndOfImage = 0xD9;
constexpr JOCTET kFirstRestart = 0xD0;
constexpr int kRestartMarkers = 8;
constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kProfileMarker = JPEG_APP0 + 2;
// The most markers of a kind kept from a header: larger ones only need to be seen.
constexpr unsigned int kKeptMarkerBytes = 0xFFFF;

using JPEGErrors::ErrorExit;
using JPEGErrors::quietErrors;

// The density fields Qt's writer records.
struct Density {
    UINT8 unit = 1;
    UINT16 x = 72;
    UINT16 y = 72;
};

// In dots per inch or per centimetre, whichever the dots per metre come closer to in whole numbers.
Density writtenDensity(int perMetreX, int perMetreY) {
    const double perInchX = perMetreX * 2.54 / 100.0;
    const double perInchY = perMetreY * 2.54 / 100.0;
    const double perCmX = perMetreX / 100.0;
    const double perCmY = perMetreY / 100.0;
    const double offInch = std::abs(perInchX - qRound(perInchX)) + std::abs(perInchY - qRound(perInchY));
    const double offCm = (std::abs(perCmX - qRound(perCmX)) + std::abs(perCmY - qRound(perCmY))) * 2.54;
    if (offInch < offCm) {
        return {1, static_cast<UINT16>(qRound(perInchX)), static_cast<UINT16>(qRound(perInchY))};
    }
    return {2, static_cast<UINT16>((perMetreX + 50) / 100), static_cast<UINT16>((perMetreY + 50) / 100)};
}

// The encoder's output, into a vector the caller owns (so nothing leaks when the encoder jumps out).
struct VectorDestination {
    jpeg_destination_mgr manager;
    std::vector<JOCTET>* bytes;
};

void startOutput(j_compress_ptr info) {
    auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
    destination->manager.next_output_byte = destination->bytes->data();
    destination->manager.free_in_buffer = destination->bytes->size();
}

boolean growOutput(j_compress_ptr info) {
    auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
    std::vector<JOCTET>& bytes = *destination->bytes;
    const size_t used = bytes.size();
    // No exception may pass through the library: it leaves as its own errors do.
    bool grown = true;
    try {
        bytes.resize(used * 2);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) {
        info->err->msg_code = JERR_OUT_OF_MEMORY;
        info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    }
    destination->manager.next_output_byte = bytes.data() + used;
    destination->manager.free_in_buffer = bytes.size() - used;
    return TRUE;
}

void endOutput(j_compress_ptr info) {
    auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
    destination->bytes->resize(destination->bytes->size() - destination->manager.free_in_buffer);
}

// Rows of 32-bit pixels, one after another `bytesPerLine` apart.
struct Rows {
    const uchar* first = nullptr;
    qsizetype bytesPerLine = 0;
    int width = 0;
    int count = 0;
};

// One strip of rows, encoded as a picture of its own with the settings Qt's writer uses, into `file`.
class StripEncoder {
public:
    explicit StripEncoder(std::vector<JOCTET>& file) {
        m_info.err = &m_errors.manager;
        quietErrors(m_errors);
        jpeg_create_compress(&m_info);
        m_destination.bytes = &file;
        m_destination.manager.init_destination = startOutput;
        m_destination.manager.empty_output_buffer = growOutput;
        m_destination.manager.term_destination = endOutput;
        m_info.dest = &m_destination.manager;
    }
    ~StripEncoder() { jpeg_destroy_compress(&m_info); }
    StripEncoder(const StripEncoder&) = delete;
    StripEncoder& operator=(const StripEncoder&) = delete;

    // The only frame an encoder error jumps back to: nothing in it needs destroying.
    bool run(const Rows& rows, const Density& density, int quality, unsigned int restartInterval) {
        // About what a detailed photo takes at a high quality; grown when it takes more.
        m_destination.bytes->resize(static_cast<size_t>(rows.width) * static_cast<size_t>(rows.count) / 2 +
                                    4096);
        if (setjmp(m_errors.jump) != 0) {
            return false;
        }
        m_info.image_width = static_cast<JDIMENSION>(rows.width);
        m_info.image_height = static_cast<JDIMENSION>(rows.count);
        m_info.input_components = kPixelBytes;
        m_info.in_color_space = kPixelOrder;
        jpeg_set_defaults(&m_info);
        m_info.density_unit = density.unit;
        m_info.X_density = density.x;
        m_info.Y_density = density.y;
        jpeg_set_quality(&m_info, quality, TRUE);
        m_info.restart_interval = restartInterval;
        jpeg_start_compress(&m_info, TRUE);
        std::array<JSAMPROW, kBlockSide> pointers{};
        while (m_info.next_scanline < m_info.image_height) {
            const auto first = static_cast<int>(m_info.next_scanline);
            const int count = std::min(int(pointers.size()), rows.count - first);
            for (int i = 0; i < count; ++i) {
                // The encoder only reads its rows.
                pointers[static_cast<size_t>(i)] =
                    const_cast<JSAMPROW>(rows.first + qsizetype(first + i) * rows.bytesPerLine);
            }
            jpeg_write_scanlines(&m_info, pointers.data(), static_cast<JDIMENSION>(count));
        }
        jpeg_finish_compress(&m_info);
        return true;
    }

private:
    jpeg_compress_struct m_info{};
    ErrorExit m_errors{};
    VectorDestination m_destination{};
};

// How a picture is cut: strips of the same number of block rows (the last may have fewer), each one
// restart interval, so that every interval but the last has as many blocks.
struct Cut {
    Cut(int width, int pictureHeight) : height(pictureHeight) {
        const qint64 blockRows = (height + kBlockSide - 1) / kBlockSide;
        const qint64 blocksPerRow = (width + kBlockSide - 1) / kBlockSide;
        const qint64 wanted = std::clamp(qint64(width) * height / kStripPixels, qint64{1}, kMaxStrips);
        const qint64 stripBlockRows = std::clamp((blockRows + wanted - 1) / wanted, qint64{1},
                                                 std::max(qint64{1}, kMaxRestartInterval / blocksPerRow));
        strips = (blockRows + stripBlockRows - 1) / stripBlockRows;
        stripRows = static_cast<int>(stripBlockRows * kBlockSide);
        restartInterval = strips > 1 ? static_cast<unsigned int>(stripBlockRows * blocksPerRow) : 0U;
    }

    int top(qsizetype strip) const { return static_cast<int>(strip) * stripRows; }
    int rows(qsizetype strip) const { return std::min(stripRows, height - top(strip)); }

    qsizetype strips = 1;
    int stripRows = 0;
    unsigned int restartInterval = 0;
    int height = 0;
};

// Where the entropy-coded data of an encoder's file starts (after its scan header), or 0 when the file
// is not as the encoder writes it.
size_t scanStart(const std::vector<JOCTET>& file) {
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == kMarker) {
        const JOCTET marker = file[at + 1];
        const size_t length = (size_t(file[at + 2]) << 8) | file[at + 3];
        at += 2 + length;
        if (marker == kStartOfScan) {
            return at <= file.size() ? at : 0;
        }
    }
    return 0;
}

bool endsTheImage(const std::vector<JOCTET>& file) {
    return file.size() >= 2 && file[file.size() - 2] == kMarker && file.back() == kEndOfImage;
}

// Sets the picture height in the frame header of an encoder's file.
bool setHeight(std::vector<JOCTET>& file, size_t headerEnd, int height) {
    size_t at = 2;
    while (at + 7 <= headerEnd && file[at] == kMarker) {
        if (file[at + 1] == kStartOfFrame) {
            file[at + 5] = static_cast<JOCTET>(height >> 8);
            file[at + 6] = static_cast<JOCTET>(height & 0xFF);
            return true;
        }
        at += 2 + ((size_t(file[at + 2]) << 8) | file[at + 3]);
    }
    return false;
}

// The first strip's file with the picture's height, each other strip's data after it behind the next
// restart marker, and the end.
std::optional<QByteArray> joined(std::vector<std::vector<JOCTET>>& files, int height) {
    std::vector<size_t> starts;
    qsizetype total = 0;
    for (const std::vector<JOCTET>& file : files) {
        const size_t start = endsTheImage(file) ? scanStart(file) : 0;
        if (start == 0 || start > file.size() - 2) {
            return std::nullopt;
        }
        starts.push_back(start);
        total += qsizetype(file.size());
    }
    if (files.empty() || !setHeight(files.front(), starts.front(), height)) {
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(total);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::vector<JOCTET>& file = files[i];
        if (i > 0) {
            bytes.append(char(kMarker));
            bytes.append(char(kFirstRestart + (i - 1) % kRestartMarkers));
        }
        const size_t from = i == 0 ? 0 : starts[i];
        bytes.append(reinterpret_cast<const char*>(file.data() + from), qsizetype(file.size() - 2 - from));
    }
    bytes.append(char(kMarker));
    bytes.append(char(kEndOfImage));
    return bytes;
}

// Whether an Exif block leaves the picture as stored: no orientation, or the normal one. Anything it
// cannot read is taken as a turn, left to Qt's reader.
bool upright(const uchar* data, size_t size) {
    constexpr size_t kHeader = 6;
    if (size < kHeader || std::memcmp(data, "Exif\0\0", kHeader) != 0) {
        return false;
    }
    const ExifOrientation::Read read = ExifOrientation::fromTIFF(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data) + kHeader, qsizetype(size - kHeader)));
    return read.readable && (!read.tag || *read.tag == 1);
}

// One full-size decode of a JPEG in memory, a strip of rows at a time, into 32-bit pixels.
class StripDecoder {
public:
    explicit StripDecoder(const QByteArray& bytes) {
        m_info.err = &m_errors.manager;
        quietErrors(m_errors);
        jpeg_create_decompress(&m_info);
        jpeg_mem_src(&m_info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
    }
    ~StripDecoder() { jpeg_destroy_decompress(&m_info); }
    StripDecoder(const StripDecoder&) = delete;
    StripDecoder& operator=(const StripDecoder&) = delete;

    // Reads the header and starts decoding when the file is one this takes.
    bool start() {
        if (setjmp(m_errors.jump) != 0) {
            return false;
        }
        jpeg_save_markers(&m_info, JPEG_COM, kKeptMarkerBytes);
        jpeg_save_markers(&m_info, kExifMarker, kKeptMarkerBytes);
        jpeg_save_markers(&m_info, kProfileMarker, kKeptMarkerBytes);
        jpeg_read_header(&m_info, TRUE);
        const bool colours = (m_info.jpeg_color_space == JCS_YCbCr || m_info.jpeg_color_space == JCS_RGB) &&
                             m_info.num_components == 3;
        if (!colours || !Platform::imageWithinBounds(m_info.image_width, m_info.image_height)) {
            return false;
        }
        // Qt's reader keeps comments as the picture's text and a colour profile as its colour space,
        // and turns the picture as its Exif says: its writer is left those.
        for (jpeg_saved_marker_ptr marker = m_info.marker_list; marker != nullptr; marker = marker->next) {
            if (marker->marker == JPEG_COM || marker->marker == kProfileMarker ||
                (marker->marker == kExifMarker && !upright(marker->data, marker->data_length))) {
                return false;
            }
        }
        m_info.out_color_space = kPixelOrder;
        jpeg_start_decompress(&m_info);
        return m_info.output_components == kPixelBytes;
    }

    int width() const { return static_cast<int>(m_info.output_width); }
    int height() const { return static_cast<int>(m_info.output_height); }

    // The density Qt's writer gives the picture Qt's reader makes of the file: the file's, else that of
    // a new picture.
    Density density() const {
        const QImage fresh(1, 1, QImage::Format_RGB32);
        int perMetreX = fresh.dotsPerMeterX();
        int perMetreY = fresh.dotsPerMeterY();
        if (m_info.density_unit == 1 || m_info.density_unit == 2) {
            const bool perInch = m_info.density_unit == 1;
            const auto x = int(perInch ? 100.0 * m_info.X_density / 2.54 : 100.0 * m_info.X_density);
            const auto y = int(perInch ? 100.0 * m_info.Y_density / 2.54 : 100.0 * m_info.Y_density);
            // As a picture takes them: none is 0.
            perMetreX = x != 0 ? x : perMetreX;
            perMetreY = y != 0 ? y : perMetreY;
        }
        return writtenDensity(perMetreX, perMetreY);
    }

    // The next `count` rows, into rows `bytesPerLine` apart.
    bool read(uchar* into, qsizetype bytesPerLine, int count) {
        if (setjmp(m_errors.jump) != 0) {
            return false;
        }
        std::array<JSAMPROW, kBlockSide> pointers{};
        int done = 0;
        while (done < count) {
            const int batch = std::min(int(pointers.size()), count - done);
            for (int i = 0; i < batch; ++i) {
                pointers[static_cast<size_t>(i)] = into + qsizetype(done + i) * bytesPerLine;
            }
            const auto read = static_cast<int>(
                jpeg_read_scanlines(&m_info, pointers.data(), static_cast<JDIMENSION>(batch)));
            if (read <= 0) {
                return false;
            }
            done += read;
        }
        return true;
    }

    bool finish() {
        if (setjmp(m_errors.jump) != 0) {
            return false;
        }
        jpeg_finish_decompress(&m_info);
        return true;
    }

private:
    jpeg_decompress_struct m_info{};
    ErrorExit m_errors{};
};

std::optional<QByteArray> encodeImage(const QImage& image, int quality) {
    const QImage::Format format = image.format();
    if (image.isNull() || !image.textKeys().isEmpty() || image.colorSpace().isValid() ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied)) {
        return std::nullopt;
    }
    const Cut cut(image.width(), image.height());
    const Density density = writtenDensity(image.dotsPerMeterX(), image.dotsPerMeterY());
    std::vector<std::vector<JOCTET>> files(static_cast<size_t>(cut.strips));
    std::vector<char> encoded(files.size(), 0);
    sideBySide(cut.strips, [&](qsizetype i) {
        const auto at = static_cast<size_t>(i);
        const Rows rows{image.constScanLine(cut.top(i)), image.bytesPerLine(), image.width(), cut.rows(i)};
        StripEncoder encoder(files[at]);
        encoded[at] = encoder.run(rows, density, quality, cut.restartInterval) ? 1 : 0;
    });
    if (std::count(encoded.begin(), encoded.end(), 0) > 0) {
        return std::nullopt;
    }
    return joined(files, image.height());
}

std::optional<QByteArray> reencodeFile(const QString& path, int quality) {
    const std::optional<QByteArray> bytes = ImageIOUtil::readImageFile(path);
    if (!bytes || bytes->size() < 2 || uchar(bytes->at(0)) != kMarker ||
        uchar(bytes->at(1)) != kStartOfImage) {
        return std::nullopt;
    }
    StripDecoder decoder(*bytes);
    if (!decoder.start()) {
        return std::nullopt;
    }
    const int width = decoder.width();
    const Cut cut(width, decoder.height());
    const Density density = decoder.density();
    const auto bytesPerLine = qsizetype(width) * kPixelBytes;
    // Each strip's rows, from their decoding until they are encoded.
    std::vector<std::unique_ptr<uchar[]>> pixels(static_cast<size_t>(cut.strips));
    std::vector<std::vector<JOCTET>> files(static_cast<size_t>(cut.strips));
    std::vector<char> encoded(files.size(), 0);
    bool decoded = true;
    SharedWork encoding(cut.strips, [&](qsizetype i) {
        const auto at = static_cast<size_t>(i);
        // Strips not decoded whole (the decoding failed) have no rows and are left.
        if (!pixels[at]) {
            return;
        }
        const Rows rows{pixels[at].get(), bytesPerLine, width, cut.rows(i)};
        StripEncoder encoder(files[at]);
        encoded[at] = encoder.run(rows, density, quality, cut.restartInterval) ? 1 : 0;
        pixels[at].reset();
    });
    for (qsizetype i = 0; i < cut.strips; ++i) {
        const auto at = static_cast<size_t>(i);
        auto strip = std::make_unique_for_overwrite<uchar[]>(static_cast<size_t>(bytesPerLine * cut.rows(i)));
        if (!decoder.read(strip.get(), bytesPerLine, cut.rows(i))) {
            decoded = false;
            break;
        }
        pixels[at] = std::move(strip);
        // The strip before this one was offered while this one was decoded: when no worker took it, it
        // is encoded here, so a single core holds no more than two strips.
        encoding.runOffered();
        // Ahead of other picture work: its rows are held until it is encoded.
        encoding.offer(i, kStripPriority);
    }
    encoding.finish();
    if (!decoded || !decoder.finish() || std::count(encoded.begin(), encoded.end(), 0) > 0) {
        return std::nullopt;
    }
    return joined(files, decoder.height());
}

} // namespace

// Memory that runs out gives nothing, as Qt's writer gives no file then.
std::optional<QByteArray> encode(const QImage& image, int quality) {
    try {
        return encodeImage(image, quality);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> reencode(const QString& path, int quality) {
    try {
        return reencodeFile(path, quality);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace Snapwell::StripedJPEG
