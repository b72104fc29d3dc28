#pragma once

#include "Omberly/ContactConsent.h"
#include "Omberly/EnumCases.h"
#include "Omberly/JSONCoding.h"

#include <variant>

namespace Omberly {

// Every action a guest screen can ask of the session engine. Any intent also tells the engine that a
// guest is present.
struct BoothIntent {
    // Start a session from the welcome screen.
    struct Start {
        friend bool operator==(const Start&, const Start&) = default;
    };
    // Take the entry at this zero-based position of the offered layouts and animated modes.
    struct SelectLayout {
        qint64 index = 0;
        friend bool operator==(const SelectLayout&, const SelectLayout&) = default;
    };
    // Retake the shots under review.
    struct Redo {
        friend bool operator==(const Redo&, const Redo&) = default;
    };
    // Keep what is under review, with the colour filter of this raw name.
    struct Keep {
        QString filter{};
        friend bool operator==(const Keep&, const Keep&) = default;
    };
    struct Print {
        friend bool operator==(const Print&, const Print&) = default;
    };
    // The engine clamps the count to what the booth allows. Travels unlabelled ("_0").
    struct SetPrintCopies {
        qint64 copies = 0;
        friend bool operator==(const SetPrintCopies&, const SetPrintCopies&) = default;
    };
    // Show the QR code that opens the guest's photos.
    struct Share {
        friend bool operator==(const Share&, const Share&) = default;
    };
    // Give up the session and return to the welcome screen.
    struct StartOver {
        friend bool operator==(const StartOver&, const StartOver&) = default;
    };
    // Try again after an error.
    struct Retry {
        friend bool operator==(const Retry&, const Retry&) = default;
    };
    // The guest is still busy (typing); carries nothing else.
    struct Activity {
        friend bool operator==(const Activity&, const Activity&) = default;
    };
    struct SendEmail {
        QString address{};
        ContactConsent consent{};
        friend bool operator==(const SendEmail&, const SendEmail&) = default;
    };
    // Leave a phone number for the host.
    struct LeavePhone {
        QString number{};
        ContactConsent consent{};
        friend bool operator==(const LeavePhone&, const LeavePhone&) = default;
    };

    using Case = std::variant<Start, SelectLayout, Redo, Keep, Print, SetPrintCopies, Share, StartOver, Retry,
                              Activity, SendEmail, LeavePhone>;

    Case value{};

    BoothIntent() = default;
    template <CaseOf<Case> C>
    BoothIntent(C intent) : value(std::move(intent)) {}

    // The case name as written in JSON, e.g. "setPrintCopies".
    QString caseName() const;
    // The case names in declaration order.
    static const QStringList& caseNames();

    template <CaseOf<Case> C>
    const C* as() const {
        return std::get_if<C>(&value);
    }
    template <CaseOf<Case> C>
    bool is() const {
        return std::holds_alternative<C>(value);
    }

    friend bool operator==(const BoothIntent&, const BoothIntent&) = default;
};

template <>
struct JSONCoder<BoothIntent> {
    static QJsonValue encode(const BoothIntent& intent);
    static BoothIntent decode(const JSONValue& in);
};

} // namespace Omberly
