#pragma once

#include "Omberly/CaseCoding.h"
#include "Omberly/PrintMode.h"

#include <QDebug>

#include <array>
#include <string_view>
#include <variant>

namespace Omberly {

// The print queue chosen by name.
struct PrinterChoiceCases {
    // No queue chosen by name: the system's default printer.
    struct None {};
    // One of the `id` values of the booth's printer list.
    struct Printer {
        QString id{};
        static constexpr auto jsonFields() { return JSONFields(field(u"id", &Printer::id)); }
    };

    using Case = std::variant<None, Printer>;
    static constexpr std::array<std::string_view, 2> caseTable{"none", "printer"};
    static constexpr std::string_view typeName = "PrinterChoice";
};

// The e-mail service's API key. It travels only from console to booth, and is never printed.
struct SecretChangeCases {
    struct Set {
        // Travels unlabelled ("_0").
        QString key;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &Set::key)); }
    };
    struct Remove {};

    using Case = std::variant<Set, Remove>;
    static constexpr std::array<std::string_view, 2> caseTable{"set", "remove"};
    static constexpr std::string_view typeName = "SecretChange";
};

// A patch of the booth-wide settings sent by a remote console: an absent field leaves that setting
// unchanged, so an empty change changes nothing.
struct BoothSettingsChange {
    struct PrinterChoice : Enumeration<PrinterChoiceCases> {
        using Enumeration::Enumeration;
    };
    struct SecretChange : Enumeration<SecretChangeCases> {
        using Enumeration::Enumeration;
    };

    // The e-mail section always changes as a whole.
    struct EmailChange {
        QString provider{}; // "resend", "postmark" or "sendgrid"; the booth refuses others
        QString fromAddress{};
        QString fromName{};
        QString subject{};
        QString body{};

        static constexpr auto jsonFields() {
            using E = EmailChange;
            return JSONFields("EmailChange", field(u"provider", &E::provider),
                              field(u"fromAddress", &E::fromAddress), field(u"fromName", &E::fromName),
                              field(u"subject", &E::subject), field(u"body", &E::body));
        }

        friend bool operator==(const EmailChange&, const EmailChange&) = default;
    };

    std::optional<qint64> countdown{};
    std::optional<qint64> copies{};
    std::optional<qint64> idleTimeoutSeconds{};
    std::optional<bool> filtersEnabled{};
    std::optional<PrintMode> printMode{};
    std::optional<bool> shareEnabled{};
    std::optional<bool> autoGif{};
    std::optional<bool> saveToPhotos{};
    std::optional<bool> retakeEachPhoto{};
    std::optional<SkinSmoothing> skinSmoothing{};
    std::optional<PrinterChoice> printer{};
    std::optional<QString> camera{}; // one of the camera choice ids
    std::optional<bool> deleteAfterDownload{};
    std::optional<EmailChange> email{};
    std::optional<SecretChange> emailKey{};

    // Every key may be missing or null. Unlike snapshots and files, a "printMode" or "skinSmoothing"
    // text that names no case reads as absent: a change applies what it names, so a text this booth
    // doesn't know (say, from a newer console) must not become the first case and be applied.
    static constexpr auto jsonFields() {
        using B = BoothSettingsChange;
        return JSONFields(
            "BoothSettingsChange", field(u"countdown", &B::countdown), field(u"copies", &B::copies),
            field(u"idleTimeoutSeconds", &B::idleTimeoutSeconds),
            field(u"filtersEnabled", &B::filtersEnabled),
            field(u"printMode", &B::printMode).unknownAsAbsent(), field(u"shareEnabled", &B::shareEnabled),
            field(u"autoGif", &B::autoGif), field(u"saveToPhotos", &B::saveToPhotos),
            field(u"retakeEachPhoto", &B::retakeEachPhoto),
            field(u"skinSmoothing", &B::skinSmoothing).unknownAsAbsent(), field(u"printer", &B::printer),
            field(u"camera", &B::camera), field(u"deleteAfterDownload", &B::deleteAfterDownload),
            field(u"email", &B::email), field(u"emailKey", &B::emailKey));
    }

    friend bool operator==(const BoothSettingsChange&, const BoothSettingsChange&) = default;
};

// Both show the case of a key change but never the key.
QDebug operator<<(QDebug debug, const BoothSettingsChange::SecretChange& change);
QDebug operator<<(QDebug debug, const BoothSettingsChange& change);

} // namespace Omberly
