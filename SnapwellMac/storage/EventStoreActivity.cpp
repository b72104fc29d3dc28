#include "storage/EventStore.h"

#include "storage/EventStoreFiles.h"
#include "storage/StorageLog.h"

#include "Platform/RegularFile.h"

#include "Omberly/BoothJSON.h"
#include "Omberly/CSV.h"
#include "Omberly/Slug.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QtNumeric>

#include <algorithm>
#include <limits>
#include <mutex>

namespace Snapwell {

using Omberly::Slug;

namespace {

// A report covers the most recent activity only, so that it costs the same however long the event runs.
constexpr qint64 kActivityWindowBytes = 5'242'880;
// No entry we write comes near this; a longer line is damage, not activity.
constexpr qint64 kMaxActivityLineBytes = 16'384;
// "stats.json" holds one counter; a few bytes are plenty.
constexpr qint64 kMaxStatsBytes = 64 * 1024;
// Far beyond any event (some 400,000 contacts); a larger file is not read, only appended to.
constexpr qint64 kMaxContactsBytes = 64 * 1024 * 1024;
// Counting reads the file in pieces of this size rather than whole.
constexpr qint64 kContactsChunkBytes = 256 * 1024;

const QByteArray kOldContactsHeader = QByteArrayLiteral("time,session,type,value\n");
const QString kPrintsKey = QStringLiteral("prints");

QString activityPath(const QString& folder) {
    return folder + QStringLiteral("/activity.jsonl");
}
QString statsPath(const QString& folder) {
    return folder + QStringLiteral("/stats.json");
}
QString contactsPath(const QString& folder) {
    return folder + QStringLiteral("/contacts.csv");
}

bool isUTF8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (qAddOverflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return sum;
}

} // namespace

const QString EventStore::contactsHeader = QStringLiteral("time,session,type,value,consent,marketing\n");

std::mutex& EventStore::activityLock() {
    static std::mutex lock;
    return lock;
}

bool EventStore::log(const ActivityEntry& entry, const QString& eventID) {
    if (!Slug::isSafeComponent(eventID)) {
        return false;
    }
    const auto fail = [&eventID](const QString& error) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("EventStore: couldn't log to ") + eventID + QStringLiteral(": ") + error;
        return false;
    };
    QByteArray line;
    try {
        line = Omberly::BoothJSON::compactEncoder().encode(entry) + '\n';
    } catch (const Omberly::EncodingError&) {
        return fail(QStringLiteral("the entry could not be encoded"));
    }
    const auto folder = ownEventFolder(eventID);
    if (!folder) {
        return fail(QStringLiteral("no folder of the store"));
    }
    const QString path = activityPath(*folder);
    const std::lock_guard lock(activityLock());
    // An existing log is only ever appended to; when it cannot be, the entry is dropped.
    const std::optional<QString> error = EventStoreFiles::hasEntry(path)
                                             ? EventStoreFiles::appendLine(path, line)
                                             : EventStoreFiles::writeAtomically(path, line);
    return error ? fail(*error) : true;
}

QList<ActivityEntry> EventStore::activity(const QString& eventID) const {
    QList<ActivityEntry> entries;
    if (!Slug::isSafeComponent(eventID)) {
        return entries;
    }
    const auto folder = ownEventFolder(eventID);
    if (!folder) {
        return entries;
    }
    bool windowed = false;
    QByteArray bytes;
    {
        // Held only while reading: decoding works on a copy and leaves the loggers free.
        const std::lock_guard lock(activityLock());
        Platform::RegularFile file(activityPath(*folder), Platform::Links::refuse);
        if (!file.isOpen()) {
            return entries;
        }
        const qint64 size = file.size();
        windowed = size > kActivityWindowBytes;
        if (!file.seek(windowed ? size - kActivityWindowBytes : 0)) {
            return entries;
        }
        // Never more than the window, whatever size was reported.
        auto read = file.read(kActivityWindowBytes);
        if (!read) {
            return entries;
        }
        bytes = std::move(*read);
    }
    QByteArrayView rest(bytes);
    if (windowed) {
        // The window's start cuts a line in two; its tail is not an entry.
        const qsizetype firstBreak = rest.indexOf('\n');
        rest = firstBreak < 0 ? QByteArrayView() : rest.sliced(firstBreak + 1);
    }
    entries.reserve(std::count(rest.begin(), rest.end(), '\n'));
    const Omberly::JSONDecoder decoder = Omberly::BoothJSON::decoder();
    // Only finished lines: one without its line feed is being written, or was torn by a failed write.
    for (qsizetype end = rest.indexOf('\n'); end >= 0; end = rest.indexOf('\n')) {
        const QByteArrayView piece = rest.first(end);
        rest = rest.sliced(end + 1);
        if (piece.isEmpty() || piece.size() > kMaxActivityLineBytes) {
            continue;
        }
        try {
            entries.append(decoder.decode<ActivityEntry>(piece.toByteArray()));
        } catch (const Omberly::DecodingError&) {
            // A damaged line or one of a newer format costs only that line.
        }
    }
    return entries;
}

bool EventStore::addPrints(qint64 count, const QString& eventID) {
    if (!Slug::isSafeComponent(eventID)) {
        return false;
    }
    const auto fail = [&](const QString& error) {
        // The print limit counts from this file: a lost count lets an event print more than it may.
        qCWarning(lcStorage).noquote() << QStringLiteral("EventStore: couldn't add %1 print(s) to %2: %3")
                                              .arg(count)
                                              .arg(eventID, error);
        return false;
    };
    const auto folder = ownEventFolder(eventID);
    if (!folder) {
        return fail(QStringLiteral("no folder of the store"));
    }
    const QString path = statsPath(*folder);
    qint64 current = 0;
    if (const auto bytes = EventStoreFiles::readBounded(path, kMaxStatsBytes)) {
        const QJsonValue prints = QJsonDocument::fromJson(*bytes).object().value(kPrintsKey);
        if (prints.isDouble()) {
            // Not an integer (2.5, 1e300) counts as missing.
            current = prints.toInteger(0);
        }
    }
    const QJsonObject stats{{kPrintsKey, saturatingAdd(current, count)}};
    if (const auto error =
            EventStoreFiles::writeAtomically(path, QJsonDocument(stats).toJson(QJsonDocument::Compact))) {
        return fail(*error);
    }
    return true;
}

qint64 EventStore::printCount(const QString& eventID) const {
    if (!Slug::isSafeComponent(eventID)) {
        return 0;
    }
    const auto folder = ownEventFolder(eventID);
    const auto bytes =
        folder ? EventStoreFiles::readBounded(statsPath(*folder), kMaxStatsBytes) : std::nullopt;
    if (!bytes) {
        return 0;
    }
    const QJsonValue prints = QJsonDocument::fromJson(*bytes).object().value(kPrintsKey);
    return prints.isDouble() ? prints.toInteger(0) : 0;
}

bool EventStore::appendContact(const QString& eventID, const QString& session, const QString& type,
                               const QString& value, const Consent& consent) {
    if (!Slug::isSafeComponent(eventID)) {
        return false;
    }
    const auto fail = [&eventID](const QString& error) {
        // Never the guest's address or number: the log is no place for them.
        qCWarning(lcStorage).noquote() << QStringLiteral("EventStore: couldn't save a contact for ") +
                                              eventID + QStringLiteral(": ") + error;
        return false;
    };
    const auto folder = ownEventFolder(eventID);
    if (!folder) {
        return fail(QStringLiteral("no folder of the store"));
    }
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QString marketing =
        consent.marketing ? (*consent.marketing ? QStringLiteral("yes") : QStringLiteral("no")) : QString();
    // Every cell is guest text to a spreadsheet, so every cell is neutralised the same way.
    const QStringList cells{time, session, type, value, consent.text, marketing};
    QStringList quoted;
    for (const QString& cell : cells) {
        quoted.append(Omberly::CSV::quoted(cell));
    }
    const QByteArray line = quoted.join(u',').toUtf8() + '\n';

    const QString path = contactsPath(*folder);
    if (!EventStoreFiles::hasEntry(path)) {
        if (const auto error = EventStoreFiles::writeAtomically(path, contactsHeader.toUtf8())) {
            return fail(*error);
        }
    } else if (Platform::RegularFile existing(path, Platform::Links::refuse);
               existing.isOpen() && existing.read(kOldContactsHeader.size()) == kOldContactsHeader) {
        // Upgraded only when the whole file reads as UTF-8 within the bound; otherwise it is left as it is.
        const auto bytes = EventStoreFiles::readBounded(path, kMaxContactsBytes);
        if (bytes && isUTF8(*bytes)) {
            EventStoreFiles::writeAtomically(path, contactsHeader.toUtf8() +
                                                       bytes->sliced(kOldContactsHeader.size()));
        }
    }
    if (const auto error = EventStoreFiles::appendLine(path, line)) {
        return fail(*error);
    }
    return true;
}

qint64 EventStore::contactCount(const QString& eventID) const {
    if (!Slug::isSafeComponent(eventID)) {
        return 0;
    }
    const auto folder = ownEventFolder(eventID);
    if (!folder) {
        return 0;
    }
    Platform::RegularFile file(contactsPath(*folder), Platform::Links::refuse);
    if (!file.isOpen()) {
        return 0;
    }
    // Counted piece by piece; a file that is not UTF-8 text, or larger than the bound, counts as unreadable.
    QStringDecoder decoder(QStringDecoder::Utf8);
    qint64 lines = 0;
    qint64 total = 0;
    bool inLine = false;
    while (true) {
        const std::optional<QByteArray> chunk = file.read(kContactsChunkBytes);
        if (!chunk) {
            return 0;
        }
        if (chunk->isEmpty()) {
            break;
        }
        total += chunk->size();
        if (total > kMaxContactsBytes) {
            return 0;
        }
        [[maybe_unused]] const QString text = decoder.decode(*chunk);
        // A line counts once its line feed is written: a torn last row is no contact.
        for (const char byte : *chunk) {
            if (byte != '\n') {
                inLine = true;
            } else if (inLine) {
                inLine = false;
                ++lines;
            }
        }
    }
    if (decoder.hasError()) {
        return 0;
    }
    return lines > 0 ? lines - 1 : 0;
}

bool EventStore::purgeContacts(const QString& eventID) {
    if (!Slug::isSafeComponent(eventID)) {
        return false;
    }
    const QString path = contactsPath(eventFolder(eventID));
    if (!QFileInfo::exists(path)) {
        return false;
    }
    return EventStoreFiles::moveToTrash(path) || QFile::remove(path);
}

} // namespace Snapwell
