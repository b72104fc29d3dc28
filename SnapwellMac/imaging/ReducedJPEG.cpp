#include "imaging/ReducedJPEG.h"

#include "Platform/BoundedImage.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/stat.h>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace Snapwell::ReducedJPEG {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to the one
// place that called into the decoder.
struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
}

// Warnings (a truncated file is decoded as far as it goes, the rest grey, as Qt does) are not printed.
void stayQuiet(j_common_ptr) {}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Which source pixels make up each pixel of a reduction from `from` to `to` pixels along one axis, and
// how much of it each covers. In units where a source pixel is `to` long and a reduced one `from`.
class AxisReduction {
public:
    AxisReduction(qint64 from, qint64 to) : m_from(from) {
        m_first.reserve(static_cast<size_t>(to) + 1);
        for (qint64 d = 0; d < to; ++d) {
            const qint64 start = d * from;
            const qint64 end = start + from;
            m_first.push_back(static_cast<int>(m_weights.size()));
            for (qint64 i = start / to; i * to < end; ++i) {
                const qint64 covered = std::min((i + 1) * to, end) - std::max(i * to, start);
                m_sources.push_back(static_cast<int>(i));
                m_weights.push_back(float(double(covered) / double(from)));
            }
        }
        m_first.push_back(static_cast<int>(m_weights.size()));
    }

    // The reduced row of three channels from a row of 4-byte pixels.
    void reduceRow(const uchar* pixels, float* reduced) const {
        for (size_t d = 0; d + 1 < m_first.size(); ++d) {
            float c0 = 0;
            float c1 = 0;
            float c2 = 0;
            for (auto k = static_cast<size_t>(m_first[d]); k < static_cast<size_t>(m_first[d + 1]); ++k) {
                const uchar* pixel = pixels + 4 * static_cast<size_t>(m_sources[k]);
                const float weight = m_weights[k];
                c0 += weight * float(pixel[0]);
                c1 += weight * float(pixel[1]);
                c2 += weight * float(pixel[2]);
            }
            reduced[3 * d] = c0;
            reduced[3 * d + 1] = c1;
            reduced[3 * d + 2] = c2;
        }
    }

    qint64 from() const { return m_from; }

private:
    qint64 m_from;
    std::vector<int> m_first;
    std::vector<int> m_sources;
    std::vector<float> m_weights;
};

uchar toByte(float value) {
    return static_cast<uchar>(std::clamp(std::lround(value), 0L, 255L));
}

// One decode: the decoder, its rows as they come and the reduced picture they are added to.
class Decoder {
public:
    Decoder(FILE* file, QSize size) : m_size(size) {
        m_info.err = jpeg_std_error(&m_errors.manager);
        m_errors.manager.error_exit = jumpBack;
        m_errors.manager.output_message = stayQuiet;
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
        m_reduced = QImage(m_size, QImage::Format_RGB32);
        if (m_reduced.isNull()) {
            return false;
        }
        m_columns = std::make_unique<AxisReduction>(decodedWidth, m_size.width());
        m_rowHeight = decodedHeight;
        m_row.resize(static_cast<size_t>(decodedWidth) * 4);
        const auto channels = static_cast<size_t>(m_size.width()) * 3;
        m_reducedRow.resize(channels);
        m_sum.assign(channels, 0.0F);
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
            for (size_t i = 0; i < m_sum.size(); ++i) {
                m_sum[i] += weight * m_reducedRow[i];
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
        for (int x = 0; x < m_size.width(); ++x) {
            const auto at = 3 * static_cast<size_t>(x);
            // The decoder's pixels are blue, green, red, filler in memory.
            out[x] = qRgb(toByte(m_sum[at + 2]), toByte(m_sum[at + 1]), toByte(m_sum[at]));
        }
        std::fill(m_sum.begin(), m_sum.end(), 0.0F);
        ++m_nextRow;
    }

    const QSize m_size;
    jpeg_decompress_struct m_info{};
    ErrorExit m_errors{};
    QImage m_reduced;
    std::unique_ptr<AxisReduction> m_columns;
    qint64 m_rowHeight = 0;
    std::vector<uchar> m_row;
    std::vector<float> m_reducedRow;
    std::vector<float> m_sum;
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
