/*
 * Events are created, looked up, saved, repaired and moved to the Trash here, each as a folder
 * whose "event.json" is its record. An identifier is checked as a safe path component before a
 * path is built from it. Writes of a record go through `save`, which ends by reading it back
 * through `event`, so creation and recovery report success only for a record that can be read
 * again. The preference naming the live event is the one state kept outside the folders:
 * `activeEvent` sets it, `deleteEvent` clears it, and the migration fills it in only when it is
 * absent.
 */
#include "storage/EventStore.h"

#include "storage/EventStoreFiles.h"
#include "storage/StorageLog.h"
#include "storage/UserError.h"

#include "Omberly/BoothJSON.h"
#include "Omberly/Slug.h"
#include "Platform/AtomicFile.h"
#include "Platform/RegularFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

namespace Snapwell {

using Omberly::Slug;

namespace {

const QString kActiveEventKey = QStringLiteral("activeEventID");
// An event file holds names, texts and a few settings; anything larger is not one of ours.
constexpr qint64 kMaxEventFileBytes = 4 * 1024 * 1024;
const QString kDefaultEventName = QStringLiteral("My Event");
// Also what the migration searches for: sessions left behind by one run join the same event on the
// next instead of starting another.
const QString kLegacyEventName = QStringLiteral("Default event");
// The name of an event made again from a folder whose record had none that could be read.
const QString kRecoveredEventName = QStringLiteral("Recovered event");
const QString kTrashFailed = QStringLiteral("Couldn't move the event to the Trash.");

// Names in a folder that are neither "." nor ".."; a missing folder lists as empty.
QStringList listNames(const QString& folder, QDir::Filters filters = QDir::AllEntries) {
    // Hidden and system entries are added to whatever filter is passed, so callers drop what they
    // don't want: `list` through `event`, the migration by the leading dot.
    return QDir(folder).entryList(filters | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Builds the event in memory only; nothing is on disk until `save`.
Event makeEvent(const QString& name, const QDateTime& date) {
    return Event(Event::makeID(name, date), name, date, {}, Omberly::EventSettings(),
                 Omberly::EventBranding(), QDateTime::currentDateTimeUtc());
}

} // namespace

EventStore::EventStore(const QString& baseDir, std::shared_ptr<Platform::UserDefaults> defaults)
    : m_dir(baseDir + QStringLiteral("/events")), m_legacySaveDir(baseDir + QStringLiteral("/save")),
      m_defaults(std::move(defaults)) {
    QDir().mkpath(m_dir);
    // Last, since it lists and writes under `m_dir` and reads `m_defaults`.
    migrateLegacySessions();
}

EventStore::~EventStore() {
    // Before any part of the store goes.
    m_workers.close();
}

// Plain joining without a check: an identifier such as "../x" would lead out of `m_dir`, so
// callers test it first.
QString EventStore::eventFolder(const QString& id) const {
    return m_dir + u'/' + id;
}

// `save` can't use this, because a new event has no folder yet; it tests for a link instead.
std::optional<QString> EventStore::ownEventFolder(const QString& id) const {
    QString folder = eventFolder(id);
    if (!EventStoreFiles::isOwnFolder(folder)) {
        return std::nullopt;
    }
    return folder;
}

// A missing record and a damaged one give the same empty result; `recoverEvent` tells them apart.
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
    // Stable, so events of equal date keep the name order of the listing and `activeEvent` picks
    // the same one each time.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.date > b.date; });
    return events;
}

Event EventStore::activeEvent() {
    const std::optional<QString> stored = m_defaults->string(kActiveEventKey);
    if (stored) {
        if (auto found = event(*stored)) {
            return *found;
        }
        // Tried before any other event is chosen, so that a damaged record doesn't switch the
        // booth to another event. A folder or record that is gone gives nothing here and falls
        // through to the newest event.
        if (auto recovered = recoverEvent(*stored)) {
            return *recovered;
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
    // Without a stored identifier, as on a first start, nothing was lost and nothing is logged.
    if (stored) {
        qCWarning(lcStorage).noquote() << QStringLiteral("EventStore: the live event ") + *stored +
                                              QStringLiteral(" can't be read; ") + chosen.id +
                                              QStringLiteral(" is live now");
    }
    // From now on this event stays live even when a newer one is created.
    m_defaults->set(kActiveEventKey, chosen.id);
    return chosen;
}

std::optional<Event> EventStore::recoverEvent(const QString& id) {
    if (!Slug::isSafeComponent(id)) {
        return std::nullopt;
    }
    const auto folder = ownEventFolder(id);
    if (!folder) {
        return std::nullopt;
    }
    const QString path = *folder + QStringLiteral("/event.json");
    // Taken as it is found: a FIFO or a link in its place is neither waited on nor followed.
    const Platform::FileRead read = Platform::readFile(path, kMaxEventFileBytes, Platform::Links::refuse);
    // No record means nothing to repair, so a deleted event is not brought back.
    if (read.status == Platform::FileRead::Status::missing) {
        return std::nullopt;
    }
    // Stays empty when the file can't be read or isn't a JSON object; the event is then made from
    // defaults alone.
    QJsonObject object;
    QString problem = read.error;
    if (read.ok()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(read.bytes, &error);
        object = document.object();
        // Only a different, non-empty identifier marks a foreign record. In folder "a", a record
        // with the id "b" is refused, while one with no id, or with a number there, is repaired.
        const QJsonValue named = object.value(QStringLiteral("id"));
        if (named.isString() && !named.toString().isEmpty() && named.toString() != id) {
            // A folder copied or renamed by hand: the record is another event's, not damaged.
            return std::nullopt;
        }
        // Valid JSON gets here too, when `event` could not decode it; there is no parse error to
        // report then.
        problem =
            error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an event");
    }
    const QString unreadable = QStringLiteral("EventStore: event.json of the live event ") + id +
                               QStringLiteral(" is unreadable (") + problem + QStringLiteral(")");
    QString keptAs;
    // Must come before `save`, which would overwrite the only copy of the damaged record.
    if (const std::optional<QString> error = Platform::moveAside(path, &keptAs)) {
        qCWarning(lcStorage).noquote()
            << unreadable + QStringLiteral(" and couldn't be kept aside: ") + *error;
        return std::nullopt;
    }
    qCWarning(lcStorage).noquote() << unreadable + QStringLiteral("; kept it as ") +
                                          QFileInfo(keptAs).fileName();

    // The folder stays this event, so its sessions, contacts and activity are not lost; what could be
    // read of the record (a name, settings) is kept.
    Event fresh = makeEvent(kRecoveredEventName, QDateTime::currentDateTimeUtc());
    // `makeEvent` derived an identifier from the name and the current time; saved under that one,
    // the event would land in a new folder, away from its sessions.
    fresh.id = id;
    Event recovered = fresh;
    if (!object.isEmpty()) {
        // Replaces a missing or unusable identifier, so that decoding and the later `save` refer
        // to this folder.
        object.insert(QStringLiteral("id"), id);
        // When decoding throws, the assignment doesn't happen and `recovered` is still the default
        // event.
        try {
            recovered = Omberly::BoothJSON::decoder().decode<Event>(QJsonDocument(object).toJson());
        } catch (const Omberly::DecodingError&) {
        }
        // Values that decode but can't be used are replaced one by one: a name of only spaces
        // becomes "Recovered event" while the settings read beside it are kept.
        if (recovered.name.trimmed().isEmpty()) {
            recovered.name = fresh.name;
        }
        if (!recovered.date.isValid()) {
            recovered.date = fresh.date;
        }
        if (!recovered.createdAt.isValid()) {
            recovered.createdAt = fresh.createdAt;
        }
    }
    std::optional<Event> saved = save(recovered);
    // `save` can also fail after writing, when the reading back gives nothing; the rename then
    // replaces that new file.
    if (!saved) {
        // The unreadable record goes back: its folder is not left without one.
        ::rename(QFile::encodeName(keptAs).constData(), QFile::encodeName(path).constData());
        return std::nullopt;
    }
    qCWarning(lcStorage).noquote() << QStringLiteral("EventStore: made ") + id +
                                          QStringLiteral(" an event again as \"") + saved->name +
                                          QStringLiteral("\"");
    return saved;
}

std::optional<Event> EventStore::save(const Event& event) {
    if (!Slug::isSafeComponent(event.id)) {
        return std::nullopt;
    }
    QByteArray json;
    try {
        // Encoded before the disk is touched, so a failure here leaves the folder and the old
        // record as they were.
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
    // An event that encodes to more than 4 MiB is written but comes back as nothing, since `event`
    // refuses the file. `this->` is needed because the parameter hides the method.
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
    // A folder that is already gone counts as a failure too and throws.
    if (!QFileInfo::exists(folder) || !EventStoreFiles::moveToTrash(folder)) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("EventStore: couldn't move ") + id + QStringLiteral(" to the Trash");
        throw UserError(kTrashFailed);
    }
    // Cleared only after the move, so an event that stays is still live, and before
    // `eventDeleted`, so a receiver asking for the live event gets another one.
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
    // Only the presence of the record is tested, not whether it decodes.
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

    // The list is newest first, so of several events with this name the newest is taken.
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
    // Works for an event just created because `create` has already written the record that
    // `photosDir` looks for.
    const auto photos = target ? photosDir(target->id) : std::nullopt;
    if (!photos) {
        // Sessions moved into an event that is not on disk would vanish from every list.
        qCWarning(lcStorage).noquote()
            << "EventStore: couldn't make an event for the legacy sessions; they stay in save";
        return;
    }

    for (const QString& name : std::as_const(legacy)) {
        const QString destination = *photos + u'/' + name;
        // `exists` follows links and reports a broken one as missing, hence the second test. A
        // name already taken is not overwritten; its session stays in the legacy folder and is
        // tried again at the next start.
        if (!QFileInfo::exists(destination) && !QFileInfo(destination).isSymLink()) {
            QDir().rename(m_legacySaveDir + u'/' + name, destination);
        }
    }
    // Listed again, since some moves may have been skipped or failed. With "a" moved and "b"
    // already present in the event, "b" remains and the folder is kept; with only dot files left,
    // it is removed along with them.
    const QStringList remaining = listNames(m_legacySaveDir);
    if (std::all_of(remaining.begin(), remaining.end(),
                    [](const QString& name) { return name.startsWith(u'.'); })) {
        QDir(m_legacySaveDir).removeRecursively();
    }
    // A live event chosen earlier is not replaced by the migrated one.
    if (!m_defaults->contains(kActiveEventKey)) {
        m_defaults->set(kActiveEventKey, target->id);
    }
    qCInfo(lcStorage).noquote() << QStringLiteral("EventStore: migrated ") + QString::number(legacy.size()) +
                                       QStringLiteral(" legacy session(s) into ") + target->id;
}

} // namespace Snapwell
