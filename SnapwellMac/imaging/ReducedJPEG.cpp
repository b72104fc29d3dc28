#include "imaging/ReducedJPEG.h"

#include "Platform/BoundedImage.h"
#include "imaging/JPEGErrors.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace Snapwell::ReducedJPEG {

namespace {

using JPEGErrors::ErrorExit;
using JPEGErrors::quietErrors;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// A pixel's four channels in the decoder's order (blue, green, red, filler), worked on side by side.
using Pixel = float __attribute__((vector_size(16)));

Pixel widened(const uchar* pixel) {
    return Pixel{float(pixel[0]), float(pixel[1]), float(pixel[2]), 0.0F};
}

// Which source pixels make up each pixel of a reduction from `from` to `to` pixels along one axis, and
// how much of it each covers: a run of neighbours from `first`, the same number (`taps`) for every
// pixel, those a pixel does not reach weighing nothing. In units where a source pixel is `to` long and a
// reduced one `from`.
class AxisReduction {
public:
    AxisReduction(qint64 from, qint64 to) {
        // A reduced pixel reaches at most this many source pixels.
        m_taps = static_cast<int>((from + to - 1) / to) + 1;
        m_first.reserve(static_cast<size_t>(to));
        m_weights.assign(static_cast<size_t>(to) * static_cast<size_t>(m_taps), 0.0F);
        for (qint64 d = 0; d < to; ++d) {
            const qint64 start = d * from;
            const qint64 end = start + from;
            const qint64 first = start / to;
            m_first.push_back(static_cast<int>(first));
            for (qint64 i = first; i * to < end; ++i) {
                const qint64 covered = std::min((i + 1) * to, end) - std::max(i * to, start);
                m_weights[static_cast<size_t>(d * m_taps + i - first)] =
                    float(double(covered) / double(from));
            }
        }
    }

    // Source pixels a row needs beyond its own for the last pixels' taps.
    int padding() const { return m_taps; }

    // The reduced row from a row of 4-byte pixels (with `padding` more after it).
    void reduceRow(const uchar* pixels, Pixel* reduced) const {
        // The usual reductions, after the decoder's own by eighths, reach two to four pixels: a loop of a
        // known length the compiler unrolls.
        switch (m_taps) {
        case 2:
            reduceRowWith<2>(pixels, reduced);
            return;
        case 3:
            reduceRowWith<3>(pixels, reduced);
            return;
        case 4:
            reduceRowWith<4>(pixels, reduced);
            return;
        default:
            reduceRowWith<0>(pixels, reduced);
        }
    }

private:
    template <int KnownTaps>
    void reduceRowWith(const uchar* pixels, Pixel* reduced) const {
        const int taps = KnownTaps > 0 ? KnownTaps : m_taps;
        const float* weights = m_weights.data();
        for (size_t d = 0; d < m_first.size(); ++d) {
            const uchar* pixel = pixels + 4 * static_cast<size_t>(m_first[d]);
            Pixel sum{};
            for (int k = 0; k < taps; ++k) {
                sum += weights[k] * widened(pixel + 4 * k);
            }
            weights += taps;
            reduced[d] = sum;
        }
    }

    int m_taps = 1;
    std::vector<int> m_first;
    std::vector<float> m_weights;
};

// Pixel memory for the reduced pictures, mapped for them alone and kept when a picture goes, for the
// next picture of about its size: fresh memory is slow to come by (in a virtual machine the first writes
// to it cost about as much as the decoding), and memory from the allocator would stay with the thread
// that decoded into it, each worker keeping its own. What is kept is bounded, and dropped before more is
// mapped, so kept and held together are no more than the most the pictures ever needed at once.
class PixelMemory {
public:
    struct Block {
        void* memory = nullptr;
        std::size_t bytes = 0;
    };

    static Block take(std::size_t bytes) {
        {
            std::lock_guard lock(s_mutex);
            // The smallest kept block that holds the picture without wasting much.
            auto best = s_kept.end();
            for (auto it = s_kept.begin(); it != s_kept.end(); ++it) {
                if (it->bytes >= bytes && it->bytes <= bytes + bytes / 4 &&
                    (best == s_kept.end() || it->bytes < best->bytes)) {
                    best = it;
                }
            }
            if (best != s_kept.end()) {
                const Block block = *best;
                s_keptBytes -= block.bytes;
                s_kept.erase(best);
                return block;
            }
            // None fits: the oldest goes, so the new block does not come on top of it.
            if (!s_kept.empty()) {
                unmap(s_kept.front());
                s_keptBytes -= s_kept.front().bytes;
                s_kept.erase(s_kept.begin());
            }
        }
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? Block{} : Block{memory, bytes};
    }

    static void give(Block block) {
        std::lock_guard lock(s_mutex);
        s_kept.push_back(block);
        s_keptBytes += block.bytes;
        while (s_keptBytes > kMaxKeptBytes) {
            unmap(s_kept.front());
            s_keptBytes -= s_kept.front().bytes;
            s_kept.erase(s_kept.begin());
        }
    }

private:
    // Four slots' pictures of a large page.
    static constexpr std::size_t kMaxKeptBytes = std::size_t{48} << 20;

    static void unmap(const Block& block) { munmap(block.memory, block.bytes); }

    static inline std::mutex s_mutex;
    static inline std::vector<Block> s_kept;
    static inline std::size_t s_keptBytes = 0;
};

// A blank picture in pixel memory of its own (see PixelMemory).
QImage pictureOfItsOwn(QSize size) {
    const auto bytesPerLine = static_cast<std::size_t>(size.width()) * 4;
    const PixelMemory::Block block =
        PixelMemory::take(bytesPerLine * static_cast<std::size_t>(size.height()));
    if (block.memory == nullptr) {
        return {};
    }
    return QImage(
        static_cast<uchar*>(block.memory), size.width(), size.height(), static_cast<qsizetype>(bytesPerLine),
        QImage::Format_RGB32,
        [](void* info) {
            auto* owned = static_cast<PixelMemory::Block*>(info);
            PixelMemory::give(*owned);
            delete owned;
        },
        new PixelMemory::Block(block));
}

int toByte(float value) {
    return std::clamp(static_cast<int>(value + 0.5F), 0, 255);
}

// One decode: the decoder, its rows as they come and the reduced picture they are added to.
class Decoder {
public:
    Decoder(FILE* file, QSize size) : m_size(size) {
        m_info.err = quietErrors(m_errors);
        jpeg_create_decompress(&m_info);
        jpeg_stdio_src(&m_info, file);
    }
    ~Decoder() { jpeg_destroy_decompress(&m_info); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    std::optional<QImage> run() {
        if (!decode()) {
            return std::nullopt;
        }
        return m_reduced;
    }

private:
    // The only frame a decoder error jumps back to: nothing in it needs destroying.
    bool decode() {
        if (setjmp(m_errors.jump) != 0) {
            return false;
        }
        jpeg_read_header(&m_info, TRUE);
        if (!startDecoding()) {
            return false;
        }
        JSAMPROW row = m_row.data();
        while (m_info.output_scanline < m_info.output_height) {
            if (jpeg_read_scanlines(&m_info, &row, 1) != 1) {
                return false;
            }
            addRow();
        }
        jpeg_finish_decompress(&m_info);
        return m_nextRow == m_size.height();
    }

    bool startDecoding() {
        const bool colours = (m_info.jpeg_color_space == JCS_YCbCr || m_info.jpeg_color_space == JCS_RGB) &&
                             m_info.num_components == 3;
        const bool grey = m_info.jpeg_color_space == JCS_GRAYSCALE && m_info.num_components == 1;
        const qint64 width = m_info.image_width;
        const qint64 height = m_info.image_height;
        if (!(colours || grey) || !Platform::imageWithinBounds(width, height) || width < m_size.width() ||
            height < m_size.height()) {
            return false;
        }
        // As Qt's reader: the fewest eighths of the picture that still cover the wanted size.
        const double shrink = std::min(double(width) / m_size.width(), double(height) / m_size.height());
        m_info.scale_num = static_cast<unsigned int>(std::clamp(std::ceil(8 / shrink), 1.0, 8.0));
        m_info.scale_denom = 8;
        m_info.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&m_info);
        const qint64 decodedWidth = m_info.output_width;
        const qint64 decodedHeight = m_info.output_height;
        if (decodedWidth < m_size.width() || decodedHeight < m_size.height() ||
            m_info.output_components != 4) {
            return false;
        }
        m_reduced = pictureOfItsOwn(m_size);
        if (m_reduced.isNull()) {
            return false;
        }
        m_columns = std::make_unique<AxisReduction>(decodedWidth, m_size.width());
        m_rowHeight = decodedHeight;
        m_row.assign(static_cast<size_t>(decodedWidth + m_columns->padding()) * 4, 0);
        m_reducedRow.resize(static_cast<size_t>(m_size.width()));
        m_sum.assign(static_cast<size_t>(m_size.width()), Pixel{});
        return true;
    }

    // Adds the decoder's latest row to the reduced rows it overlaps, and writes each it completes. In
    // units where a decoded row is the reduced height long and a reduced row the decoded height.
    void addRow() {
        m_columns->reduceRow(m_row.data(), m_reducedRow.data());
        const qint64 reducedHeight = m_size.height();
        qint64 at = m_decodedRow * reducedHeight;
        const qint64 end = at + reducedHeight;
        while (at < end && m_nextRow < reducedHeight) {
            const qint64 rowEnd = (m_nextRow + 1) * m_rowHeight;
            const qint64 covered = std::min(end, rowEnd) - at;
            const float weight = float(double(covered) / double(m_rowHeight));
            for (size_t x = 0; x < m_sum.size(); ++x) {
                m_sum[x] += weight * m_reducedRow[x];
            }
            at += covered;
            if (at == rowEnd) {
                writeRow();
            }
        }
        ++m_decodedRow;
    }

    void writeRow() {
        auto* out = reinterpret_cast<QRgb*>(m_reduced.scanLine(static_cast<int>(m_nextRow)));
        for (size_t x = 0; x < m_sum.size(); ++x) {
            const Pixel& pixel = m_sum[x];
            out[x] = qRgb(toByte(pixel[2]), toByte(pixel[1]), toByte(pixel[0]));
        }
        std::fill(m_sum.begin(), m_sum.end(), Pixel{});
        ++m_nextRow;
    }

    const QSize m_size;
    jpeg_decompress_struct m_info{};
    ErrorExit m_errors{};
    QImage m_reduced;
    std::unique_ptr<AxisReduction> m_columns;
    qint64 m_rowHeight = 0;
    std::vector<uchar> m_row;
    std::vector<Pixel> m_reducedRow;
    std::vector<Pixel> m_sum;
    qint64 m_decodedRow = 0;
    qint64 m_nextRow = 0;
};

} // namespace

std::optional<QImage> decode(const QString& path, QSize size) {
    if (size.isEmpty()) {
        return std::nullopt;
    }
    const std::unique_ptr<FILE, FileCloser> file(std::fopen(QFile::encodeName(path).constData(), "rb"));
    struct stat about {};
    if (!file || fstat(fileno(file.get()), &about) != 0 || !S_ISREG(about.st_mode) ||
        about.st_size > Platform::maxImageFileBytes) {
        return std::nullopt;
    }
    Decoder decoder(file.get(), size);
    return decoder.run();
}

} // namespace Snapwell::ReducedJPEG
