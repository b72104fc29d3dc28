/*
 * Builds small camera files in memory so that decoding can be tested without sample files. The
 * HEIF path copies a QImage into a libheif image, encodes it and collects the output in a byte
 * array. The DNG path fills a 16-bit RGB buffer, records the tags that describe it in a TIFF
 * builder and lets the builder lay out the file in one go. Offsets are worked out before any byte
 * is written, so the layout pass and the writing pass must agree on order and padding.
 */
#pragma once

// Camera files made in the test: a HEIF encoded with libheif and a linear DNG written by hand.

#include <libheif/heif.h>

#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace CameraFiles {

// The picture as HEIF (HEVC), or empty when no encoder is available.
inline QByteArray heif(const QImage& picture) {
    // This layout has four bytes per pixel in R, G, B, A order, which is what the interleaved RGBA
    // plane below expects.
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    // The context frees itself on each return path; the encoder and the image are released by
    // hand.
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                              &heif_context_free);
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder).code !=
        heif_error_Ok) {
        return {};
    }
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image* image = nullptr;
    heif_image_create(rgba.width(), rgba.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &image);
    heif_image_add_plane(image, heif_channel_interleaved, rgba.width(), rgba.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copied row by row because libheif chooses its own stride, which may be larger than width
    // times 4.
    for (int y = 0; y < rgba.height(); ++y) {
        std::memcpy(plane + qsizetype(y) * stride, rgba.constScanLine(y), size_t(rgba.width()) * 4);
    }
    const heif_error encoded = heif_context_encode_image(context.get(), image, encoder, nullptr, nullptr);
    // Both are released before the result is checked, so a failed encode does not leak them.
    heif_image_release(image);
    heif_encoder_release(encoder);
    if (encoded.code != heif_error_Ok) {
        return {};
    }
    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // libheif takes a plain function pointer, so the lambda captures nothing and reaches the byte
    // array through userdata. It appends, so output that arrives in several pieces is joined in
    // order.
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    if (heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok) {
        return {};
    }
    return bytes;
}

// A little-endian TIFF directory builder, enough for a DNG.
class TiffWriter {
public:
    // The value must already be little-endian bytes. The count is the number of values of the
    // given type, not of bytes: three shorts have count 3 and six bytes.
    void entry(quint16 tag, quint16 type, quint32 count, QByteArray value) {
        m_entries.push_back({tag, type, count, std::move(value)});
    }
    void shorts(quint16 tag, std::vector<quint16> values) {
        QByteArray bytes;
        for (quint16 v : values) {
            bytes.append(le16(v));
        }
        entry(tag, 3, quint32(values.size()), bytes);
    }
    void longs(quint16 tag, std::vector<quint32> values) {
        QByteArray bytes;
        for (quint32 v : values) {
            bytes.append(le32(v));
        }
        entry(tag, 4, quint32(values.size()), bytes);
    }
    // TIFF counts the terminating zero as part of the text, so "Lumabo" is stored with count 7.
    void ascii(quint16 tag, const char* text) {
        const QByteArray bytes = QByteArray(text) + '\0';
        entry(tag, 2, quint32(bytes.size()), bytes);
    }
    // Each pair is a signed numerator and denominator, eight bytes together but one value in the
    // count.
    void srationals(quint16 tag, std::vector<std::pair<qint32, qint32>> values) {
        QByteArray bytes;
        for (auto [n, d] : values) {
            bytes.append(le32(quint32(n))).append(le32(quint32(d)));
        }
        entry(tag, 10, quint32(values.size()), bytes);
    }

    // The file: header, directory, out-of-line values, then `pixels`; `stripOffsetTag` gets the
    // pixels' offset.
    QByteArray file(const QByteArray& pixels, quint16 stripOffsetTag) {
        // TIFF wants directory entries in ascending tag order, so callers may add them in any
        // order.
        std::sort(m_entries.begin(), m_entries.end(),
                  [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        const quint32 directory = 8;
        // Two bytes for the entry count, twelve per entry and four for the offset of the next
        // directory. The 19 entries of linearDNG give 2 + 228 + 4 = 234, so their out-of-line
        // values start at 8 + 234 = 242.
        const quint32 directorySize = 2 + quint32(m_entries.size()) * 12 + 4;
        // Values longer than four bytes follow the directory, each at an even offset.
        std::vector<quint32> offsets(m_entries.size(), 0);
        quint32 cursor = directory + directorySize;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].value.size() > 4) {
                offsets[i] = cursor;
                cursor += quint32(m_entries[i].value.size());
                // Rounds up to an even offset: a 7-byte text placed at 248 ends at 255, and the
                // next value starts at 256.
                cursor += cursor % 2;
            }
        }
        const quint32 pixelOffset = cursor;
        // The explicit length keeps the zero byte, which a plain C string would lose. With the
        // directory offset that follows, the header is eight bytes.
        QByteArray out("II*\0", 4);
        out.append(le32(directory));
        out.append(le16(quint16(m_entries.size())));
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const Entry& e = m_entries[i];
            out.append(le16(e.tag)).append(le16(e.type)).append(le32(e.count));
            // The caller's value for this tag is only a placeholder, since the pixel offset is not
            // known until the other values are laid out. The entry must be a single long, because
            // four bytes are written here.
            if (e.tag == stripOffsetTag) {
                out.append(le32(pixelOffset));
            } else if (e.value.size() > 4) {
                out.append(le32(offsets[i]));
            } else {
                out.append(e.value.leftJustified(4, '\0'));
            }
        }
        // A zero offset says that no further directory follows.
        out.append(le32(0));
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].value.size() > 4) {
                out.append(m_entries[i].value);
                // Must repeat the padding of the layout pass above, or the offsets already written
                // would point to the wrong bytes.
                if (out.size() % 2) {
                    out.append('\0');
                }
            }
        }
        return out + pixels;
    }

private:
    struct Entry {
        quint16 tag;
        quint16 type;
        quint32 count;
        QByteArray value;
    };
    static QByteArray le16(quint16 v) {
        QByteArray b(2, '\0');
        qToLittleEndian(v, b.data());
        return b;
    }
    static QByteArray le32(quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    }
    std::vector<Entry> m_entries;
};

// A linear (already demosaiced) 16-bit DNG of a grey picture: dark, with a bright top-left corner
// square of `cornerSide` pixels. `orientation` goes into the TIFF orientation tag.
inline QByteArray linearDNG(quint32 width, quint32 height, quint32 cornerSide, quint16 orientation = 1) {
    // Six bytes per pixel: three channels of two bytes. Widening the width first keeps the product
    // from wrapping in 32 bits.
    QByteArray pixels(qsizetype(width) * height * 6, '\0');
    for (quint32 y = 0; y < height; ++y) {
        for (quint32 x = 0; x < width; ++x) {
            const quint16 level = (x < cornerSide && y < cornerSide) ? 60000 : 3000;
            for (int c = 0; c < 3; ++c) {
                // Samples are interleaved by pixel. With a width of 4, channel 1 of the pixel at x
                // 1, y 2 lands at (2 * 4 + 1) * 6 + 2 = byte 56.
                qToLittleEndian(level, pixels.data() + (qsizetype(y) * width + x) * 6 + c * 2);
            }
        }
    }
    TiffWriter tiff;
    tiff.longs(254, {0});
    tiff.longs(256, {width});
    tiff.longs(257, {height});
    tiff.shorts(258, {16, 16, 16});
    tiff.shorts(259, {1});
    tiff.shorts(262, {34892}); // linear raw
    tiff.ascii(271, "Lumabo");
    tiff.ascii(272, "Test Body");
    // Replaced with the real offset when the file is put together.
    tiff.longs(273, {0});
    tiff.shorts(274, {orientation});
    tiff.shorts(277, {3});
    // As many rows per strip as the picture has, so a single strip, with one offset and one byte
    // count, covers it.
    tiff.longs(278, {height});
    tiff.longs(279, {quint32(pixels.size())});
    tiff.shorts(284, {1});
    tiff.entry(50706, 1, 4, QByteArray::fromHex("01040000")); // DNG version 1.4
    tiff.ascii(50708, "Lumabo Test Body");
    tiff.longs(50717, {65535, 65535, 65535});
    // Thousandths as fractions, so 3240 / 1000 is 3.24. Some coefficients are negative, hence the
    // signed type.
    tiff.srationals(50721, {{3240, 1000},
                            {-1537, 1000},
                            {-499, 1000},
                            {-969, 1000},
                            {1876, 1000},
                            {42, 1000},
                            {56, 1000},
                            {-204, 1000},
                            {1057, 1000}}); // XYZ to linear sRGB
    tiff.shorts(50778, {21});               // D65
    return tiff.file(pixels, 273);
}

} // namespace CameraFiles
