/*
 * Defines the requests a console can send to the booth, one struct per alternative of a variant. A
 * struct with a payload lists its members and their JSON labels in `jsonFields`, while an empty
 * struct has none. The variant, the name table and the type name are handed as one bundle to the
 * `Enumeration` base, from which the request type inherits its constructors. The order of the
 * alternatives and the order of the names have to stay in step, because a case is named by its
 * index.
 */
#pragma once

#include "Omberly/BoothIntent.h"
#include "Omberly/BoothSettingsChange.h"
#include "Omberly/CaseCoding.h"
#include "Omberly/Event.h"
#include "Omberly/OperatorCommand.h"
#include "Omberly/SlotRect.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <string_view>
#include <variant>

namespace Omberly {

// Separate from `AdminRequest` because a class is still incomplete where its own base is named;
// this bundle is complete by then and can serve as the template argument.
struct AdminRequestCases {
    // Not the password itself: the admin proof over the console's token hash, the connection's
    // server nonce and the typed password.
    struct Unlock {
        QString password;
        static constexpr auto jsonFields() { return JSONFields(field(u"password", &Unlock::password)); }
    };
    // No payload, hence no `jsonFields`.
    struct ListEvents {};
    // Travels unlabelled ("_0").
    struct SaveEvent {
        Event event;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &SaveEvent::event)); }
    };
    // The event is labelled "id" here and in `ActivateEvent`, but "eventID" in the picture, report
    // and session requests. The labels are not interchangeable.
    struct DeleteEvent {
        QString id;
        static constexpr auto jsonFields() { return JSONFields(field(u"id", &DeleteEvent::id)); }
    };
    struct ActivateEvent {
        QString id;
        static constexpr auto jsonFields() { return JSONFields(field(u"id", &ActivateEvent::id)); }
    };
    // `SetLogo`, `SetBackdrop` and `SetStartImage` have the same members; the type of the
    // alternative alone tells which picture is meant.
    struct SetLogo {
        QString eventID;
        QByteArray image;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"eventID", &SetLogo::eventID), field(u"image", &SetLogo::image));
        }
    };
    // Removal is a case of its own, so it needs no special meaning for empty image bytes in
    // `SetLogo`.
    struct RemoveLogo {
        QString eventID;
        static constexpr auto jsonFields() { return JSONFields(field(u"eventID", &RemoveLogo::eventID)); }
    };
    struct SetBackdrop {
        QString eventID;
        QByteArray image;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"eventID", &SetBackdrop::eventID), field(u"image", &SetBackdrop::image));
        }
    };
    struct RemoveBackdrop {
        QString eventID;
        static constexpr auto jsonFields() { return JSONFields(field(u"eventID", &RemoveBackdrop::eventID)); }
    };
    struct SetStartImage {
        QString eventID;
        QByteArray image;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"eventID", &SetStartImage::eventID),
                              field(u"image", &SetStartImage::image));
        }
    };
    struct RemoveStartImage {
        QString eventID;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"eventID", &RemoveStartImage::eventID));
        }
    };
    struct Report {
        QString eventID;
        static constexpr auto jsonFields() { return JSONFields(field(u"eventID", &Report::eventID)); }
    };
    struct Sessions {
        QString eventID;
        static constexpr auto jsonFields() { return JSONFields(field(u"eventID", &Sessions::eventID)); }
    };
    struct SetSessionHidden {
        QString eventID;
        QString session; // a session summary's name
        // Sent as a state, so repeating the request asks for the same result again. The
        // initializer gives a default-made payload a definite value.
        bool hidden = false;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"eventID", &SetSessionHidden::eventID),
                              field(u"session", &SetSessionHidden::session),
                              field(u"hidden", &SetSessionHidden::hidden));
        }
    };
    // Empty here, unlike the struct of the same name among the responses, which carries the
    // settings themselves.
    struct Settings {};
    // Travels unlabelled ("_0").
    struct SaveSettings {
        BoothSettingsChange change;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &SaveSettings::change)); }
    };
    // Travels unlabelled ("_0").
    struct OperatorCommand {
        // The namespace has to be written out: inside this struct the plain name means the struct
        // itself. The initializer keeps a default-made payload from holding an indeterminate
        // command.
        Omberly::OperatorCommand command = Omberly::OperatorCommand::startOver;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &OperatorCommand::command)); }
    };
    // A guest action performed as if on the guest screen. Travels unlabelled ("_0").
    struct RemoteIntent {
        // Nests a complete intent with its own case name and payload under "_0", so a new guest
        // action needs no new request case here.
        BoothIntent intent;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &RemoteIntent::intent)); }
    };
    struct ListLayouts {};
    struct LayoutArt {
        QString id; // a layout id
        static constexpr auto jsonFields() { return JSONFields(field(u"id", &LayoutArt::id)); }
    };
    // The layout's new photo areas in shot order, written as "slots".
    struct SaveLayoutAreas {
        QString id;
        // The position in the list ties an area to its shot, so the list must not be sorted or
        // stripped of duplicates on the way.
        QList<SlotRect> areas;
        static constexpr auto jsonFields() {
            return JSONFields(field(u"id", &SaveLayoutAreas::id), field(u"slots", &SaveLayoutAreas::areas));
        }
    };

    using Case = std::variant<Unlock, ListEvents, SaveEvent, DeleteEvent, ActivateEvent, SetLogo, RemoveLogo,
                              SetBackdrop, RemoveBackdrop, SetStartImage, RemoveStartImage, Report, Sessions,
                              SetSessionHidden, Settings, SaveSettings, OperatorCommand, RemoteIntent,
                              ListLayouts, LayoutArt, SaveLayoutAreas>;
    // Position equals variant index: `OperatorCommand` is alternative 16, counted from zero, and
    // "operatorCommand" stands at 16 here. Insert a new case at the same place in both lists; the
    // fixed size of 21 has to grow with them.
    static constexpr std::array<std::string_view, 21> caseTable{
        "unlock",           "listEvents",      "saveEvent",    "deleteEvent",      "activateEvent",
        "setLogo",          "removeLogo",      "setBackdrop",  "removeBackdrop",   "setStartImage",
        "removeStartImage", "report",          "sessions",     "setSessionHidden", "settings",
        "saveSettings",     "operatorCommand", "remoteIntent", "listLayouts",      "layoutArt",
        "saveLayoutAreas",
    };
    static constexpr std::string_view typeName = "AdminRequest";
};

// One remote administration request of a console. "image" members are the whole bytes of one
// encoded picture file.
struct AdminRequest : Enumeration<AdminRequestCases> {
    using Enumeration::Enumeration;
};

} // namespace Omberly
