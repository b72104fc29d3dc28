#pragma once

#include "Omberly/EnumCases.h"
#include "Omberly/JSONCoding.h"
#include "Omberly/PrintMode.h"

#include <QDebug>

#include <variant>

namespace Omberly {

// A patch of the booth-wide settings sent by a remote console: an absent field leaves that setting
// unchanged, so an empty change changes nothing.
struct BoothSettingsChange {
    // The print queue chosen by name.
    struct PrinterChoice {
        // No queue chosen by name: the system's default printer.
        struct None {
            friend bool operator==(const None&, const None&) = default;
        };
        // One of the `id` values of the booth's printer list.
        struct Printer {
            QString id{};
            friend bool operator==(const Printer&, const Printer&) = default;
        };

        using Case = std::variant<None, Printer>;

        Case value{};

        PrinterChoice() = default;
        template <CaseOf<Case> C>
        PrinterChoice(C choice) : value(std::move(choice)) {}

        QString caseName() const;
        static const QStringList& caseNames();

        template <CaseOf<Case> C>
        const C* as() const {
            return std::get_if<C>(&value);
        }
        template <CaseOf<Case> C>
        bool is() const {
            return std::holds_alternative<C>(value);
        }

        friend bool operator==(const PrinterChoice&, const PrinterChoice&) = default;
    };

    // The e-mail service's API key. It travels only from console to booth, and is never printed.
    struct SecretChange {
        struct Set {
            // Travels unlabelled ("_0"). No default member initialiser: inside the enclosing class
            // it would keep `Case` from being default-constructible.
            QString key;
            friend bool operator==(const Set&, const Set&) = default;
        };
        struct Remove {
            friend bool operator==(const Remove&, const Remove&) = default;
        };

        using Case = std::variant<Set, Remove>;

        Case value{};

        SecretChange() = default;
        template <CaseOf<Case> C>
        SecretChange(C change) : value(std::move(change)) {}

        QString caseName() const;
        static const QStringList& caseNames();

        template <CaseOf<Case> C>
        const C* as() const {
            return std::get_if<C>(&value);
        }
        template <CaseOf<Case> C>
        bool is() const {
            return std::holds_alternative<C>(value);
        }

        friend bool operator==(const SecretChange&, const SecretChange&) = default;
    };

    // The e-mail section always changes as a whole.
    struct EmailChange {
        QString provider{}; // "resend", "postmark" or "sendgrid"; the booth refuses others
        QString fromAddress{};
        QString fromName{};
        QString subject{};
        QString body{};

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

    friend bool operator==(const BoothSettingsChange&, const BoothSettingsChange&) = default;
};

// Both show the case of a key change but never the key.
QDebug operator<<(QDebug debug, const BoothSettingsChange::SecretChange& change);
QDebug operator<<(QDebug debug, const BoothSettingsChange& change);

template <>
struct JSONCoder<BoothSettingsChange::PrinterChoice> {
    static QJsonValue encode(const BoothSettingsChange::PrinterChoice& choice);
    static BoothSettingsChange::PrinterChoice decode(const JSONValue& in);
};

template <>
struct JSONCoder<BoothSettingsChange::SecretChange> {
    static QJsonValue encode(const BoothSettingsChange::SecretChange& change);
    static BoothSettingsChange::SecretChange decode(const JSONValue& in);
};

template <>
struct JSONCoder<BoothSettingsChange::EmailChange> {
    static QJsonValue encode(const BoothSettingsChange::EmailChange& email);
    static BoothSettingsChange::EmailChange decode(const JSONValue& in);
};

// Every key may be missing or null. Unlike snapshots and files, a "printMode" or "skinSmoothing"
// text that names no case reads as absent, so it changes nothing rather than the first case.
template <>
struct JSONCoder<BoothSettingsChange> {
    static QJsonValue encode(const BoothSettingsChange& change);
    static BoothSettingsChange decode(const JSONValue& in);
};

} // namespace Omberly
