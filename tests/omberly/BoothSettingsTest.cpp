#include "Omberly/BoothSettings.h"
#include "Omberly/BoothJSON.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Omberly;

namespace {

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
        .photosAccess = "Photos access granted",
        .printing = {.printers = {{.id = "dnp", .name = "DNP DS620"}, {.id = "pdf", .name = "PDF"}},
                     .selected = "dnp",
                     .detected = true},
        .camera = BoothSettings::CameraSettings{.choices = {{.id = "auto", .name = "Automatic"},
                                                            {.id = "tether:ab12", .name = "EOS R6"}},
                                                .selected = "tether:ab12",
                                                .takingPhotos = "EOS R6",
                                                .note = "Ready",
                                                .deleteAfterDownload = true},
        .email = {.provider = "postmark",
                  .fromAddress = "booth@example.org",
                  .fromName = "Booth",
                  .subject = "Your photos from {event}",
                  .body = "Thanks for coming to {event}!",
                  .hasKey = true,
                  .ready = false,
                  .queued = 4,
                  .lastError = "401 Unauthorized"},
    };
}

QJsonObject sampleJSON() {
    BoothSettings settings = sampleSettings();
    settings.retakeEachPhoto = true;
    settings.skinSmoothing = SkinSmoothing::light;
    return JSONCoder<BoothSettings>::encode(settings).toObject();
}

// The object with the member at a dotted path removed (no value) or replaced.
QJsonObject edited(QJsonObject object, QStringView path, const std::optional<QJsonValue>& value) {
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
    object.insert(head, edited(object.value(head).toObject(), path.mid(dot + 1), value));
    return object;
}

BoothSettings decoded(const QJsonObject& object) {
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
    EXPECT_EQ(json.keys(),
              (QStringList{"autoGif", "copies", "countdown", "email", "filtersEnabled", "idleTimeoutSeconds",
                           "printMode", "printing", "saveToPhotos", "shareEnabled"}));
    EXPECT_EQ(json["printing"].toObject().keys(), (QStringList{"detected", "printers"}));
    EXPECT_FALSE(json["email"].toObject().contains(u"lastError"));
    EXPECT_EQ(decoded(json), settings);
}

TEST(BoothSettings, EveryFieldSurvivesTheRoundTrip) {
    const QJsonObject json = sampleJSON();
    EXPECT_EQ(json.keys().size(), 14);
    EXPECT_EQ(json["printing"].toObject().keys(), (QStringList{"detected", "printers", "selected"}));
    EXPECT_EQ(json["camera"].toObject().keys(),
              (QStringList{"choices", "deleteAfterDownload", "note", "selected", "takingPhotos"}));
    EXPECT_EQ(json["email"].toObject().keys().size(), 9);
    EXPECT_EQ(json["printMode"], QJsonValue("automatic"));
    EXPECT_EQ(json["printing"]["printers"][0].toObject(),
              (QJsonObject{{"id", "dnp"}, {"name", "DNP DS620"}}));

    const BoothSettings settings = decoded(json);
    EXPECT_EQ(settings.skinSmoothing, SkinSmoothing::light);
    EXPECT_EQ(settings.retakeEachPhoto, true);
    for (const auto& encoder : {BoothJSON::encoder(), BoothJSON::compactEncoder()}) {
        EXPECT_EQ(BoothJSON::decoder().decode<BoothSettings>(encoder.encode(settings)), settings);
    }
}

TEST(BoothSettings, OptionalKeysMayBeMissingOrNull) {
    const char* paths[] = {"retakeEachPhoto",   "skinSmoothing",       "photosAccess", "camera",
                           "printing.selected", "camera.takingPhotos", "camera.note",  "email.lastError"};
    for (const char* path : paths) {
        for (const std::optional<QJsonValue>& value :
             {std::optional<QJsonValue>(), std::optional(QJsonValue())}) {
            const QJsonObject json = edited(sampleJSON(), QString::fromLatin1(path), value);
            const BoothSettings settings = decoded(json);
            EXPECT_EQ(JSONCoder<BoothSettings>::encode(settings).toObject(),
                      edited(sampleJSON(), QString::fromLatin1(path), std::nullopt))
                << path;
        }
    }
}

TEST(BoothSettings, RequiredKeysAtEveryLevel) {
    const struct {
        const char* path;
        std::optional<QJsonValue> value;
        DecodingError::Kind kind;
    } cases[] = {
        {"countdown", std::nullopt, DecodingError::Kind::keyNotFound},
        {"printing", std::nullopt, DecodingError::Kind::keyNotFound},
        {"email", QJsonValue(), DecodingError::Kind::valueNotFound},
        {"printing.detected", std::nullopt, DecodingError::Kind::keyNotFound},
        {"printing.printers", QJsonValue(QJsonArray{QJsonObject{{"id", "dnp"}}}),
         DecodingError::Kind::keyNotFound},
        {"camera.selected", std::nullopt, DecodingError::Kind::keyNotFound},
        {"camera.deleteAfterDownload", std::nullopt, DecodingError::Kind::keyNotFound},
        {"email.queued", std::nullopt, DecodingError::Kind::keyNotFound},
        {"email.queued", QJsonValue(1.5), DecodingError::Kind::dataCorrupted},
        {"copies", QJsonValue("2"), DecodingError::Kind::typeMismatch},
        {"printMode", QJsonValue(1), DecodingError::Kind::typeMismatch},
        {"skinSmoothing", QJsonValue(true), DecodingError::Kind::typeMismatch},
        {"camera", QJsonValue("auto"), DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromLatin1(c.path);
        try {
            decoded(edited(sampleJSON(), path, c.value));
            ADD_FAILURE() << c.path;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.path;
            EXPECT_TRUE(e.path().startsWith(path)) << c.path << " failed at " << e.path().toStdString();
        }
    }
}

TEST(BoothSettings, UnknownPrintModeAndSmoothingReadAsTheFirstCase) {
    QJsonObject json = edited(sampleJSON(), u"printMode", QJsonValue("sometimes"));
    json = edited(json, u"skinSmoothing", QJsonValue("extreme"));
    const BoothSettings settings = decoded(json);
    EXPECT_EQ(settings.printMode, PrintMode::manual);
    EXPECT_EQ(settings.skinSmoothing, SkinSmoothing::off);
}

TEST(BoothSettings, EqualityIsFieldByFieldAndListsKeepTheirOrder) {
    const BoothSettings settings = sampleSettings();
    BoothSettings reordered = settings;
    std::swap(reordered.printing.printers[0], reordered.printing.printers[1]);
    EXPECT_NE(reordered, settings);

    BoothSettings renamed = settings;
    renamed.camera->choices[1].name = "EOS R6 Mark II";
    EXPECT_NE(renamed, settings);
    EXPECT_EQ(renamed.camera->choices[1].id, settings.camera->choices[1].id);

    BoothSettings smoothed = settings;
    smoothed.skinSmoothing = SkinSmoothing::off;
    EXPECT_NE(smoothed, settings);

    const QSet<BoothSettings::Option> options{
        {.id = "a", .name = "A"}, {.id = "a", .name = "B"}, {.id = "a", .name = "A"}};
    EXPECT_EQ(options.size(), 2);
}
