/*
 * Checks the full settings snapshot: which fields are optional, which are required at each nesting
 * level, and how equality works. Tests start from sampleSettings or its JSON form, use edited to
 * remove or replace one member by dotted path, and decode the result with decodedSettings. Unlike
 * a settings change, a snapshot reads an unknown print mode or smoothing text as the first case.
 */
#include "Omberly/BoothSettings.h"
#include "Omberly/BoothJSON.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace Omberly;

namespace {

// Leaves retakeEachPhoto and skinSmoothing unset, which the test of absent fields relies on.
// Designated initialisers must follow the declaration order, so a new field goes in at its
// declared position.
BoothSettings sampleSettings() {
    return {
        .countdown = 3,
        .copies = 2,
        .idleTimeoutSeconds = 90,
        .filtersEnabled = true,
        .printMode = PrintMode::automatic,
        .shareEnabled = true,
        .autoGif = false,
        .saveToPhotos = true,
        .photosAccess = u"Photos access granted"_s,
        .printing = {.printers = {{.id = u"dnp"_s, .name = u"DNP DS620"_s},
                                  {.id = u"pdf"_s, .name = u"PDF"_s}},
                     .selected = u"dnp"_s,
                     .detected = true},
        .camera = BoothSettings::CameraSettings{.choices = {{.id = u"auto"_s, .name = u"Automatic"_s},
                                                            {.id = u"tether:ab12"_s, .name = u"EOS R6"_s}},
                                                .selected = u"tether:ab12"_s,
                                                .takingPhotos = u"EOS R6"_s,
                                                .note = u"Ready"_s,
                                                .deleteAfterDownload = true},
        .email = {.provider = u"postmark"_s,
                  .fromAddress = u"booth@example.org"_s,
                  .fromName = u"Booth"_s,
                  .subject = u"Your photos from {event}"_s,
                  .body = u"Thanks for coming to {event}!"_s,
                  .hasKey = true,
                  .ready = false,
                  .queued = 4,
                  .lastError = u"401 Unauthorized"_s},
    };
}

// Fills in the two fields that sampleSettings leaves unset, so that the object holds the optional
// members too and edited has something to remove.
QJsonObject sampleJSON() {
    BoothSettings settings = sampleSettings();
    settings.retakeEachPhoto = true;
    settings.skinSmoothing = SkinSmoothing::light;
    return JSONCoder<BoothSettings>::encode(settings).toObject();
}

// The object with the member at a dotted path removed (no value) or replaced.
QJsonObject edited(QJsonObject object, QStringView path, const std::optional<QJsonValue>& value) {
    // Splits at the first dot: for "camera.note" the head is "camera" and the call below handles
    // "note" in the nested object. A path without a dot is a member of the object at hand.
    const qsizetype dot = path.indexOf(u'.');
    if (dot < 0) {
        if (value) {
            object.insert(path, *value);
        } else {
            object.remove(path);
        }
        return object;
    }
    const QString head = path.left(dot).toString();
    // toObject returns a copy, so the edited child has to be inserted again or the change would be
    // lost. The caller's object is untouched as well, because it is passed by value.
    object.insert(head, edited(object.value(head).toObject(), path.mid(dot + 1), value));
    return object;
}

// Decodes straight from the JSON object, without going through text, and lets a DecodingError
// reach the caller.
BoothSettings decodedSettings(const QJsonObject& object) {
    return JSONCoder<BoothSettings>::decode(JSONValue(object));
}

} // namespace

TEST(BoothSettings, OptionalFieldsStartAbsentAndAreLeftOut) {
    BoothSettings settings = sampleSettings();
    settings.photosAccess.reset();
    settings.camera.reset();
    settings.printing.selected.reset();
    settings.email.lastError.reset();
    EXPECT_FALSE(settings.retakeEachPhoto.has_value());
    EXPECT_FALSE(settings.skinSmoothing.has_value());

    const QJsonObject json = JSONCoder<BoothSettings>::encode(settings).toObject();
    // Ten keys remain of the fourteen in the full sample: photosAccess and camera were reset, and
    // the other two were never set. Absent fields leave no null behind.
    EXPECT_EQ(json.keys(), (QStringList{u"autoGif"_s, u"copies"_s, u"countdown"_s, u"email"_s,
                                        u"filtersEnabled"_s, u"idleTimeoutSeconds"_s, u"printMode"_s,
                                        u"printing"_s, u"saveToPhotos"_s, u"shareEnabled"_s}));
    EXPECT_EQ(json[u"printing"_s].toObject().keys(), (QStringList{u"detected"_s, u"printers"_s}));
    EXPECT_FALSE(json[u"email"_s].toObject().contains(u"lastError"));
    EXPECT_EQ(decodedSettings(json), settings);
}

TEST(BoothSettings, EveryFieldSurvivesTheRoundTrip) {
    const QJsonObject json = sampleJSON();
    // Twelve top-level fields from sampleSettings plus the two added by sampleJSON. A new field
    // changes this count.
    EXPECT_EQ(json.keys().size(), 14);
    EXPECT_EQ(json[u"printing"_s].toObject().keys(),
              (QStringList{u"detected"_s, u"printers"_s, u"selected"_s}));
    EXPECT_EQ(
        json[u"camera"_s].toObject().keys(),
        (QStringList{u"choices"_s, u"deleteAfterDownload"_s, u"note"_s, u"selected"_s, u"takingPhotos"_s}));
    EXPECT_EQ(json[u"email"_s].toObject().keys().size(), 9);
    EXPECT_EQ(json[u"printMode"_s], QJsonValue(u"automatic"_s));
    // The first printer must still be first, since the order of the list is part of the value.
    EXPECT_EQ(json[u"printing"_s][u"printers"_s][0].toObject(),
              (QJsonObject{{u"id"_s, u"dnp"_s}, {u"name"_s, u"DNP DS620"_s}}));

    const BoothSettings settings = decodedSettings(json);
    EXPECT_EQ(settings.skinSmoothing, SkinSmoothing::light);
    EXPECT_EQ(settings.retakeEachPhoto, true);
    for (const auto& encoder : {BoothJSON::encoder(), BoothJSON::compactEncoder()}) {
        EXPECT_EQ(BoothJSON::decoder().decode<BoothSettings>(encoder.encode(settings)), settings);
    }
}

TEST(BoothSettings, OptionalKeysMayBeMissingOrNull) {
    // Dotted entries reach optional members inside printing, camera and email, so the rule is
    // checked below the top level too.
    const char* paths[] = {"retakeEachPhoto",   "skinSmoothing",       "photosAccess", "camera",
                           "printing.selected", "camera.takingPhotos", "camera.note",  "email.lastError"};
    for (const char* path : paths) {
        // The first entry is an empty optional and makes edited remove the key. The second holds a
        // default QJsonValue, which is JSON null, and makes it write null.
        for (const std::optional<QJsonValue>& value :
             {std::optional<QJsonValue>(), std::optional(QJsonValue())}) {
            const QJsonObject json = edited(sampleJSON(), QString::fromLatin1(path), value);
            const BoothSettings settings = decodedSettings(json);
            // Encoding again must give the sample without that key in both passes. This shows that
            // null and missing read alike, and that the other members were not disturbed.
            EXPECT_EQ(JSONCoder<BoothSettings>::encode(settings).toObject(),
                      edited(sampleJSON(), QString::fromLatin1(path), std::nullopt))
                << path;
        }
    }
}

TEST(BoothSettings, RequiredKeysAtEveryLevel) {
    // A value of nullopt removes the member, while QJsonValue() replaces it with null; a required
    // field then fails with keyNotFound or valueNotFound. Camera as a whole may be absent, but
    // once present it needs its own required members.
    const struct {
        const char* path;
        std::optional<QJsonValue> value;
        DecodingError::Kind kind;
    } cases[] = {
        {"countdown", std::nullopt, DecodingError::Kind::keyNotFound},
        {"printing", std::nullopt, DecodingError::Kind::keyNotFound},
        {"email", QJsonValue(), DecodingError::Kind::valueNotFound},
        {"printing.detected", std::nullopt, DecodingError::Kind::keyNotFound},
        {"printing.printers", QJsonValue(QJsonArray{QJsonObject{{u"id"_s, u"dnp"_s}}}),
         DecodingError::Kind::keyNotFound},
        {"camera.selected", std::nullopt, DecodingError::Kind::keyNotFound},
        {"camera.deleteAfterDownload", std::nullopt, DecodingError::Kind::keyNotFound},
        {"email.queued", std::nullopt, DecodingError::Kind::keyNotFound},
        {"email.queued", QJsonValue(1.5), DecodingError::Kind::dataCorrupted},
        {"copies", QJsonValue(u"2"_s), DecodingError::Kind::typeMismatch},
        {"printMode", QJsonValue(1), DecodingError::Kind::typeMismatch},
        {"skinSmoothing", QJsonValue(true), DecodingError::Kind::typeMismatch},
        {"camera", QJsonValue(u"auto"_s), DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromLatin1(c.path);
        try {
            decodedSettings(edited(sampleJSON(), path, c.value));
            // Reached when the edited object decoded although it should be refused. The loop then
            // goes on to the next row.
            ADD_FAILURE() << c.path;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.path;
            // A prefix is compared because the failure may lie deeper than the edit: the printer
            // entry {"id":"dnp"} lacks its name, so the error belongs to a place below
            // "printing.printers".
            EXPECT_TRUE(e.path().startsWith(path)) << c.path << " failed at " << e.path().toStdString();
        }
    }
}

TEST(BoothSettings, UnknownPrintModeAndSmoothingReadAsTheFirstCase) {
    // The two edits are chained, so both unknown texts are in the same object. Neither may fail
    // the snapshot or influence the other; a value that is not a string is still refused, as the
    // table above shows.
    QJsonObject json = edited(sampleJSON(), u"printMode", QJsonValue(u"sometimes"_s));
    json = edited(json, u"skinSmoothing", QJsonValue(u"extreme"_s));
    const BoothSettings settings = decodedSettings(json);
    EXPECT_EQ(settings.printMode, PrintMode::manual);
    EXPECT_EQ(settings.skinSmoothing, SkinSmoothing::off);
}

TEST(BoothSettings, EqualityIsFieldByFieldAndListsKeepTheirOrder) {
    const BoothSettings settings = sampleSettings();
    BoothSettings reordered = settings;
    // The same two printers in another order make the settings unequal.
    std::swap(reordered.printing.printers[0], reordered.printing.printers[1]);
    EXPECT_NE(reordered, settings);

    BoothSettings renamed = settings;
    // Renaming a camera choice while its ID stays the same counts as a difference, so equality
    // does not go by ID alone.
    renamed.camera->choices[1].name = u"EOS R6 Mark II"_s;
    EXPECT_NE(renamed, settings);
    EXPECT_EQ(renamed.camera->choices[1].id, settings.camera->choices[1].id);

    BoothSettings smoothed = settings;
    // Off is a value and differs from the unset field in the sample, although neither asks for
    // smoothing.
    smoothed.skinSmoothing = SkinSmoothing::off;
    EXPECT_NE(smoothed, settings);

    // The first and third options are the same and collapse into one, while the second shares
    // their ID but has another name. Two entries remain, so name takes part in the equality that
    // the set uses.
    const QSet<BoothSettings::Option> options{
        {.id = u"a"_s, .name = u"A"_s}, {.id = u"a"_s, .name = u"B"_s}, {.id = u"a"_s, .name = u"A"_s}};
    EXPECT_EQ(options.size(), 2);
}
