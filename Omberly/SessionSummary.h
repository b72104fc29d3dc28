#pragma once

#include "Omberly/RecordCoding.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Omberly {

// One archived session of an event as a console lists it.
struct SessionSummary {
    QString name;                          // the session identifier
    bool hidden = false;                   // the "hidden" marker exists
    bool animated = false;                 // "collage.gif" exists
    std::optional<QByteArray> thumbnail{}; // JPEG bytes

    const QString& id() const { return name; }
    static constexpr auto jsonFields() {
        return JSONFields("SessionSummary", field(u"name", &SessionSummary::name),
                          field(u"hidden", &SessionSummary::hidden),
                          field(u"animated", &SessionSummary::animated),
                          field(u"thumbnail", &SessionSummary::thumbnail));
    }
    friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

} // namespace Omberly
