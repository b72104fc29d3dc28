#include "storage/EventStore.h"

#include "storage/EventStoreFiles.h"

#include "Omberly/BoothJSON.h"
#include "Omberly/CSV.h"
#include "Omberly/Slug.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QtNumeric>

#include <algorithm>
#include <limits>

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

QMutex& EventStore::activityLock() {
    static QMutex lock;
    return lock;
}

void EventStore::log(const ActivityEntry& entry, const QString& eventID) {
    if (!Slug::isSafeComponent(eventID)) {
        return;
    }
    QByteArray line;
    try {
        line = Omberly::BoothJSON::compactEncoder().encode(entry) + '\n';
    } catch (const Omberly::EncodingError&) {
        return;
    }
    const QString path = activityPath(eventFolder(eventID));
    QMutexLocker lock(&activityLock());
    if (QFileInfo::exists(path)) {
        // An existing log is only ever appended to; when it cannot be opened the entry is dropped.
        EventStoreFiles::appendLine(path, line);
    } else {
        EventStoreFiles::writeAtomically(path, line);
    }
}

QList<ActivityEntry> EventStore::activity(const QString& eventID) const {
    QList<ActivityEntry> entries;
    if (!Slug::isSafeComponent(eventID)) {
        return entries;
    }
    bool windowed = false;
    QByteArray bytes;
    {
        // Held only while reading: decoding works on a copy and leaves the loggers free.
        QMutexLocker lock(&activityLock());
        QFile file(activityPath(eventFolder(eventID)));
        if (!file.open(QIODevice::ReadOnly)) {
            return entries;
        }
        const qint64 size = file.size();
        windowed = size > kActivityWindowBytes;
        const qint64 offset = windowed ? size - kActivityWindowBytes : 0;
        if (!file.seek(offset)) {
            return entries;
        }
        // What the log held when it was measured: never more than the window.
        bytes = file.read(size - offset);
    }
    QByteArrayView rest(bytes);
    if (windowed) {
        // The window's start cuts a line in two; its tail is not an entry.
        const qsizetype firstBreak = rest.indexOf('\n');
        rest = firstBreak < 0 ? QByteArrayView() : rest.sliced(firstBreak + 1);
    }
    entries.reserve(std::count(rest.begin(), rest.end(), '\n') + 1);
    const Omberly::JSONDecoder decoder = Omberly::BoothJSON::decoder();
    while (!rest.isEmpty()) {
        qsizetype end = rest.indexOf('\n');
        if (end < 0) {
            end = rest.size();
        }
        const QByteArrayView piece = rest.first(end);
        rest = end < rest.size() ? rest.sliced(end + 1) : QByteArrayView();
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

void EventStore::addPrints(qint64 count, const QString& eventID) {
    if (!Slug::isSafeComponent(eventID)) {
        return;
    }
    const QString path = statsPath(eventFolder(eventID));
    qint64 current = 0;
    if (const auto bytes = EventStoreFiles::readBounded(path, kMaxStatsBytes)) {
        const QJsonValue prints = QJsonDocument::fromJson(*bytes).object().value(kPrintsKey);
        if (prints.isDouble()) {
            // Not an integer (2.5, 1e300) counts as missing.
            current = prints.toInteger(0);
        }
    }
    const QJsonObject stats{{kPrintsKey, saturatingAdd(current, count)}};
    EventStoreFiles::writeAtomically(path, QJsonDocument(stats).toJson(QJsonDocument::Compact));
}

qint64 EventStore::printCount(const QString& eventID) const {
    if (!Slug::isSafeComponent(eventID)) {
        return 0;
    }
    const auto bytes = EventStoreFiles::readBounded(statsPath(eventFolder(eventID)), kMaxStatsBytes);
    if (!bytes) {
        return 0;
    }
    const QJsonValue prints = QJsonDocument::fromJson(*bytes).object().value(kPrintsKey);
    return prints.isDouble() ? prints.toInteger(0) : 0;
}

void EventStore::appendContact(const QString& eventID, const QString& session, const QString& type,
                               const QString& value, const Consent& consent) {
    if (!Slug::isSafeComponent(eventID)) {
        return;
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

    const QString path = contactsPath(eventFolder(eventID));
    QFile existing(path);
    if (!existing.exists()) {
        EventStoreFiles::writeAtomically(path, contactsHeader.toUtf8());
    } else if (existing.open(QIODevice::ReadOnly) &&
               existing.read(kOldContactsHeader.size()) == kOldContactsHeader) {
        existing.close();
        // Upgraded only when the whole file reads as UTF-8 within the bound; otherwise it is left as it is.
        const auto bytes = EventStoreFiles::readBounded(path, kMaxContactsBytes);
        if (bytes && isUTF8(*bytes)) {
            EventStoreFiles::writeAtomically(path, contactsHeader.toUtf8() +
                                                       bytes->sliced(kOldContactsHeader.size()));
        }
    }
    existing.close();
    EventStoreFiles::appendLine(path, line);
}

qint64 EventStore::contactCount(const QString& eventID) const {
    if (!Slug::isSafeComponent(eventID)) {
        return 0;
    }
    QFile file(contactsPath(eventFolder(eventID)));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // Counted piece by piece; a file that is not UTF-8 text, or larger than the bound, counts as unreadable.
    QStringDecoder decoder(QStringDecoder::Utf8);
    qint64 lines = 0;
    qint64 total = 0;
    bool inLine = false;
    while (true) {
        const QByteArray chunk = file.read(kContactsChunkBytes);
        if (chunk.isEmpty()) {
            break;
        }
        total += chunk.size();
        if (total > kMaxContactsBytes) {
            return 0;
        }
        [[maybe_unused]] const QString text = decoder.decode(chunk);
        for (const char byte : chunk) {
            if (byte == '\n') {
                inLine = false;
            } else if (!inLine) {
                inLine = true;
                ++lines;
            }
        }
    }
    if (file.error() != QFileDevice::NoError || decoder.hasError()) {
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
