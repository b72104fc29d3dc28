#include "storage/EventStore.h"

#include "storage/EventStoreFiles.h"
#include "storage/StorageLog.h"
#include "storage/UserError.h"

#include "Omberly/BoothJSON.h"
#include "Omberly/Slug.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace Snapwell {

using Omberly::Slug;

namespace {

const QString kActiveEventKey = QStringLiteral("activeEventID");
// An event file holds names, texts and a few settings; anything larger is not one of ours.
constexpr qint64 kMaxEventFileBytes = 4 * 1024 * 1024;
const QString kDefaultEventName = QStringLiteral("My Event");
const QString kLegacyEventName = QStringLiteral("Default event");
const QString kTrashFailed = QStringLiteral("Couldn't move the event to the Trash.");

// Names in a folder that are neither "." nor ".."; a missing folder lists as empty.
QStringList listNames(const QString& folder, QDir::Filters filters = QDir::AllEntries) {
    return QDir(folder).entryList(filters | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

Event makeEvent(const QString& name, const QDateTime& date) {
    return Event(Event::makeID(name, date), name, date, {}, Omberly::EventSettings(),
                 Omberly::EventBranding(), QDateTime::currentDateTimeUtc());
}

} // namespace

EventStore::EventStore(const QString& baseDir, std::shared_ptr<Platform::UserDefaults> defaults)
    : m_dir(baseDir + QStringLiteral("/events")), m_legacySaveDir(baseDir + QStringLiteral("/save")),
      m_defaults(std::move(defaults)) {
    QDir().mkpath(m_dir);
    migrateLegacySessions();
}

QString EventStore::eventFolder(const QString& id) const {
    return m_dir + u'/' + id;
}

std::optional<QString> EventStore::ownEventFolder(const QString& id) const {
    QString folder = eventFolder(id);
    if (!EventStoreFiles::isOwnFolder(folder)) {
        return std::nullopt;
    }
    return folder;
}

std::optional<Event> EventStore::event(const QString& id) const {
    if (!Slug::isSafeComponent(id)) {
        return std::nullopt;
    }
    const auto folder = ownEventFolder(id);
    if (!folder) {
        return std::nullopt;
    }
    const auto bytes =
        EventStoreFiles::readBounded(*folder + QStringLiteral("/event.json"), kMaxEventFileBytes);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        Event decoded = Omberly::BoothJSON::decoder().decode<Event>(*bytes);
        // A folder copied or renamed by hand would otherwise lead every write to another event's folder.
        if (decoded.id != id) {
            return std::nullopt;
        }
        return decoded;
    } catch (const Omberly::DecodingError&) {
        return std::nullopt;
    }
}

QList<Event> EventStore::list() const {
    QList<Event> events;
    for (const QString& name : listNames(m_dir, QDir::Dirs)) {
        if (auto found = event(name)) {
            events.append(std::move(*found));
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.date > b.date; });
    return events;
}

Event EventStore::activeEvent() {
    if (const auto stored = m_defaults->string(kActiveEventKey)) {
        if (auto found = event(*stored)) {
            return *found;
        }
    }
    const QList<Event> events = list();
    Event chosen;
    if (!events.isEmpty()) {
        chosen = events.first();
    } else {
        const Event fresh = makeEvent(kDefaultEventName, QDateTime::currentDateTimeUtc());
        // An event that could not be written still serves the guests; the next call looks again.
        chosen = save(fresh).value_or(fresh);
    }
    m_defaults->set(kActiveEventKey, chosen.id);
    return chosen;
}

std::optional<Event> EventStore::save(const Event& event) {
    if (!Slug::isSafeComponent(event.id)) {
        return std::nullopt;
    }
    QByteArray json;
    try {
        json = Omberly::BoothJSON::encoder().encode(event);
    } catch (const Omberly::EncodingError&) {
        return std::nullopt;
    }
    const QString folder = eventFolder(event.id);
    // Written through a link, the event would live outside the data folder.
    if (EventStoreFiles::isLink(folder)) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("EventStore: save failed: ") + folder + QStringLiteral(" is a symbolic link");
        return std::nullopt;
    }
    QDir().mkpath(folder);
    if (const auto error = EventStoreFiles::writeAtomically(folder + QStringLiteral("/event.json"), json)) {
        qCWarning(lcStorage).noquote() << QStringLiteral("EventStore: save failed: ") + *error;
        return std::nullopt;
    }
    return this->event(event.id);
}

std::optional<Event> EventStore::create(const QString& name, const QDateTime& date) {
    return save(makeEvent(name, date));
}

void EventStore::deleteEvent(const QString& id) {
    if (!Slug::isSafeComponent(id)) {
        return;
    }
    emit willDeleteEvent(id);
    const QString folder = eventFolder(id);
    if (!QFileInfo::exists(folder) || !EventStoreFiles::moveToTrash(folder)) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("EventStore: couldn't move ") + id + QStringLiteral(" to the Trash");
        throw UserError(kTrashFailed);
    }
    if (m_defaults->string(kActiveEventKey) == id) {
        m_defaults->remove(kActiveEventKey);
    }
    emit eventDeleted(id);
}

std::optional<QString> EventStore::photosDir(const QString& id) {
    if (!Slug::isSafeComponent(id)) {
        return std::nullopt;
    }
    const auto folder = ownEventFolder(id);
    if (!folder || !QFileInfo(*folder + QStringLiteral("/event.json")).isFile()) {
        return std::nullopt;
    }
    const QString photos = *folder + QStringLiteral("/photos");
    if (EventStoreFiles::isLink(photos)) {
        return std::nullopt;
    }
    QDir().mkpath(photos);
    return photos;
}

void EventStore::migrateLegacySessions() {
    QStringList legacy;
    for (const QString& name : listNames(m_legacySaveDir)) {
        if (!name.startsWith(u'.')) {
            legacy.append(name);
        }
    }
    if (legacy.isEmpty()) {
        return;
    }

    std::optional<Event> target;
    for (const Event& candidate : list()) {
        if (candidate.name == kLegacyEventName) {
            target = candidate;
            break;
        }
    }
    if (!target) {
        target = create(kLegacyEventName, QDateTime::currentDateTimeUtc());
    }
    const auto photos = target ? photosDir(target->id) : std::nullopt;
    if (!photos) {
        // Sessions moved into an event that is not on disk would vanish from every list.
        qCWarning(lcStorage).noquote()
            << "EventStore: couldn't make an event for the legacy sessions; they stay in save";
        return;
    }

    for (const QString& name : std::as_const(legacy)) {
        const QString destination = *photos + u'/' + name;
        if (!QFileInfo::exists(destination) && !QFileInfo(destination).isSymLink()) {
            QDir().rename(m_legacySaveDir + u'/' + name, destination);
        }
    }
    const QStringList remaining = listNames(m_legacySaveDir);
    if (std::all_of(remaining.begin(), remaining.end(),
                    [](const QString& name) { return name.startsWith(u'.'); })) {
        QDir(m_legacySaveDir).removeRecursively();
    }
    if (!m_defaults->contains(kActiveEventKey)) {
        m_defaults->set(kActiveEventKey, target->id);
    }
    qCInfo(lcStorage).noquote() << QStringLiteral("EventStore: migrated ") + QString::number(legacy.size()) +
                                       QStringLiteral(" legacy session(s) into ") + target->id;
}

} // namespace Snapwell
