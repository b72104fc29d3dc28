/*
 * Checks the JSON form of admin requests and responses in both directions: tables pair a value
 * with its expected compact text, encode the value, decode the text and compare. The helpers json,
 * read and failure wrap the coder, so a test can look at bytes, a value or the DecodingError. The
 * two table tests collect case names in a set and compare its size with caseNames(), so a new case
 * without a row makes them fail. Other tests cover refused input, equality, the operator command's
 * raw text, the event list and thumbnail bytes.
 */
#include "Omberly/AdminRequest.h"
#include "Omberly/AdminResponse.h"
#include "Omberly/BoothJSON.h"

#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

using namespace Omberly;
using namespace Qt::Literals::StringLiterals;
using R = AdminRequest;
using A = AdminResponse;

namespace {

// Compact output can be compared byte for byte with a literal. The expected texts below list
// members alphabetically, so a new member has to go in its sorted place, not where the struct
// declares it.
template <class T>
QByteArray json(const T& value) {
    return BoothJSON::compactEncoder().encode(value);
}

template <class T>
T read(const QByteArray& text) {
    return BoothJSON::decoder().decode<T>(text);
}

// Turns the thrown DecodingError into a value, with nullopt meaning that the text decoded. An
// exception of another type is not caught here and ends the calling test as a failure.
template <class T>
std::optional<DecodingError> failure(const QByteArray& text) {
    try {
        read<T>(text);
    } catch (const DecodingError& e) {
        return e;
    }
    return std::nullopt;
}

Event sampleEvent() {
    // A fixed UTC time keeps the encoded event the same in whatever time zone the tests run.
    const QDateTime when(QDate(2026, 6, 13), QTime(18, 0), Qt::UTC);
    return Event(u"gala-2026"_s, u"Gala"_s, when, {u"strip"_s}, EventSettings(), EventBranding(), when);
}

LayoutSummary sampleLayout() {
    return LayoutSummary(u"strip"_s, u"Strip"_s, u"Four shots"_s, 1200, 1800, {SlotRect(10, 20, 300, 200)},
                         CaptureMode::photo);
}

} // namespace

TEST(AdminRequest, EveryCaseHasItsJSONForm) {
    // The hex escape stops at P, which is not a hex digit, so the first byte is 0x89. Eight bytes
    // fall into groups of 3, 3 and 2, which gives twelve base64 characters ending in one "=".
    const QByteArray png("\x89PNG\r\n\x1a\n", 8); // "iVBORw0KGgo="
    // Payload members with a name appear under that name, while saveSettings, operatorCommand and
    // remoteIntent put their single value under "_0". Images are base64 with padding: the two
    // bytes "ab" give "YWI=" and the single byte "a" gives "YQ==". A case without payload still
    // has an empty object as its value.
    const struct {
        AdminRequest request;
        QByteArray json;
    } cases[] = {
        {R::Unlock{u"ab"_s.repeated(32)}, "{\"unlock\":{\"password\":\"" + "ab"_ba.repeated(32) + "\"}}"},
        {R::ListEvents{}, R"({"listEvents":{}})"},
        {R::DeleteEvent{u"gala"_s}, R"({"deleteEvent":{"id":"gala"}})"},
        {R::ActivateEvent{u"gala"_s}, R"({"activateEvent":{"id":"gala"}})"},
        {R::SetLogo{u"gala"_s, png}, R"({"setLogo":{"eventID":"gala","image":"iVBORw0KGgo="}})"},
        {R::RemoveLogo{u"gala"_s}, R"({"removeLogo":{"eventID":"gala"}})"},
        {R::SetBackdrop{u"gala"_s, "ab"_ba}, R"({"setBackdrop":{"eventID":"gala","image":"YWI="}})"},
        {R::RemoveBackdrop{u"gala"_s}, R"({"removeBackdrop":{"eventID":"gala"}})"},
        {R::SetStartImage{u"gala"_s, "a"_ba}, R"({"setStartImage":{"eventID":"gala","image":"YQ=="}})"},
        {R::RemoveStartImage{u"gala"_s}, R"({"removeStartImage":{"eventID":"gala"}})"},
        {R::Report{u"gala"_s}, R"({"report":{"eventID":"gala"}})"},
        {R::Sessions{u"gala"_s}, R"({"sessions":{"eventID":"gala"}})"},
        {R::SetSessionHidden{u"gala"_s, u"s1"_s, true},
         R"({"setSessionHidden":{"eventID":"gala","hidden":true,"session":"s1"}})"},
        {R::Settings{}, R"({"settings":{}})"},
        {R::SaveSettings{BoothSettingsChange{.countdown = 5}}, R"({"saveSettings":{"_0":{"countdown":5}}})"},
        {R::OperatorCommand{OperatorCommand::startOver}, R"({"operatorCommand":{"_0":"startOver"}})"},
        {R::RemoteIntent{BoothIntent::Print{}}, R"({"remoteIntent":{"_0":{"print":{}}}})"},
        {R::ListLayouts{}, R"({"listLayouts":{}})"},
        {R::LayoutArt{u"strip"_s}, R"({"layoutArt":{"id":"strip"}})"},
        {R::SaveLayoutAreas{u"strip"_s, {SlotRect(10, 20, 300, 200)}},
         R"({"saveLayoutAreas":{"id":"strip","slots":[{"height":200,"width":300,"x":10,"y":20}]}})"},
    };
    // The set counts distinct names, so a second row for the same case does not hide a missing
    // one. The 20 rows give 20 names, and saveEvent brings the expected total to 21.
    QSet<QString> covered;
    for (const auto& c : cases) {
        // Both directions are needed: a key misspelt alike in encoder and decoder would pass a
        // plain round trip, but not a comparison with fixed text.
        EXPECT_EQ(json(c.request), c.json);
        EXPECT_EQ(read<AdminRequest>(c.json), c.request) << c.json.toStdString();
        covered.insert(c.request.caseName());
    }
    // saveEvent nests a whole event; it is checked below.
    EXPECT_EQ(covered.size() + 1, AdminRequest::caseNames().size());

    const Event event = sampleEvent();
    const QJsonObject saved = QJsonDocument::fromJson(json(AdminRequest(R::SaveEvent{event}))).object();
    // The payload is compared with what the event's own coder writes, so a change in the form of
    // Event does not break this test. What it fixes is the wrapping under "saveEvent" and "_0".
    EXPECT_EQ(saved.value(u"saveEvent"_s).toObject().value(u"_0"_s), JSONCoder<Event>::encode(event));
    EXPECT_EQ(read<AdminRequest>(json(AdminRequest(R::SaveEvent{event}))), AdminRequest(R::SaveEvent{event}));
}

TEST(AdminRequest, CasesWithoutPayloadNeedAnObject) {
    // Unknown members are ignored both beside the case key, like "x", and inside its object, like
    // "later".
    for (const char* name : {"listEvents", "settings", "listLayouts"}) {
        // The QByteArray makes the + below a concatenation; two plain char pointers could not be
        // added.
        const QByteArray key(name);
        EXPECT_NO_THROW(read<AdminRequest>("{\"" + key + "\":{},\"x\":1}")) << name;
        EXPECT_NO_THROW(read<AdminRequest>("{\"" + key + "\":{\"later\":true}}")) << name;
        // The value must be an object even when nothing is read from it, so {"settings":null} is
        // refused. The test asks just for a failure and leaves its kind open.
        for (const QByteArray& value : {"null"_ba, "true"_ba, "[]"_ba}) {
            EXPECT_TRUE(failure<AdminRequest>("{\"" + key + "\":" + value + "}"))
                << name << value.toStdString();
        }
    }
}

TEST(AdminRequest, UnreadableRequestsFailWithTheCoderError) {
    // Shared by the first three rows, which have zero, two and zero recognised keys. An unknown
    // name such as "rebootBooth" does not count as a key, so it gives the same error as an empty
    // object.
    const QString invalidKeys = u"Invalid number of keys found, expected one."_s;
    // The kinds separate the causes: an absent member is keyNotFound, a value of the wrong JSON
    // type is typeMismatch, and a string whose content cannot be used, such as bad base64 or an
    // unknown command, is dataCorrupted. A description of nullopt means that the wording is not
    // compared.
    const struct {
        QByteArray json;
        DecodingError::Kind kind;
        std::optional<QString> description;
    } cases[] = {
        {"{}", DecodingError::Kind::typeMismatch, invalidKeys},
        {R"({"listEvents":{},"listLayouts":{}})", DecodingError::Kind::typeMismatch, invalidKeys},
        {R"({"rebootBooth":{}})", DecodingError::Kind::typeMismatch, invalidKeys},
        {R"({"deleteEvent":{}})", DecodingError::Kind::keyNotFound, std::nullopt},
        {R"({"setSessionHidden":{"eventID":"e","session":"s","hidden":"yes"}})",
         DecodingError::Kind::typeMismatch, std::nullopt},
        {R"({"setLogo":{"eventID":"e","image":"not base64!"}})", DecodingError::Kind::dataCorrupted,
         std::nullopt},
        {R"({"setLogo":{"eventID":"e"}})", DecodingError::Kind::keyNotFound, std::nullopt},
        {R"({"operatorCommand":{"_0":"reboot"}})", DecodingError::Kind::dataCorrupted, std::nullopt},
        {R"({"operatorCommand":{"_0":"StartOver"}})", DecodingError::Kind::dataCorrupted, std::nullopt},
        {R"({"saveLayoutAreas":{"id":"strip","slots":{}}})", DecodingError::Kind::typeMismatch, std::nullopt},
        {R"({"saveLayoutAreas":{"id":"strip","slots":[{"x":1,"y":2,"width":3}]}})",
         DecodingError::Kind::keyNotFound, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto error = failure<AdminRequest>(c.json);
        // The assertion has to come before error is dereferenced. It ends the test at the first
        // row that decodes.
        ASSERT_TRUE(error) << c.json.toStdString();
        EXPECT_EQ(error->kind(), c.kind) << c.json.toStdString() << " " << error->what();
        if (c.description) {
            EXPECT_EQ(error->description(), *c.description);
        }
    }
    // Counterpart to the refused "reboot" and "StartOver" rows: the same shape with the right
    // spelling decodes, so those rows fail because of their text.
    EXPECT_EQ(read<AdminRequest>(R"({"operatorCommand":{"_0":"startOver"}})"),
              AdminRequest(R::OperatorCommand{OperatorCommand::startOver}));
}

TEST(AdminRequest, EqualityComparesPayloadBytes) {
    EXPECT_NE(AdminRequest(R::SetLogo{u"e"_s, "a"_ba}), AdminRequest(R::SetLogo{u"e"_s, "b"_ba}));
    // Both sides hold the same event ID and the same bytes, so the case alone has to make them
    // differ.
    EXPECT_NE(AdminRequest(R::SetLogo{u"e"_s, "a"_ba}), AdminRequest(R::SetBackdrop{u"e"_s, "a"_ba}));
    EXPECT_EQ(AdminResponse(A::Done{}), AdminResponse(A::Done{}));
}

TEST(OperatorCommand, RawValues) {
    EXPECT_EQ(fromRaw<OperatorCommand>(u"startOver"), OperatorCommand::startOver);
    // Raw values are case-sensitive: a lower-case "o" is enough to get no value.
    EXPECT_FALSE(fromRaw<OperatorCommand>(u"startover"));
    EXPECT_EQ(toRaw(OperatorCommand::startOver), u"startOver"_s);
}

TEST(AdminResponse, EveryCaseHasItsJSONForm) {
    // Optional members are left out when absent, as the second layoutArt row shows, while an empty
    // session list is still written as []. The three bytes "jpg" fill one base64 group, so "anBn"
    // has no padding.
    const struct {
        AdminResponse response;
        QByteArray json;
    } cases[] = {
        {A::Unlocked{}, R"({"unlocked":{}})"},
        {A::Sessions{{SessionSummary{u"s1"_s, true, false, "jpg"_ba}}},
         R"({"sessions":{"_0":[{"animated":false,"hidden":true,"name":"s1","thumbnail":"anBn"}]}})"},
        {A::Sessions{{}}, R"({"sessions":{"_0":[]}})"},
        {A::Layouts{{sampleLayout()}},
         R"({"layouts":{"_0":[{"description":"Four shots","id":"strip","kind":"photo","name":"Strip","pageHeight":1800,"pageWidth":1200,"slots":[{"height":200,"width":300,"x":10,"y":20}]}]}})"},
        {A::LayoutArt{u"strip"_s, "png"_ba}, R"({"layoutArt":{"id":"strip","image":"cG5n"}})"},
        {A::LayoutArt{u"strip"_s, std::nullopt}, R"({"layoutArt":{"id":"strip"}})"},
        {A::Done{}, R"({"done":{}})"},
        {A::failed(u"Enter the admin password first."_s),
         R"({"failed":{"_0":"Enter the admin password first."}})"},
    };
    // The eight rows name six different cases, because sessions and layoutArt appear twice. The
    // three nested cases further down bring the total to nine.
    QSet<QString> covered;
    for (const auto& c : cases) {
        EXPECT_EQ(json(c.response), c.json);
        EXPECT_EQ(read<AdminResponse>(c.json), c.response) << c.json.toStdString();
        covered.insert(c.response.caseName());
    }
    // Reading also accepts an explicit null as no image, although the encoder omits the key. This
    // form therefore cannot be a table row, where the text must match in both directions.
    EXPECT_EQ(read<AdminResponse>(R"({"layoutArt":{"id":"strip","image":null}})"),
              AdminResponse(A::LayoutArt{u"strip"_s, std::nullopt}));

    // The three cases that nest records with their own forms travel them unchanged.
    EventReport report;
    report.sessions = 3;
    BoothSettings settings;
    settings.countdown = 5;
    // The IDs used as map keys match the sample event's ID, and both maps are filled so that their
    // entries take part in the round trip.
    const AdminEventList list({sampleEvent()}, u"gala-2026"_s, {{u"gala-2026"_s, 2}}, {sampleLayout()},
                              {{u"gala-2026"_s, "png"_ba}});
    // The expected inner values come from the records' own coders, so this part checks the
    // wrapping and not the form of the records.
    const QList<std::pair<AdminResponse, QJsonValue>> nested{
        {A::Report{report}, JSONCoder<EventReport>::encode(report)},
        {A::Settings{settings}, JSONCoder<BoothSettings>::encode(settings)},
        {A::Events{list}, JSONCoder<AdminEventList>::encode(list)},
    };
    for (const auto& [response, inner] : nested) {
        const QByteArray text = json(response);
        // The case name doubles as the JSON key, so one lookup serves the three responses. A wrong
        // key would give an undefined value, which differs from inner.
        EXPECT_EQ(QJsonDocument::fromJson(text).object().value(response.caseName()).toObject().value(u"_0"_s),
                  inner);
        EXPECT_EQ(read<AdminResponse>(text), response);
        covered.insert(response.caseName());
    }
    EXPECT_EQ(covered.size(), AdminResponse::caseNames().size());
}

TEST(AdminEventList, EmptyCollectionsAreWrittenAndEveryMemberIsRequired) {
    const AdminEventList empty({}, u"e"_s, {}, {}, {});
    // Empty lists are written as [] and empty maps as {}. They cannot be left out, since the
    // decoder refuses a list with a member missing.
    EXPECT_EQ(json(empty),
              R"({"activeEventID":"e","events":[],"layouts":[],"logoThumbnails":{},"sessionCounts":{}})");
    EXPECT_EQ(read<AdminEventList>(json(empty)), empty);
    for (const char* member : {"events", "activeEventID", "sessionCounts", "layouts", "logoThumbnails"}) {
        // The object is rebuilt on each pass, so a single member is missing at a time and the
        // error can be tied to it.
        QJsonObject object = QJsonDocument::fromJson(json(empty)).object();
        object.remove(QLatin1StringView(member));
        const auto error = failure<AdminEventList>(QJsonDocument(object).toJson());
        ASSERT_TRUE(error) << member;
        EXPECT_EQ(error->kind(), DecodingError::Kind::keyNotFound) << member;
    }
    // The thumbnail text "%%%" is not base64. It must fail the whole list instead of being read as
    // empty or partial bytes.
    const auto badBytes = failure<AdminEventList>(
        R"({"activeEventID":"e","events":[],"layouts":[],"logoThumbnails":{"e":"%%%"},"sessionCounts":{}})");
    ASSERT_TRUE(badBytes);
    EXPECT_EQ(badBytes->kind(), DecodingError::Kind::dataCorrupted);
}

TEST(SessionSummary, ThumbnailBytesSurviveExactly) {
    // Holds each byte value from 0 to 255 once. The zero comes first, so code that stopped at a
    // zero byte would lose the whole array, and the values from 128 up would be damaged if treated
    // as text.
    QByteArray bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.append(static_cast<char>(i));
    }
    const SessionSummary summary{u"s"_s, false, true, bytes};
    EXPECT_EQ(read<SessionSummary>(json(summary)).thumbnail, bytes);
    // A missing thumbnail reads as nullopt, which stays distinct from an empty array.
    EXPECT_EQ(read<SessionSummary>(R"({"name":"s","hidden":false,"animated":true})").thumbnail, std::nullopt);
}
