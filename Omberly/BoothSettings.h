#pragma once

#include "Omberly/JSONCoding.h"
#include "Omberly/PrintMode.h"

#include <QHashFunctions>

namespace Omberly {

// The booth-wide configuration as a remote console sees it, with the facts it needs to present it
// (printers, cameras, Photos permission, e-mail sender state). Filled by the booth on request.
struct BoothSettings {
    // One entry of a choice list; `id` is what the booth stores and a change sends back.
    struct Option {
        QString id{};
        QString name{};

        friend bool operator==(const Option&, const Option&) = default;
    };

    struct PrinterSettings {
        QList<Option> printers{};          // the booth's print queues, in its order
        std::optional<QString> selected{}; // absent: the system's default printer
        bool detected = false;             // a usable printer is currently detected

        friend bool operator==(const PrinterSettings&, const PrinterSettings&) = default;
    };

    struct CameraSettings {
        QList<Option> choices{};
        QString selected{}; // the `id` of the choice in force
        std::optional<QString> takingPhotos{};
        std::optional<QString> note{};
        bool deleteAfterDownload = false;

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

    friend bool operator==(const BoothSettings&, const BoothSettings&) = default;
};

inline size_t qHash(const BoothSettings::Option& option, size_t seed = 0) noexcept {
    return qHashMulti(seed, option.id, option.name);
}

template <>
struct JSONCoder<BoothSettings::Option> {
    static QJsonValue encode(const BoothSettings::Option& option);
    static BoothSettings::Option decode(const JSONValue& in);
};

template <>
struct JSONCoder<BoothSettings::PrinterSettings> {
    static QJsonValue encode(const BoothSettings::PrinterSettings& printing);
    static BoothSettings::PrinterSettings decode(const JSONValue& in);
};

template <>
struct JSONCoder<BoothSettings::CameraSettings> {
    static QJsonValue encode(const BoothSettings::CameraSettings& camera);
    static BoothSettings::CameraSettings decode(const JSONValue& in);
};

template <>
struct JSONCoder<BoothSettings::EmailSettings> {
    static QJsonValue encode(const BoothSettings::EmailSettings& email);
    static BoothSettings::EmailSettings decode(const JSONValue& in);
};

// Strict except for "printMode" and "skinSmoothing", whose unknown texts read as their first case.
template <>
struct JSONCoder<BoothSettings> {
    static QJsonValue encode(const BoothSettings& settings);
    static BoothSettings decode(const JSONValue& in);
};

} // namespace Omberly
