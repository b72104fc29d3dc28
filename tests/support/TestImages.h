#pragma once

// Pictures made in the test: encoded bytes of painted images, PNGs built by hand (so that huge ones
// cost nothing) and JPEGs carrying an EXIF orientation.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdint>

namespace TestImages {

inline QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// An opaque image of one colour with a differently coloured square in its top-left corner, so that
// tests can tell which way up it is.
inline QImage marked(int width, int height, QColor fill = Qt::red, QColor corner = Qt::blue,
                     int cornerSide = 0) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    const int side = cornerSide > 0 ? cornerSide : std::max(1, std::min(width, height) / 4);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            image.setPixelColor(x, y, corner);
        }
    }
    return image;
}

inline quint32 crc32(const QByteArray& bytes) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        c = table[(c ^ static_cast<quint8>(byte)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

inline QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), chunk.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body), crc.data());
    return chunk + body + crc;
}

// A black one-bit greyscale PNG of any size; its pixel data compresses to almost nothing.
inline QByteArray blackPNG(quint32 width, quint32 height) {
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 1; // bit depth
    header[9] = 0; // greyscale
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
    const qint64 rowBytes = 1 + (qint64(width) + 7) / 8; // filter byte + pixels
    const QByteArray rows(rowBytes * height, '\0');
    const QByteArray zlib = qCompress(rows).mid(4); // qCompress puts the length before the zlib stream
    return png + pngChunk("IDAT", zlib) + pngChunk("IEND", {});
}

// A JPEG header claiming any size, cut off where its pixel data would begin. libjpeg decodes the
// missing data as grey, so a decoder that goes past the header gives a picture.
inline QByteArray headerOnlyJPEG(quint16 width, quint16 height) {
    QByteArray jpeg = encoded(QImage(16, 16, QImage::Format_RGB32), "JPEG");
    const qsizetype frame = jpeg.indexOf(QByteArray::fromHex("FFC0"));
    const qsizetype scan = jpeg.indexOf(QByteArray::fromHex("FFDA"));
    if (frame < 0 || scan < frame) {
        return {};
    }
    qToBigEndian<quint16>(height, jpeg.data() + frame + 5);
    qToBigEndian<quint16>(width, jpeg.data() + frame + 7);
    const quint16 scanLength = qFromBigEndian<quint16>(jpeg.constData() + scan + 2);
    return jpeg.left(scan + 2 + scanLength);
}

// The JPEG with an EXIF block holding only the orientation tag, placed right after the start marker.
inline QByteArray withOrientation(const QByteArray& jpeg, quint16 orientation) {
    QByteArray tiff = QByteArray::fromHex("4D4D002A00000008"   // big-endian TIFF, IFD at 8
                                          "0001"               // one entry
                                          "0112000300000001"); // Orientation, SHORT, 1 value
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xFF);
    tiff += QByteArray::fromHex("0000"
                                "00000000"); // padding, no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment = QByteArray::fromHex("FFE1") + QByteArray(2, '\0') + payload;
    qToBigEndian<quint16>(static_cast<quint16>(payload.size() + 2), segment.data() + 2);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

} // namespace TestImages
