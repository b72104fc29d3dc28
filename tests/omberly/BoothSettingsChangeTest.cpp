/*
 * Checks a partial update of the booth settings, in which an absent field means no change. Fields
 * are written when set, and null reads the same as absent. A malformed field fails the whole
 * change, while an unknown print mode or smoothing text just leaves that field unset. The helpers
 * compact and decodedChange convert between value and text, and changeFailure captures the error.
 * The last test makes sure that the email key stays out of debug output and error messages.
 */
#include "Omberly/BoothSettingsChange.h"
#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace Omberly;

namespace {

using PrinterChoice = BoothSettingsChange::PrinterChoice;
using SecretChange = BoothSettingsChange::SecretChange;

QByteArray compact(const BoothSettingsChange& change) {
    return BoothJSON::compactEncoder().encode(change);
}

BoothSettingsChange decodedChange(const char* json) {
    return BoothJSON::decoder().decode<BoothSettingsChange>(QByteArray(json));
}

// Gives nullopt when the text decodes, which the callers treat as a test failure.
std::optional<DecodingError> changeFailure(const char* json) {
    try {
        decodedChange(json);
    } catch (const DecodingError& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

TEST(BoothSettingsChange, EmptyChangeIsAnEmptyObject) {
    EXPECT_EQ(compact(BoothSettingsChange{}), QByteArray("{}"));
    EXPECT_EQ(decodedChange("{}"), BoothSettingsChange{});
    // Null for each field reads as no change, and "unknown" is ignored although it has a value.
    // The line breaks in the raw string are plain JSON whitespace.
    const char* allNull = R"({"countdown": null, "copies": null, "idleTimeoutSeconds": null,
        "filtersEnabled": null, "printMode": null, "shareEnabled": null, "autoGif": null, "saveToPhotos": null,
        "retakeEachPhoto": null, "skinSmoothing": null, "printer": null, "camera": null,
        "deleteAfterDownload": null, "email": null, "emailKey": null, "unknown": 1})";
    EXPECT_EQ(decodedChange(allNull), BoothSettingsChange{});
}

TEST(BoothSettingsChange, EveryFieldSurvivesTheRoundTrip) {
    // Several values here look empty but are real changes: a timeout of 0, false, PrintMode::off
    // and SecretChange::Remove. A coder that tested the value instead of its presence would drop
    // them.
    const BoothSettingsChange change{
        .countdown = 5,
        .copies = 2,
        .idleTimeoutSeconds = 0,
        .filtersEnabled = false,
        .printMode = PrintMode::off,
        .shareEnabled = true,
        .autoGif = true,
        .saveToPhotos = false,
        .retakeEachPhoto = true,
        .skinSmoothing = SkinSmoothing::strong,
        .printer = PrinterChoice::Printer{.id = u"dnp"_s},
        .camera = u"video:0x1234"_s,
        .deleteAfterDownload = true,
        .email = BoothSettingsChange::EmailChange{.provider = u"resend"_s,
                                                  .fromAddress = u"booth@example.org"_s,
                                                  .fromName = u"Booth"_s,
                                                  .subject = u"{event}"_s,
                                                  .body = u"Hi"_s},
        .emailKey = SecretChange::Remove{},
    };
    const QJsonObject json = JSONCoder<BoothSettingsChange>::encode(change).toObject();
    // One key for each of the 15 fields set above. A new field needs a value there and a higher
    // count here, or the round trip says nothing about it.
    EXPECT_EQ(json.size(), 15);
    EXPECT_EQ(json[u"printMode"_s], QJsonValue(u"off"_s));
    EXPECT_EQ(json[u"skinSmoothing"_s], QJsonValue(u"strong"_s));
    EXPECT_EQ(json[u"email"_s].toObject().keys(),
              (QStringList{u"body"_s, u"fromAddress"_s, u"fromName"_s, u"provider"_s, u"subject"_s}));
    // Both encoders must give text that reads back equal, so the layout of the text carries no
    // meaning.
    for (const auto& encoder : {BoothJSON::encoder(), BoothJSON::compactEncoder()}) {
        EXPECT_EQ(BoothJSON::decoder().decode<BoothSettingsChange>(encoder.encode(change)), change);
    }
}

TEST(BoothSettingsChange, EnumerationCasesHaveTheirExactForm) {
    // Choices are objects keyed by the case name. A named payload keeps its name, as in
    // {"printer":{"id":...}}, an unnamed one goes under "_0", and a case without payload is an
    // empty object.
    const struct {
        BoothSettingsChange change;
        const char* json;
    } cases[] = {
        {{.printer = PrinterChoice::None{}}, R"({"printer":{"none":{}}})"},
        {{.printer = PrinterChoice::Printer{.id = u"Canon_SELPHY"_s}},
         R"({"printer":{"printer":{"id":"Canon_SELPHY"}}})"},
        {{.emailKey = SecretChange::Set{.key = u"re_123"_s}}, R"({"emailKey":{"set":{"_0":"re_123"}}})"},
        {{.emailKey = SecretChange::Remove{}}, R"({"emailKey":{"remove":{}}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact(c.change), QByteArray(c.json));
        EXPECT_EQ(decodedChange(c.json), c.change) << c.json;
    }
    // "default" is no case name, so it does not count as a second key, and the "id" inside "none"
    // is ignored.
    EXPECT_EQ(decodedChange(R"({"printer": {"none": {"id": "x"}, "default": {}}})").printer,
              PrinterChoice::None{});
    EXPECT_EQ(decodedChange(R"({"emailKey": {"remove": {"_0": "x"}}})").emailKey, SecretChange::Remove{});
}

TEST(BoothSettingsChange, MalformedFieldsFailTheWholeChange) {
    const char* invalidKeys = "Invalid number of keys found, expected one.";
    // Paths go down through the case name, so a printer without its ID fails at
    // "printer.printer.id": the field, the case, then the member. A wrong number of case keys is
    // reported at the field itself. The email change has no optional parts here: leaving out the
    // body fails it.
    const struct {
        const char* json;
        DecodingError::Kind kind;
        const char* path;
        const char* description; // checked when given
    } cases[] = {
        {R"({"printer": {}})", DecodingError::Kind::typeMismatch, "printer", invalidKeys},
        {R"({"printer": {"none": {}, "printer": {"id": "a"}}})", DecodingError::Kind::typeMismatch, "printer",
         invalidKeys},
        {R"({"printer": {"printer": {}}})", DecodingError::Kind::keyNotFound, "printer.printer.id", nullptr},
        {R"({"printer": "none"})", DecodingError::Kind::typeMismatch, "printer", nullptr},
        {R"({"emailKey": {"set": {}}})", DecodingError::Kind::keyNotFound, "emailKey.set._0", nullptr},
        {R"({"emailKey": {"Remove": {}}})", DecodingError::Kind::typeMismatch, "emailKey", invalidKeys},
        {R"({"email": {"provider": "resend", "fromAddress": "a", "fromName": "b", "subject": "c"}})",
         DecodingError::Kind::keyNotFound, "email.body", nullptr},
        {R"({"copies": 1.5})", DecodingError::Kind::dataCorrupted, "copies", nullptr},
        {R"({"camera": 3})", DecodingError::Kind::typeMismatch, "camera", nullptr},
        {R"({"autoGif": "yes"})", DecodingError::Kind::typeMismatch, "autoGif", nullptr},
        {"[]", DecodingError::Kind::typeMismatch, "", nullptr},
    };
    for (const auto& c : cases) {
        const auto failure = changeFailure(c.json);
        ASSERT_TRUE(failure) << c.json;
        EXPECT_EQ(failure->kind(), c.kind) << c.json;
        EXPECT_EQ(failure->path(), QString::fromLatin1(c.path)) << c.json;
        // Rows with a null description check kind and path and leave the wording open.
        if (c.description) {
            EXPECT_EQ(failure->description(), QString::fromLatin1(c.description)) << c.json;
        }
    }
}

// Unlike a snapshot, a change must not turn an unknown print mode or smoothing text into the first
// case: the booth would apply it.
TEST(BoothSettingsChange, UnknownPrintModeOrSmoothingChangesNothing) {
    // The two fields are judged separately: an unknown print mode does not stop a valid "off" for
    // smoothing from being read. Matching is case-sensitive, so "Automatic" counts as unknown.
    const struct {
        const char* json;
        std::optional<PrintMode> printMode;
        std::optional<SkinSmoothing> skinSmoothing;
    } cases[] = {
        {R"({"printMode": "automatic", "skinSmoothing": "light"})", PrintMode::automatic,
         SkinSmoothing::light},
        {R"({"printMode": "sometimes", "skinSmoothing": "extreme"})", std::nullopt, std::nullopt},
        {R"({"printMode": "Automatic", "skinSmoothing": "Light"})", std::nullopt, std::nullopt},
        {R"({"printMode": "", "skinSmoothing": "off"})", std::nullopt, SkinSmoothing::off},
        {R"({"printMode": "manual", "skinSmoothing": "medium"})", PrintMode::manual, std::nullopt},
    };
    for (const auto& c : cases) {
        const BoothSettingsChange change = decodedChange(c.json);
        EXPECT_EQ(change.printMode, c.printMode) << c.json;
        EXPECT_EQ(change.skinSmoothing, c.skinSmoothing) << c.json;
    }
    // The unknown mode is dropped and the valid copies value stays. Encoding the result gives
    // {"copies":2}, so the unknown text is not passed on either.
    const BoothSettingsChange mixed = decodedChange(R"({"printMode": "sometimes", "copies": 2})");
    EXPECT_EQ(mixed, (BoothSettingsChange{.copies = 2}));
    EXPECT_EQ(compact(mixed), QByteArray(R"({"copies":2})"));

    // The tolerance covers unknown strings alone. A number, an object or a boolean in these fields
    // still fails the change.
    for (const char* json :
         {R"({"printMode": 1})", R"({"skinSmoothing": {"off": {}}})", R"({"printMode": true})"}) {
        const auto failure = changeFailure(json);
        ASSERT_TRUE(failure) << json;
        EXPECT_EQ(failure->kind(), DecodingError::Kind::typeMismatch) << json;
    }
}

TEST(BoothSettingsChange, TheKeyIsNeverPrintedOrInErrors) {
    // The same text is spelled out in the JSON inputs below. Change them together, or the checks
    // for its absence would pass without testing anything.
    const QString key = QStringLiteral("re_SECRET_4f9a");
    const BoothSettingsChange change{.copies = 3, .emailKey = SecretChange::Set{.key = key}};
    QString text;
    // The temporary QDebug ends with this statement, so text is complete before it is checked.
    // Both the whole change and the secret alone are printed, since each has its own output.
    QDebug(&text) << change << *change.emailKey;
    EXPECT_FALSE(text.contains(key)) << text.toStdString();
    // These two checks keep the test from passing on empty output: the other fields and the kind
    // of secret change must still be visible.
    EXPECT_TRUE(text.contains(QStringLiteral("\"copies\":3"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("SecretChange::set"))) << text.toStdString();

    text.clear();
    // With nospace there is no trailing blank, so the whole output can be compared.
    QDebug(&text).nospace() << SecretChange(SecretChange::Remove{});
    EXPECT_EQ(text.toStdString(), "SecretChange::remove");

    // The key sits where different errors arise: beside a second case, in place of the payload
    // object, in an unrelated number field, and in place of the whole secret change. An error
    // message that quoted the offending value would reveal it.
    for (const char* json : {R"({"emailKey": {"set": {"_0": "re_SECRET_4f9a"}, "remove": {}}})",
                             R"({"emailKey": {"set": "re_SECRET_4f9a"}})",
                             R"({"emailKey": {"set": {"_0": "re_SECRET_4f9a"}}, "copies": "re_SECRET_4f9a"})",
                             R"({"emailKey": "re_SECRET_4f9a"})"}) {
        const auto failure = changeFailure(json);
        ASSERT_TRUE(failure) << json;
        EXPECT_FALSE(QString::fromUtf8(failure->what()).contains(key)) << json;
    }
}
