#pragma once

#include "Omberly/AdminEventList.h"
#include "Omberly/BoothSettings.h"
#include "Omberly/EnumCases.h"
#include "Omberly/EventReport.h"
#include "Omberly/JSONCoding.h"
#include "Omberly/LayoutSummary.h"
#include "Omberly/SessionSummary.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace Omberly {

// The booth's one answer to a remote administration request. The unlabelled payloads travel as "_0".
struct AdminResponse {
    struct Unlocked {
        friend bool operator==(const Unlocked&, const Unlocked&) = default;
    };
    struct Events {
        AdminEventList list;
        friend bool operator==(const Events&, const Events&) = default;
    };
    struct Report {
        EventReport report;
        friend bool operator==(const Report&, const Report&) = default;
    };
    struct Sessions {
        QList<SessionSummary> sessions;
        friend bool operator==(const Sessions&, const Sessions&) = default;
    };
    struct Settings {
        BoothSettings settings;
        friend bool operator==(const Settings&, const Settings&) = default;
    };
    struct Layouts {
        QList<LayoutSummary> layouts;
        friend bool operator==(const Layouts&, const Layouts&) = default;
    };
    // The art as PNG of at most 1600 pixels a side; none when the layout has no art that could be
    // made into a PNG.
    struct LayoutArt {
        QString id;
        std::optional<QByteArray> image{};
        friend bool operator==(const LayoutArt&, const LayoutArt&) = default;
    };
    struct Done {
        friend bool operator==(const Done&, const Done&) = default;
    };
    // A short sentence for the operator.
    struct Failed {
        QString message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    using Case = std::variant<Unlocked, Events, Report, Sessions, Settings, Layouts, LayoutArt, Done, Failed>;

    Case value{};

    AdminResponse() = default;
    template <CaseOf<Case> C>
    AdminResponse(C response) : value(std::move(response)) {}

    static AdminResponse failed(QString message) { return Failed{std::move(message)}; }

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

    friend bool operator==(const AdminResponse&, const AdminResponse&) = default;
};

template <>
struct JSONCoder<AdminResponse> {
    static QJsonValue encode(const AdminResponse& response);
    static AdminResponse decode(const JSONValue& in);
};

} // namespace Omberly
