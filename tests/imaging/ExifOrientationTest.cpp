#include "imaging/ExifOrientation.h"

#include <gtest/gtest.h>

using Snapwell::ExifOrientation::fromTIFF;

namespace {

QByteArray bytes(const char* data, int size) {
    return QByteArray(data, size);
}

} // namespace

// A block without the tag reads as upright; one that cannot be read is told apart, so a caller that
// must not guess can leave the picture to a reader that turns it.
TEST(ExifOrientation, TellsATagNoTagAndAnUnreadableBlockApart) {
    struct Case {
        const char* what;
        QByteArray tiff;
        bool readable;
        std::optional<int> tag;
    };
    const Case cases[] = {
        {"little-endian tag", bytes("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 22), true, 6},
        {"big-endian tag", bytes("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x08\0\0", 22), true, 8},
        {"another tag only", bytes("II*\0\x08\0\0\0\x01\0\x0F\x01\x02\0\x01\0\0\0\x06\0\0\0", 22), true,
         std::nullopt},
        {"no entries", bytes("II*\0\x08\0\0\0\0\0", 10), true, std::nullopt},
        {"orientation of the wrong type",
         bytes("II*\0\x08\0\0\0\x01\0\x12\x01\x04\0\x01\0\0\0\x06\0\0\0", 22), false, std::nullopt},
        {"no byte order", bytes("XX*\0\x08\0\0\0\0\0", 10), false, std::nullopt},
        {"not TIFF's 42", bytes("II+\0\x08\0\0\0\0\0", 10), false, std::nullopt},
        {"directory past the end", bytes("II*\0\xF0\0\0\0\0\0", 10), false, std::nullopt},
        {"entry cut short", bytes("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0", 14), false, std::nullopt},
        {"too short", bytes("II*\0", 4), false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = fromTIFF(c.tiff);
        EXPECT_EQ(read.readable, c.readable) << c.what;
        EXPECT_EQ(read.tag, c.tag) << c.what;
    }
}
