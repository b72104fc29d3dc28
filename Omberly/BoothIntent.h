#pragma once

#include "Omberly/CaseCoding.h"
#include "Omberly/ContactConsent.h"

#include <array>
#include <string_view>
#include <variant>

namespace Omberly {

struct BoothIntentCases {
    // Start a session from the welcome screen.
    struct Start {};
    // Take the entry at this zero-based position of the offered layouts and animated modes.
    struct SelectLayout {
        qint64 index = 0;
        static constexpr auto jsonFields() { return JSONFields(field(u"index", &SelectLayout::index)); }
    };
    // Retake the shots under review.
    struct Redo {};
    // Keep what is under review, with the colour filter of this raw name.
    struct Keep {
        QString filter{};
        static constexpr auto jsonFields() { return JSONFields(field(u"filter", &Keep::filter)); }
    };
    struct Print {};
    // The engine clamps the count to what the booth allows. Travels unlabelled ("_0").
    struct SetPrintCopies {
        qint64 copies = 0;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &SetPrintCopies::copies)); }
    };
    // Show the QR code that opens the guest's photos.
    struct Share {};
    // Give up the session and return to the welcome screen.
    struct StartOver {};
    // Try again after an error.
    struct Retry {};
    // The guest is still busy (typing); carries nothing else.
    struct Activity {};
    struct SendEmail {
        QString address{};
        ContactConsent consent{};
        static constexpr auto jsonFields() {
            return JSONFields(field(u"address", &SendEmail::address), field(u"consent", &SendEmail::consent));
        }
    };
    // Leave a phone number for the host.
    struct LeavePhone {
        QString number{};
        ContactConsent consent{};
        static constexpr auto jsonFields() {
            return JSONFields(field(u"number", &LeavePhone::number), field(u"consent", &LeavePhone::consent));
        }
    };

    using Case = std::variant<Start, SelectLayout, Redo, Keep, Print, SetPrintCopies, Share, StartOver, Retry,
                              Activity, SendEmail, LeavePhone>;
    static constexpr std::array<std::string_view, 12> caseTable{
        "start", "selectLayout", "redo",  "keep",     "print",     "setPrintCopies",
        "share", "startOver",    "retry", "activity", "sendEmail", "leavePhone",
    };
    static constexpr std::string_view typeName = "BoothIntent";
};

// Every action a guest screen can ask of the session engine. Any intent also tells the engine that a
// guest is present.
struct BoothIntent : Enumeration<BoothIntentCases> {
    using Enumeration::Enumeration;
};

} // namespace Omberly
