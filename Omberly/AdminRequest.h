#pragma once

#include "Omberly/BoothIntent.h"
#include "Omberly/BoothSettingsChange.h"
#include "Omberly/EnumCases.h"
#include "Omberly/Event.h"
#include "Omberly/JSONCoding.h"
#include "Omberly/OperatorCommand.h"
#include "Omberly/SlotRect.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <variant>

namespace Omberly {

// One remote administration request of a console. "image" members are the whole bytes of one
// encoded picture file.
struct AdminRequest {
    // Not the password itself: the admin proof over the console's token hash, the connection's
    // server nonce and the typed password.
    struct Unlock {
        QString password;
        friend bool operator==(const Unlock&, const Unlock&) = default;
    };
    struct ListEvents {
        friend bool operator==(const ListEvents&, const ListEvents&) = default;
    };
    // Travels unlabelled ("_0").
    struct SaveEvent {
        Event event;
        friend bool operator==(const SaveEvent&, const SaveEvent&) = default;
    };
    struct DeleteEvent {
        QString id;
        friend bool operator==(const DeleteEvent&, const DeleteEvent&) = default;
    };
    struct ActivateEvent {
        QString id;
        friend bool operator==(const ActivateEvent&, const ActivateEvent&) = default;
    };
    struct SetLogo {
        QString eventID;
        QByteArray image;
        friend bool operator==(const SetLogo&, const SetLogo&) = default;
    };
    struct RemoveLogo {
        QString eventID;
        friend bool operator==(const RemoveLogo&, const RemoveLogo&) = default;
    };
    struct SetBackdrop {
        QString eventID;
        QByteArray image;
        friend bool operator==(const SetBackdrop&, const SetBackdrop&) = default;
    };
    struct RemoveBackdrop {
        QString eventID;
        friend bool operator==(const RemoveBackdrop&, const RemoveBackdrop&) = default;
    };
    struct SetStartImage {
        QString eventID;
        QByteArray image;
        friend bool operator==(const SetStartImage&, const SetStartImage&) = default;
    };
    struct RemoveStartImage {
        QString eventID;
        friend bool operator==(const RemoveStartImage&, const RemoveStartImage&) = default;
    };
    struct Report {
        QString eventID;
        friend bool operator==(const Report&, const Report&) = default;
    };
    struct Sessions {
        QString eventID;
        friend bool operator==(const Sessions&, const Sessions&) = default;
    };
    struct SetSessionHidden {
        QString eventID;
        QString session; // a session summary's name
        bool hidden = false;
        friend bool operator==(const SetSessionHidden&, const SetSessionHidden&) = default;
    };
    struct Settings {
        friend bool operator==(const Settings&, const Settings&) = default;
    };
    // Travels unlabelled ("_0").
    struct SaveSettings {
        BoothSettingsChange change;
        friend bool operator==(const SaveSettings&, const SaveSettings&) = default;
    };
    // Travels unlabelled ("_0").
    struct OperatorCommand {
        Omberly::OperatorCommand command = Omberly::OperatorCommand::startOver;
        friend bool operator==(const OperatorCommand&, const OperatorCommand&) = default;
    };
    // A guest action performed as if on the guest screen. Travels unlabelled ("_0").
    struct RemoteIntent {
        BoothIntent intent;
        friend bool operator==(const RemoteIntent&, const RemoteIntent&) = default;
    };
    struct ListLayouts {
        friend bool operator==(const ListLayouts&, const ListLayouts&) = default;
    };
    struct LayoutArt {
        QString id; // a layout id
        friend bool operator==(const LayoutArt&, const LayoutArt&) = default;
    };
    // The layout's new photo areas in shot order, written as "slots".
    struct SaveLayoutAreas {
        QString id;
        QList<SlotRect> areas;
        friend bool operator==(const SaveLayoutAreas&, const SaveLayoutAreas&) = default;
    };

    using Case = std::variant<Unlock, ListEvents, SaveEvent, DeleteEvent, ActivateEvent, SetLogo, RemoveLogo,
                              SetBackdrop, RemoveBackdrop, SetStartImage, RemoveStartImage, Report, Sessions,
                              SetSessionHidden, Settings, SaveSettings, OperatorCommand, RemoteIntent,
                              ListLayouts, LayoutArt, SaveLayoutAreas>;

    Case value{};

    AdminRequest() = default;
    template <CaseOf<Case> C>
    AdminRequest(C request) : value(std::move(request)) {}

    // The case name as written in JSON, e.g. "setSessionHidden".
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

    friend bool operator==(const AdminRequest&, const AdminRequest&) = default;
};

template <>
struct JSONCoder<AdminRequest> {
    static QJsonValue encode(const AdminRequest& request);
    static AdminRequest decode(const JSONValue& in);
};

} // namespace Omberly
