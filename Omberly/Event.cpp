/*
 * Builds events with their times cut to whole seconds, makes their readable identifiers, and
 * hashes them over the members that equality compares.
 */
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
    // The random tail is what tells apart two events of the same name on the same day.
    return day + u'-' + Slug::make(name, QStringLiteral("event")) + u'-' + Slug::random(4);
}

size_t qHash(const Event& event, size_t seed) {
    // Lists the same members as equality, so equal events hash alike; hashCombine depends on their
    // order.
    return hashFields(seed, event.id, event.name, event.date, event.layoutIDs, event.settings, event.branding,
                      event.createdAt);
}

} // namespace Omberly
