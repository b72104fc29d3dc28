/*
 * Pins the capture modes' order, their raw texts and the errors that bad JSON gives. One table of
 * modes is compared with allCases, then each mode is turned into raw text and read back.
 */
#include "Omberly/CaptureMode.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace Omberly;

TEST(CaptureMode, AllCasesInDeclarationOrderWithTheirRawValues) {
    const std::vector<CaptureMode> expected{CaptureMode::photo, CaptureMode::gif, CaptureMode::boomerang};
    EXPECT_EQ(allCases<CaptureMode>(), expected);
    const QStringList raw{u"photo"_s, u"gif"_s, u"boomerang"_s};
    for (size_t i = 0; i < expected.size(); ++i) {
        const QString text = raw.at(static_cast<qsizetype>(i));
        EXPECT_EQ(toRaw(expected[i]), text);
        // The added quotes make the raw text a JSON string; a bare photo would not parse.
        EXPECT_EQ(BoothJSON::decoder().decode<CaptureMode>("\"" + text.toUtf8() + "\""), expected[i]);
    }
}

TEST(CaptureMode, ReadingIsStrict) {
    // A string that matches no raw value is dataCorrupted, so GIF fails because case counts; a
    // boolean or an object is typeMismatch.
    const struct {
        const char* json;
        DecodingError::Kind kind;
    } cases[] = {
        {R"("GIF")", DecodingError::Kind::dataCorrupted},
        {R"("video")", DecodingError::Kind::dataCorrupted},
        {"true", DecodingError::Kind::typeMismatch},
        {R"({"photo": {}})", DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        try {
            BoothJSON::decoder().decode<CaptureMode>(c.json);
            ADD_FAILURE() << c.json;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.json;
        }
    }
}
