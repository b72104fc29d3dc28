#pragma once

#include "Omberly/AdminEventList.h"
#include "Omberly/BoothSettings.h"
#include "Omberly/CaseCoding.h"
#include "Omberly/EventReport.h"
#include "Omberly/LayoutSummary.h"
#include "Omberly/SessionSummary.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <variant>

namespace Omberly {

struct AdminResponseCases {
    struct Unlocked {};
    struct Events {
        AdminEventList list;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &Events::list)); }
    };
    struct Report {
        EventReport report;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &Report::report)); }
    };
    struct Sessions {
        QList<SessionSummary> sessions;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &Sessions::sessions)); }
    };
    struct Settings {
        BoothSettings settings;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &Settings::settings)); }
    };
    struct Layouts {
        QList<LayoutSummary> layouts;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &Layouts::layouts)); }
    };
    // The art as PNG of at most 1600 pixels a side; none when the layout has no art that could be
    // made into a PNG.
    struct LayoutArt {
        QString id;
        std::optional<QByteArray> image{};
        static constexpr auto jsonFields() {
            return JSONFields(field(u"id", &LayoutArt::id), field(u"image", &LayoutArt::image));
        }
    };
    struct Done {};
    // A short sentence for the operator.
    struct Failed {
        QString message;
        static constexpr auto jsonFields() { return JSONFields(field(u"_0", &Failed::message)); }
    };

    using Case = std::variant<Unlocked, Events, Report, Sessions, Settings, Layouts, LayoutArt, Done, Failed>;
    static constexpr std::array<std::string_view, 9> caseTable{
        "unlocked", "events", "report", "sessions", "settings", "layouts", "layoutArt", "done", "failed",
    };
    static constexpr std::string_view typeName = "AdminResponse";
};

// The booth's one answer to a remote administration request. The unlabelled payloads travel as "_0".
struct AdminResponse : Enumeration<AdminResponseCases> {
    using Enumeration::Enumeration;

    static AdminResponse failed(QString message) { return Failed{std::move(message)}; }
};

} // namespace Omberly
