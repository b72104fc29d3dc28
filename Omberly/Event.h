#pragma once

#include "Omberly/EventBranding.h"
#include "Omberly/EventSettings.h"
#include "Omberly/RecordCoding.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace Omberly {

// One occasion the booth serves. Its identifier is also the name of its folder.
struct Event {
    QString id;
    QString name;
    QDateTime date;           // whole seconds, UTC
    QList<QString> layoutIDs; // empty: every layout of the library is offered
    EventSettings settings;   // absent values mean "Booth default"
    EventBranding branding;   // texts, colours and picture file names
    QDateTime createdAt;      // whole seconds, UTC

    Event() = default;
    // Both times are floored to whole seconds, so that they survive the JSON date form unchanged.
    Event(QString id, QString name, const QDateTime& date, QList<QString> layoutIDs, EventSettings settings,
          EventBranding branding, const QDateTime& createdAt);

    // "<local date>-<slug of the name>-<4 random characters>", e.g. "2025-06-14-summer-party-k3x9";
    // always a safe path component.
    static QString makeID(const QString& name, const QDateTime& date);

    // Reading is tolerant member by member: only a missing or unreadable "id" (or a value that is not an
    // object) fails; every other member falls back to a default. Times read from a file are kept as they
    // are; only the stand-in for a missing one is floored, so that it too survives being written and read
    // again. One bad value of the settings drops every override of the event, not just that one.
    static constexpr auto jsonFields() {
        using E = Event;
        return JSONFields(
            field(u"id", &E::id),
            field(u"name", &E::name).orElse([] { return QStringLiteral("Untitled event"); }),
            field(u"date", &E::date).orElse([] { return wholeSeconds(QDateTime::currentDateTimeUtc()); }),
            field(u"layoutIDs", &E::layoutIDs).lenient(), field(u"settings", &E::settings).lenient(),
            field(u"branding", &E::branding).lenient(),
            field(u"createdAt", &E::createdAt).orElse([](const Event& read) { return read.date; }));
    }

    friend bool operator==(const Event&, const Event&) = default;
};

size_t qHash(const Event& event, size_t seed = 0);

} // namespace Omberly
