// The JSON forms the booth writes and reads, pinned byte for byte: the link's messages and the records
// they carry, event and layout files, activity log lines. Each golden text is read and written again and
// must come out unchanged; tolerant readers fill their defaults; strict readers name the failing path.

#include "Omberly/ActivityEntry.h"
#include "Omberly/AdminEventList.h"
#include "Omberly/BoothJSON.h"
#include "Omberly/BoothSettings.h"
#include "Omberly/BoothSettingsChange.h"
#include "Omberly/BoothState.h"
#include "Omberly/Event.h"
#include "Omberly/EventReport.h"
#include "Omberly/LinkMessage.h"
#include "Omberly/SlotRect.h"
#include "Omberly/Template.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace Omberly;

namespace {

using Rewrite = QByteArray (*)(const QByteArray&);

// Read, then written again in the compact form the link and the activity log use.
template <class T>
QByteArray rewritten(const QByteArray& json) {
    // A DecodingError from the reader passes through to the caller, which decides whether it is a
    // failed line or a failed test.
    return BoothJSON::compactEncoder().encode(BoothJSON::decoder().decode<T>(json));
}

// Read, then written again in the indented form of the files.
template <class T>
QByteArray rewrittenFile(const QByteArray& json) {
    // Differs from the compact variant in the encoder alone; both read with the same decoder, so a
    // file and a message holding the same record are judged by the same rules.
    return BoothJSON::encoder().encode(BoothJSON::decoder().decode<T>(json));
}

// Turns a decoding failure into a value, so that a table can hold the reader as a plain function
// pointer and compare the error's parts afterwards. Input that decodes gives nullopt. An exception
// of another type is not caught and fails the test that called it.
template <class T>
std::optional<DecodingError> failure(const QByteArray& json) {
    try {
        BoothJSON::decoder().decode<T>(json);
    } catch (const DecodingError& e) {
        // Copied into the optional, so the caller can use the error after the handler has ended.
        return e;
    }
    return std::nullopt;
}

using Failure = std::optional<DecodingError> (*)(const QByteArray&);

// Maps the word at the start of a golden line to the read-and-write function for its type. A line
// in records.jsonl whose word has no entry here stops the test, so a new kind of record needs both
// the line and the entry.
const std::map<QByteArray, Rewrite> kRecords{
    {"LinkMessage", &rewritten<LinkMessage>},
    {"BoothIntent", &rewritten<BoothIntent>},
    {"Event", &rewritten<Event>},
    {"Template", &rewritten<Template>},
    {"ActivityEntry", &rewritten<ActivityEntry>},
};

// Reads a file from the golden folder below the directory named by the environment variable. When
// the variable is unset the path is empty, which QDir takes as the working directory.
QByteArray goldenFile(const char* name) {
    QFile file(QDir(qEnvironmentVariable("LUMABO_TEST_DATA"))
                   .filePath(QStringLiteral("golden/%1").arg(QLatin1String(name))));
    // Opened without text mode, so line ends arrive untouched and the comparisons really are of
    // bytes.
    if (!file.open(QIODevice::ReadOnly)) {
        // The ASSERT macros return without a value and so cannot be used in this function; the
        // failure is recorded and an empty array returned. Callers must cope with that empty
        // result.
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
        return {};
    }
    return file.readAll();
}

} // namespace

// Each line is a record's type and its golden text: every case of every message, and records with every
// optional member present and absent.
TEST(GoldenJSON, EveryRecordIsWrittenAgainByteForByte) {
    // A newline at the end of the file leaves an empty last piece, which the loop skips along with
    // blank lines.
    const QList<QByteArray> lines = goldenFile("records.jsonl").split('\n');
    qsizetype checked = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) {
            continue;
        }
        // The first space ends the type name; later spaces belong to the JSON, as in a name such
        // as "Summer Party".
        const qsizetype space = line.indexOf(' ');
        // Refuses both a line without a space (-1) and one that starts with a space (0), which
        // would have an empty type name.
        ASSERT_GT(space, 0) << line.toStdString();
        const auto record = kRecords.find(line.left(space));
        ASSERT_NE(record, kRecords.end()) << line.toStdString();
        const QByteArray golden = line.mid(space + 1);
        try {
            // Compared as std::string so that a mismatch is printed as text; gtest would show a
            // QByteArray as a list of bytes.
            EXPECT_EQ(record->second(golden).toStdString(), golden.toStdString());
        } catch (const DecodingError& e) {
            // Caught here so that one unreadable line is reported with its text and the remaining
            // lines are still checked.
            ADD_FAILURE() << golden.toStdString() << ": " << e.what();
        }
        ++checked;
    }
    // Keeps the test from passing on an empty or cut-off file, where the loop would find little or
    // nothing to compare. Lines that failed count as well, so this is about the file's size and
    // not about success.
    EXPECT_GE(checked, 70);
}

// Guards the golden file itself: a case added to one of the four types without a golden line makes
// its set smaller than the list of case names. The byte-for-byte test alone would not notice,
// since it checks just the lines that exist.
TEST(GoldenJSON, TheGoldenMessagesCoverEveryCase) {
    // Sets, because several lines may show the same case with different optional members; three
    // "hello" lines still count as one.
    QSet<QString> messages, requests, responses, intents;
    for (const QByteArray& line : goldenFile("records.jsonl").split('\n')) {
        // The prefix includes the space and is 12 characters long, which is the offset passed to
        // mid. "LinkMessage " happens to have the same length.
        if (line.startsWith("BoothIntent ")) {
            // Intents are counted from their own lines; one carried inside a LinkMessage adds
            // nothing to this set.
            intents.insert(BoothJSON::decoder().decode<BoothIntent>(line.mid(12)).caseName());
        }
        if (!line.startsWith("LinkMessage ")) {
            continue;
        }
        const LinkMessage message = LinkMessage::decode(line.mid(12));
        messages.insert(message.caseName());
        // The pointer is null unless the message holds that case. Requests and responses have no
        // lines of their own, so their coverage comes from the messages that wrap them.
        if (const auto* admin = message.as<LinkMessage::Admin>()) {
            requests.insert(admin->request.caseName());
        } else if (const auto* result = message.as<LinkMessage::AdminResult>()) {
            responses.insert(result->response.caseName());
        }
    }
    // Comparing sizes is enough as long as each caseName() is an entry of caseNames(): distinct
    // names drawn from a list can reach its length only by covering it.
    EXPECT_EQ(messages.size(), LinkMessage::caseNames().size());
    EXPECT_EQ(requests.size(), AdminRequest::caseNames().size());
    EXPECT_EQ(responses.size(), AdminResponse::caseNames().size());
    EXPECT_EQ(intents.size(), BoothIntent::caseNames().size());
}

TEST(GoldenJSON, EventAndLayoutFilesKeepTheirIndentedForm) {
    // Both pairs need one common type to form the list. The pair's deduction turns the two names,
    // arrays of different length, into const char*, and the two function templates have the same
    // signature.
    for (const auto& [name, rewrite] : {std::pair{"event.json", &rewrittenFile<Event>},
                                        std::pair{"layout.json", &rewrittenFile<Template>}}) {
        const QByteArray golden = goldenFile(name);
        // Stops before an unreadable file's empty text reaches the decoder, which would throw and
        // hide the real cause.
        ASSERT_FALSE(golden.isEmpty()) << name;
        EXPECT_EQ(rewrite(golden).toStdString(), golden.toStdString()) << name;
    }
}

// What tolerant readers make of missing, null, unreadable and unknown values, as written again.
TEST(GoldenJSON, TolerantReadersFallBackToTheirDefaults) {
    const struct {
        // The type is chosen by the row, which matters because the same fault has different
        // outcomes: an unknown print mode is written as "manual" by Event and BoothSettings but
        // disappears from a BoothSettingsChange.
        Rewrite rewrite;
        // Times show conversion and cutting together: 18:00:00.750+02:00 is 16:00:00.750 in UTC
        // and is written as 16:00:00Z. In the activity entry 18:02:00.999Z stays at 18:02:00 and
        // does not move up to the next second.
        QByteArray input;
        // Compact text with members in alphabetical order, whatever order the input had. A whole
        // number loses its fraction part, so a round of 2.0 is written as 2.
        QByteArray written;
    } cases[] = {
        // Events: only "id" must be readable; a missing creation time is the event's date.
        {&rewritten<Event>, R"({"id":"e1","date":"2026-06-13T18:00:00Z","future":1})",
         R"({"branding":{},"createdAt":"2026-06-13T18:00:00Z","date":"2026-06-13T18:00:00Z","id":"e1",)"
         R"("layoutIDs":[],"name":"Untitled event","settings":{}})"},
        {&rewritten<Event>,
         R"({"id":"e1","name":5,"date":"2026-06-13T18:00:00.750+02:00","createdAt":7,"layoutIDs":"strip",)"
         R"("settings":{"countdown":"five","copies":2},"branding":{"title":1,"subtitle":"s"}})",
         R"({"branding":{},"createdAt":"2026-06-13T16:00:00Z","date":"2026-06-13T16:00:00Z","id":"e1",)"
         R"("layoutIDs":[],"name":"Untitled event","settings":{}})"},
        {&rewritten<Event>,
         R"({"id":"e1","name":"n","date":"2026-06-13T18:00:00Z","createdAt":"2026-06-13T18:00:00Z",)"
         R"("layoutIDs":[],"settings":{"countdown":null,"printMode":"sometimes","skinSmoothing":"max"},)"
         R"("branding":{"title":null}})",
         R"({"branding":{},"createdAt":"2026-06-13T18:00:00Z","date":"2026-06-13T18:00:00Z","id":"e1",)"
         R"("layoutIDs":[],"name":"n","settings":{"printMode":"manual","skinSmoothing":"off"}})"},
        // Layouts: only "page" and "photos" must be readable; a shape never fails.
        {&rewritten<Template>, R"({"page":{"width":600,"height":400},"photos":[]})",
         R"({"description":"","duplicate_horizontal":false,"duplicate_vertical":false,"name":"Layout",)"
         R"("page":{"height":400,"width":600},"photos":[],"print_params":{}})"},
        {&rewritten<Template>,
         R"({"name":1,"description":[],"page":{"width":600,"height":400},"photos":[],"background":5,)"
         R"("foreground":null,"design":{},"print_params":[],"duplicate_horizontal":"yes","duplicate_vertical":1})",
         R"({"description":"","duplicate_horizontal":false,"duplicate_vertical":false,"name":"Layout",)"
         R"("page":{"height":400,"width":600},"photos":[],"print_params":{}})"},
        {&rewritten<Template>,
         R"({"name":"L","page":{"width":600,"height":400},"photos":[)"
         R"({"x":1,"y":2,"width":3,"height":4,"shape":"oval"},)"
         R"({"x":1,"y":2,"width":3,"height":4,"shape":{"kind":"rectangle","corner":0.3}},)"
         R"({"x":1,"y":2,"width":3,"height":4,"shape":{"kind":"triangle"}},)"
         R"({"x":1,"y":2,"width":3,"height":4,"shape":{"kind":"rounded"}},)"
         R"({"x":1,"y":2,"width":3,"height":4,"shape":{"kind":"rounded","corner":2}},)"
         R"({"x":1,"y":2,"width":3,"height":4,"shape":{"kind":"rounded","corner":0.12345}},)"
         R"({"x":1,"y":2,"width":3,"height":4,"shape":{"kind":"path","points":[[0,0],[1,1]]}},)"
         R"({"x":1,"y":2,"width":3,"height":4,"shape":{"kind":"path","points":[[0.1,0.123456,9],[0.9,0.2],[0.5,0.9]]}},)"
         R"({"x":1,"y":2,"width":3,"height":4,"shape":null}]})",
         R"({"description":"","duplicate_horizontal":false,"duplicate_vertical":false,"name":"L",)"
         R"("page":{"height":400,"width":600},"photos":[{"height":4,"width":3,"x":1,"y":2},)"
         R"({"height":4,"width":3,"x":1,"y":2},{"height":4,"width":3,"x":1,"y":2},)"
         R"({"height":4,"shape":{"corner":0.12,"kind":"rounded"},"width":3,"x":1,"y":2},)"
         R"({"height":4,"shape":{"corner":0.5,"kind":"rounded"},"width":3,"x":1,"y":2},)"
         R"({"height":4,"shape":{"corner":0.123,"kind":"rounded"},"width":3,"x":1,"y":2},)"
         R"({"height":4,"width":3,"x":1,"y":2},)"
         R"({"height":4,"shape":{"kind":"path","points":[[0.1,0.1235],[0.9,0.2],[0.5,0.9]],"smooth":true},)"
         R"("width":3,"x":1,"y":2},{"height":4,"width":3,"x":1,"y":2}],"print_params":{}})"},
        // A rectangle is never held as a shape of a photo area on the link.
        {&rewritten<SlotRect>, R"({"x":1,"y":2,"width":3,"height":4,"shape":{"kind":"rectangle"}})",
         R"({"height":4,"width":3,"x":1,"y":2})"},
        {&rewritten<SlotRect>, R"({"x":1,"y":2,"width":3,"height":4,"shape":7})",
         R"({"height":4,"width":3,"x":1,"y":2})"},
        // A change names what it changes: an unknown mode changes nothing, null is absent.
        {&rewritten<BoothSettingsChange>,
         R"({"countdown":null,"printMode":"sometimes","skinSmoothing":"max","printer":null,"future":true})",
         "{}"},
        // Snapshots and settings read an unknown mode as the first case.
        {&rewritten<BoothSettings>,
         R"({"countdown":3,"copies":1,"idleTimeoutSeconds":0,"filtersEnabled":false,"printMode":"sometimes",)"
         R"("shareEnabled":false,"autoGif":false,"saveToPhotos":false,"skinSmoothing":"max","photosAccess":null,)"
         R"("camera":null,"printing":{"printers":[],"detected":false,"selected":null},)"
         R"("email":{"provider":"resend","fromAddress":"","fromName":"","subject":"","body":"","hasKey":false,)"
         R"("ready":false,"queued":0,"lastError":null}})",
         R"({"autoGif":false,"copies":1,"countdown":3,"email":{"body":"","fromAddress":"","fromName":"",)"
         R"("hasKey":false,"provider":"resend","queued":0,"ready":false,"subject":""},"filtersEnabled":false,)"
         R"("idleTimeoutSeconds":0,"printMode":"manual","printing":{"detected":false,"printers":[]},)"
         R"("saveToPhotos":false,"shareEnabled":false,"skinSmoothing":"off"})"},
        // Messages ignore members that are no case name, and payload members they do not know.
        {&rewritten<LinkMessage>, R"({"pairCancel":{"later":1},"future":{}})", R"({"pairCancel":{}})"},
        {&rewritten<LinkMessage>,
         R"({"hello":{"deviceID":"D","deviceName":"n","protocolVersion":9,"nonce":"bg==","proof":null,"role":null}})",
         R"({"hello":{"deviceID":"D","deviceName":"n","nonce":"bg==","protocolVersion":9}})"},
        {&rewritten<LinkMessage>, R"({"pairDigit":{"round":2.0,"digit":"7"}})",
         R"({"pairDigit":{"digit":"7","round":2}})"},
        {&rewritten<ActivityEntry>, R"({"time":"2026-06-13T18:02:00.999Z","kind":"print","count":null})",
         R"({"kind":"print","time":"2026-06-13T18:02:00Z"})"},
        {&rewritten<EventReport>,
         R"({"sessions":1,"prints":0,"qrCodes":0,"emails":0,"phones":0,"galleryViews":0,"cloudUploads":null,)"
         R"("layouts":{},"hours":[1],"first":null})",
         R"({"emails":0,"galleryViews":0,"hours":[1],"layouts":{},"phones":0,"prints":0,"qrCodes":0,"sessions":1})"},
    };
    // The layout row with nine photos traces the shape rules. A rounded corner that is missing
    // becomes 0.12, one of 2 is held to 0.5, and 0.12345 is cut to 0.123. A path with two points
    // is dropped, while one with three is kept: 0.123456 becomes 0.1235, the extra coordinate 9
    // goes, and "smooth" is added as true. Ovals, triangles, rectangles and null leave a photo
    // without a shape.
    for (const auto& c : cases) {
        try {
            // The input is printed with a mismatch because the rows have no names of their own.
            EXPECT_EQ(c.rewrite(c.input).toStdString(), c.written.toStdString()) << c.input.toStdString();
        } catch (const DecodingError& e) {
            // A tolerant reader that throws is a failure of its row; the loop goes on to the
            // others.
            ADD_FAILURE() << c.input.toStdString() << ": " << e.what();
        }
    }
}

// Strict readers stop at the first value they cannot read and say where it is.
TEST(GoldenJSON, StrictReadersNameTheFailingPath) {
    using Kind = DecodingError::Kind;
    const struct {
        // Chosen by row because strictness belongs to the type: a countdown of "5" is an error in
        // a BoothSettingsChange, while an Event quietly drops its settings over it.
        Failure read;
        QByteArray input;
        // An absent member is keyNotFound, a null one valueNotFound, a wrong JSON type
        // typeMismatch, and a right type with an unusable value dataCorrupted, such as a round of
        // 1.5 or the role "Console". A message naming two known cases is a typeMismatch of the
        // whole.
        Kind kind;
        // Members are joined by dots, array positions stand in brackets, as in photos[0].height,
        // and "_0" is a step like any other member. An empty path means the outermost value.
        const char* path;
        // Left null where the wording is not pinned; kind and path are compared in every row.
        const char* description = nullptr;
    } cases[] = {
        {&failure<LinkMessage>, R"({"hello":{"deviceID":"D","deviceName":"n","protocolVersion":9}})",
         Kind::keyNotFound, "hello.nonce", R"(No value associated with key "nonce".)"},
        {&failure<LinkMessage>,
         R"({"hello":{"deviceID":"D","deviceName":"n","protocolVersion":9,"nonce":"n","role":"Console"}})",
         Kind::dataCorrupted, "hello.role"},
        {&failure<LinkMessage>, R"({"hello":{"deviceID":null}})", Kind::valueNotFound, "hello.deviceID",
         "Expected a value but found null instead."},
        {&failure<LinkMessage>, R"({"pairDigit":{"round":1.5,"digit":"1"}})", Kind::dataCorrupted,
         "pairDigit.round"},
        {&failure<LinkMessage>, R"({"state":{"_0":{}}})", Kind::keyNotFound, "state._0.screen"},
        {&failure<LinkMessage>, R"({"state":{"_0":[]}})", Kind::typeMismatch, "state._0",
         "Expected BoothState but found an array instead."},
        {&failure<LinkMessage>, R"({"admin":{"id":1,"request":{"deleteEvent":{"id":7}}}})",
         Kind::typeMismatch, "admin.request.deleteEvent.id", "Expected a string but found a number instead."},
        {&failure<LinkMessage>, R"({"admin":{"id":1,"request":{"setLogo":{"eventID":"e","image":"no!"}}}})",
         Kind::dataCorrupted, "admin.request.setLogo.image"},
        {&failure<LinkMessage>,
         R"({"admin":{"id":1,"request":{"saveSettings":{"_0":{"email":{"provider":"x"}}}}}})",
         Kind::keyNotFound, "admin.request.saveSettings._0.email.fromAddress"},
        {&failure<LinkMessage>, R"({"admin":{"id":1,"request":{"saveSettings":{"_0":{"printMode":3}}}}})",
         Kind::typeMismatch, "admin.request.saveSettings._0.printMode"},
        {&failure<LinkMessage>,
         R"({"admin":{"id":1,"request":{"saveSettings":{"_0":{"printer":{"printer":{}}}}}}})",
         Kind::keyNotFound, "admin.request.saveSettings._0.printer.printer.id"},
        {&failure<LinkMessage>, R"({"adminResult":{"id":1,"response":{"settings":{"_0":{"countdown":1}}}}})",
         Kind::keyNotFound, "adminResult.response.settings._0.copies"},
        {&failure<LinkMessage>,
         R"({"adminResult":{"id":1,"response":{"events":{"_0":{"events":[],"activeEventID":"",)"
         R"("sessionCounts":{"e":"1"},"layouts":[],"logoThumbnails":{}}}}}})",
         Kind::typeMismatch, "adminResult.response.events._0.sessionCounts.e"},
        {&failure<LinkMessage>,
         R"({"intent":{"_0":{"sendEmail":{"address":"a","consent":{"agreed":true}}}}})", Kind::keyNotFound,
         "intent._0.sendEmail.consent.optIn"},
        {&failure<LinkMessage>, R"({"intent":{"_0":{"keep":{}}}})", Kind::keyNotFound,
         "intent._0.keep.filter"},
        {&failure<LinkMessage>, R"({"pairCancel":{},"replaced":{}})", Kind::typeMismatch, "",
         kInvalidNumberOfKeys},
        {&failure<Event>, R"({"name":"x"})", Kind::keyNotFound, "id"},
        {&failure<Event>, R"([])", Kind::typeMismatch, "", "Expected object but found an array instead."},
        {&failure<Template>, R"({"photos":[]})", Kind::keyNotFound, "page"},
        {&failure<Template>, R"({"page":{"width":1,"height":2},"photos":[{"x":1,"y":2,"width":3}]})",
         Kind::keyNotFound, "photos[0].height"},
        {&failure<ActivityEntry>, R"({"time":"yesterday","kind":"session"})", Kind::dataCorrupted, "time"},
        {&failure<ActivityEntry>, R"({"time":"2026-06-13T18:02:00Z","kind":"dance"})", Kind::dataCorrupted,
         "kind"},
        {&failure<ActivityEntry>, R"("x")", Kind::typeMismatch, "",
         "Expected an activity entry but found a string instead."},
        {&failure<EventReport>, R"(5)", Kind::typeMismatch, "",
         "Expected an event report but found a number instead."},
        {&failure<EventReport>,
         R"({"sessions":1,"prints":0,"qrCodes":0,"emails":0,"phones":0,"galleryViews":0,"layouts":{},"hours":[1,"2"]})",
         Kind::typeMismatch, "hours[1]"},
        {&failure<BoothSettingsChange>, R"({"countdown":"5"})", Kind::typeMismatch, "countdown"},
        {&failure<BoothSettingsChange>, R"({"emailKey":{"set":{}}})", Kind::keyNotFound, "emailKey.set._0"},
    };
    for (const auto& c : cases) {
        const std::optional<DecodingError> error = c.read(c.input);
        // The checks below dereference the error, so an input that was accepted must end the test
        // here.
        ASSERT_TRUE(error) << c.input.toStdString();
        EXPECT_EQ(error->kind(), c.kind) << c.input.toStdString() << ": " << error->what();
        EXPECT_EQ(error->path(), QString::fromLatin1(c.path)) << c.input.toStdString();
        // A null pointer skips the comparison, so that a row without a wording does not demand an
        // empty one.
        if (c.description) {
            EXPECT_EQ(error->description(), QString::fromUtf8(c.description)) << c.input.toStdString();
        }
    }
}
