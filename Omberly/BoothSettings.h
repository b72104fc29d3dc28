#pragma once

#include "Omberly/PrintMode.h"
#include "Omberly/RecordCoding.h"

#include <QHashFunctions>

namespace Omberly {

// The booth-wide configuration as a remote console sees it, with the facts it needs to present it
// (printers, cameras, Photos permission, e-mail sender state). Filled by the booth on request.
struct BoothSettings {
    // One entry of a choice list; `id` is what the booth stores and a change sends back.
    struct Option {
        QString id{};
        QString name{};

        static constexpr auto jsonFields() {
            return JSONFields("BoothSettings.Option", field(u"id", &Option::id),
                              field(u"name", &Option::name));
        }

        friend bool operator==(const Option&, const Option&) = default;
    };

    struct PrinterSettings {
        QList<Option> printers{};          // the booth's print queues, in its order
        std::optional<QString> selected{}; // absent: the system's default printer
        bool detected = false;             // a usable printer is currently detected

        static constexpr auto jsonFields() {
            return JSONFields("BoothSettings.PrinterSettings", field(u"printers", &PrinterSettings::printers),
                              field(u"selected", &PrinterSettings::selected),
                              field(u"detected", &PrinterSettings::detected));
        }

        friend bool operator==(const PrinterSettings&, const PrinterSettings&) = default;
    };

    struct CameraSettings {
        QList<Option> choices{};
        QString selected{}; // the `id` of the choice in force
        std::optional<QString> takingPhotos{};
        std::optional<QString> note{};
        bool deleteAfterDownload = false;

        static constexpr auto jsonFields() {
            using C = CameraSettings;
            return JSONFields("BoothSettings.CameraSettings", field(u"choices", &C::choices),
                              field(u"selected", &C::selected), field(u"takingPhotos", &C::takingPhotos),
                              field(u"note", &C::note),
                              field(u"deleteAfterDownload", &C::deleteAfterDownload));
        }

        friend bool operator==(const CameraSettings&, const CameraSettings&) = default;
    };

    // The API key itself never travels in this record; `hasKey` only reports that one is stored.
    struct EmailSettings {
        QString provider{}; // "resend", "postmark" or "sendgrid"
        QString fromAddress{};
        QString fromName{};
        QString subject{}; // may hold "{event}"
        QString body{};    // may hold "{event}"
        bool hasKey = false;
        bool ready = false;
        qint64 queued = 0; // e-mails waiting in the outbox
        std::optional<QString> lastError{};

        static constexpr auto jsonFields() {
            using E = EmailSettings;
            return JSONFields("BoothSettings.EmailSettings", field(u"provider", &E::provider),
                              field(u"fromAddress", &E::fromAddress), field(u"fromName", &E::fromName),
                              field(u"subject", &E::subject), field(u"body", &E::body),
                              field(u"hasKey", &E::hasKey), field(u"ready", &E::ready),
                              field(u"queued", &E::queued), field(u"lastError", &E::lastError));
        }

        friend bool operator==(const EmailSettings&, const EmailSettings&) = default;
    };

    qint64 countdown = 0;
    qint64 copies = 0;
    qint64 idleTimeoutSeconds = 0; // 0: never return to the welcome screen
    bool filtersEnabled = false;
    PrintMode printMode = PrintMode::manual;
    bool shareEnabled = false;
    bool autoGif = false;
    bool saveToPhotos = false;
    std::optional<bool> retakeEachPhoto{};
    std::optional<SkinSmoothing> skinSmoothing{};
    std::optional<QString> photosAccess{}; // a sentence to display
    PrinterSettings printing{};
    std::optional<CameraSettings> camera{}; // absent when the booth offers no camera choice
    EmailSettings email{};

    // Strict except for "printMode" and "skinSmoothing", whose unknown texts read as their first case.
    static constexpr auto jsonFields() {
        using B = BoothSettings;
        return JSONFields(
            "BoothSettings", field(u"countdown", &B::countdown), field(u"copies", &B::copies),
            field(u"idleTimeoutSeconds", &B::idleTimeoutSeconds),
            field(u"filtersEnabled", &B::filtersEnabled), field(u"printMode", &B::printMode),
            field(u"shareEnabled", &B::shareEnabled), field(u"autoGif", &B::autoGif),
            field(u"saveToPhotos", &B::saveToPhotos), field(u"retakeEachPhoto", &B::retakeEachPhoto),
            field(u"skinSmoothing", &B::skinSmoothing), field(u"photosAccess", &B::photosAccess),
            field(u"printing", &B::printing), field(u"camera", &B::camera), field(u"email", &B::email));
    }

    friend bool operator==(const BoothSettings&, const BoothSettings&) = default;
};

inline size_t qHash(const BoothSettings::Option& option, size_t seed = 0) noexcept {
    return qHashMulti(seed, option.id, option.name);
}

} // namespace Omberly
