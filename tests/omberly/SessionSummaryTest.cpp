/*
 * Checks that a session summary survives a JSON round trip with and without its thumbnail bytes,
 * and that a missing required member is refused.
 */
#include "Omberly/SessionSummary.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

using namespace Omberly;

TEST(SessionSummary, ThumbnailIsOptionalBytes) {
    const SessionSummary plain{QStringLiteral("20260613_181502_abcdefghjk"), false, true, std::nullopt};
    const QByteArray json = BoothJSON::compactEncoder().encode(plain);
    // An absent thumbnail leaves the key out altogether.
    EXPECT_FALSE(json.contains("thumbnail"));
    EXPECT_EQ(BoothJSON::decoder().decode<SessionSummary>(json), plain);

    SessionSummary withThumb = plain;
    // The length is given because the fourth byte is zero; without it the array would end after
    // three bytes.
    withThumb.thumbnail = QByteArray("\xff\xd8\xff\x00jpeg", 8);
    EXPECT_EQ(BoothJSON::decoder().decode<SessionSummary>(BoothJSON::compactEncoder().encode(withThumb)),
              withThumb);
    EXPECT_EQ(BoothJSON::decoder().decode<SessionSummary>(
                  R"({"name":"s","hidden":true,"animated":false,"thumbnail":null})"),
              (SessionSummary{QStringLiteral("s"), true, false, std::nullopt}));
    // Here "animated" is missing, and it has no default.
    EXPECT_THROW(BoothJSON::decoder().decode<SessionSummary>(R"({"name":"s","hidden":true})"), DecodingError);
}
