/*
 * Checks the binary frame that carries a kind, a key and a payload: one byte for the kind, four
 * for the key with the highest first, then the payload as it is. Encoding and decoding are held
 * against the same literal bytes, so a matching mistake in both is still noticed. Decoding returns
 * no frame for input it refuses.
 */
#include "Omberly/LinkFrame.h"

#include <gtest/gtest.h>

using Omberly::LinkFrame;
using Kind = LinkFrame::Kind;

namespace {

// Takes ints so that values above 127, such as 0xFF, can be listed without a narrowing error.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(static_cast<char>(v));
    }
    return out;
}

} // namespace

TEST(LinkFrame, EncodesKindKeyBigEndianThenPayload) {
    // Key 258 is 1 * 256 + 2, hence the bytes 0, 0, 1, 2. The largest 32-bit key fills all four
    // bytes with 255.
    const struct {
        LinkFrame frame;
        QByteArray wire;
    } cases[] = {
        {LinkFrame(Kind::collage, 258, bytes({0xFF, 0xD8, 0xFF})), bytes({3, 0, 0, 1, 2, 255, 216, 255})},
        {LinkFrame(Kind::logo, 0, {}), bytes({4, 0, 0, 0, 0})},
        {LinkFrame(Kind::preview, 4294967295u, bytes({9})), bytes({1, 255, 255, 255, 255, 9})},
        {LinkFrame(Kind::startImage, 0x01020304, {}), bytes({7, 1, 2, 3, 4})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.frame.encoded(), c.wire);
        EXPECT_EQ(c.frame.encoded().size(), c.frame.payload.size() + 5);
        EXPECT_EQ(LinkFrame::decode(c.wire), c.frame);
    }
}

TEST(LinkFrame, DecodesTheHeaderAloneAsAnEmptyPayload) {
    const auto frame = LinkFrame::decode(bytes({3, 0, 0, 1, 2}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, Kind::collage);
    EXPECT_EQ(frame->key, 258u);
    EXPECT_TRUE(frame->payload.isEmpty());
}

TEST(LinkFrame, RefusesShortMessagesAndUnknownKinds) {
    // Nothing at all, four bytes where the header needs five, and the kinds 0, 8 and 255, which
    // lie just outside or far from the valid 1 to 7.
    for (const QByteArray& wire : {QByteArray(), bytes({3, 0, 0, 1}), bytes({0, 0, 0, 0, 0, 1}),
                                   bytes({8, 0, 0, 0, 0}), bytes({255, 0, 0, 0, 0})}) {
        EXPECT_FALSE(LinkFrame::decode(wire)) << wire.toHex().toStdString();
    }
    for (int raw = 1; raw <= 7; ++raw) {
        EXPECT_TRUE(LinkFrame::decode(bytes({raw, 0, 0, 0, 0}))) << raw;
    }
}

TEST(LinkFrame, DecodesASliceOfALargerBuffer) {
    const QByteArray buffer = bytes({0xAA, 0xBB, 2, 0, 0, 0, 7, 0x10, 0x20, 0xCC});
    // Takes seven bytes from offset 2: the five of the header and two of payload. The bytes around
    // the slice must not end up in the frame.
    const auto frame = LinkFrame::decode(QByteArrayView(buffer).sliced(2, 7));
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, LinkFrame(Kind::review, 7, bytes({0x10, 0x20})));
}

TEST(LinkFrame, RevisionsAreClampedIntoTheKey) {
    EXPECT_EQ(LinkFrame::clampedKey(-1), 0u);
    EXPECT_EQ(LinkFrame::clampedKey(0), 0u);
    EXPECT_EQ(LinkFrame::clampedKey(41), 41u);
    EXPECT_EQ(LinkFrame::clampedKey(4294967295LL), 4294967295u);
    // One more than the key can hold. A plain cast would wrap it to 0, so the clamp has to come
    // before the narrowing.
    EXPECT_EQ(LinkFrame::clampedKey(4294967296LL), 4294967295u);
}
