#include "Omberly/Event.h"

#include "Omberly/Hashing.h"
#include "Omberly/Slug.h"

namespace Omberly {

Event::Event(QString id_, QString name_, const QDateTime& date_, QList<QString> layoutIDs_,
             EventSettings settings_, EventBranding branding_, const QDateTime& createdAt_)
    : id(std::move(id_)), name(std::move(name_)), date(wholeSeconds(date_)), layoutIDs(std::move(layoutIDs_)),
      settings(std::move(settings_)), branding(std::move(branding_)), createdAt(wholeSeconds(createdAt_)) {}

QString Event::makeID(const QString& name, const QDateTime& date) {
    // The operator's own calendar day, not the UTC one.
    const QString day = date.toLocalTime().date().toString(Qt::ISODate);
    return day + u'-' + Slug::make(name, QStringLiteral("event")) + u'-' + Slug::random(4);
}

size_t qHash(const Event& event, size_t seed) {
    return hashFields(seed, event.id, event.name, event.date, event.layoutIDs, event.settings, event.branding,
                      event.createdAt);
}

QJsonValue JSONCoder<Event>::encode(const Event& event) {
    JSONObjectWriter out;
    out.put(QStringLiteral("id"), event.id);
    out.put(QStringLiteral("name"), event.name);
    out.put(QStringLiteral("date"), event.date);
    out.put(QStringLiteral("layoutIDs"), event.layoutIDs);
    out.put(QStringLiteral("settings"), event.settings);
    out.put(QStringLiteral("branding"), event.branding);
    out.put(QStringLiteral("createdAt"), event.createdAt);
    return out.take();
}

Event JSONCoder<Event>::decode(const JSONValue& in) {
    in.object();
    Event event;
    event.id = in.required<QString>(u"id");
    event.name = in.lenient<QString>(u"name").value_or(QStringLiteral("Untitled event"));
    // Times read from a file are kept as they are; only the stand-in for a missing one is floored, so
    // that it too survives being written and read again.
    event.date = in.lenient<QDateTime>(u"date").value_or(wholeSeconds(QDateTime::currentDateTimeUtc()));
    event.layoutIDs = in.lenient<QList<QString>>(u"layoutIDs").value_or(QList<QString>());
    // One bad value drops every override of the event, not just that one.
    event.settings = in.lenient<EventSettings>(u"settings").value_or(EventSettings());
    event.branding = in.lenient<EventBranding>(u"branding").value_or(EventBranding());
    event.createdAt = in.lenient<QDateTime>(u"createdAt").value_or(event.date);
    return event;
}

} // namespace Omberly
