#pragma once

#include "Omberly/JSONCoding.h"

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
    friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

template <>
struct JSONCoder<SessionSummary> {
    static QJsonValue encode(const SessionSummary& summary);
    static SessionSummary decode(const JSONValue& in);
};

} // namespace Omberly
