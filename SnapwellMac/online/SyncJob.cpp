/*
 * Creates sync jobs and converts lists of them to and from the JSON kept in the queue files.
 * Encoding and decoding mirror each other member by member and share one table of kind names, so a
 * change to one side needs the same change on the other. Decoding is strict within a job but
 * tolerant across the list: a bad member rejects its own job, while the remaining jobs still load.
 */
#include "online/SyncJob.h"

#include "Omberly/BoothJSON.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <map>

namespace Snapwell {

namespace {

struct KindName {
    SyncJob::Kind kind;
    const char16_t* raw;
};
// These names are the file format: renaming one makes jobs already saved under it unreadable. A
// new kind needs a row here, or its jobs are written with an empty name and cannot be read back.
constexpr KindName kKindNames[] = {
    {SyncJob::Kind::uploadSession, u"uploadSession"},
    {SyncJob::Kind::setHidden, u"setHidden"},
    {SyncJob::Kind::deleteSession, u"deleteSession"},
    {SyncJob::Kind::deleteEvent, u"deleteEvent"},
};

// Seconds since 1970 with the fraction the clock gave (milliseconds).
QJsonValue encodeDate(const QDateTime& time) {
    return static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime decodeDate(const Omberly::JSONValue& value) {
    const double seconds = value.number();
    // Multiplying a decimal fraction by 1000 can land just beside the whole number, so rounding
    // restores the exact millisecond: 1500 ms is written as 1.5 and comes back as 1500.
    const double msecs = std::round(seconds * 1000.0);
    // Beyond what a date holds: no time of this world.
    if (!std::isfinite(msecs) || std::abs(msecs) > 1e17) {
        // Has to throw before the cast below, because converting a double that does not fit into
        // qint64 is undefined. The limit leaves room for distantPast(), which is about -6.2e13 ms.
        value.fail(Omberly::DecodingError::Kind::dataCorrupted, QStringLiteral("Date out of range."));
    }
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(msecs), Qt::UTC);
}

QJsonObject encodeJob(const SyncJob& job) {
    QJsonObject out;
    out.insert(QStringLiteral("id"), job.id.toString(QUuid::WithoutBraces).toUpper());
    out.insert(QStringLiteral("kind"), SyncJob::rawValue(job.kind));
    out.insert(QStringLiteral("eventID"), job.eventID);
    if (job.sessionID) {
        // An absent optional leaves its key out instead of writing null or a default, so "hidden"
        // missing stays distinct from "hidden" false after a reload.
        out.insert(QStringLiteral("sessionID"), *job.sessionID);
    }
    if (job.hidden) {
        out.insert(QStringLiteral("hidden"), *job.hidden);
    }
    out.insert(QStringLiteral("attempts"), job.attempts);
    out.insert(QStringLiteral("nextAttempt"), encodeDate(job.nextAttempt));
    out.insert(QStringLiteral("queuedAt"), encodeDate(job.queuedAt));
    if (job.lastError) {
        out.insert(QStringLiteral("lastError"), *job.lastError);
    }
    // Written even when empty, since decodeJob requires the member.
    QJsonObject progress;
    for (auto it = job.progress.cbegin(); it != job.progress.cend(); ++it) {
        progress.insert(it.key(), it.value());
    }
    out.insert(QStringLiteral("progress"), progress);
    return out;
}

SyncJob decodeJob(const Omberly::JSONValue& in) {
    in.object();
    SyncJob job;
    const Omberly::JSONValue id = in.member(u"id");
    job.id = QUuid::fromString(in.required<QString>(u"id"));
    // fromString reports unparsable text as the null UUID, so this one test catches malformed ids
    // as well as an all-zero one.
    if (job.id.isNull()) {
        id.fail(Omberly::DecodingError::Kind::dataCorrupted, QStringLiteral("Not a UUID."));
    }
    const Omberly::JSONValue kind = in.member(u"kind");
    const std::optional<SyncJob::Kind> known = SyncJob::kindFromRaw(in.required<QString>(u"kind"));
    if (!known) {
        // Throws, which is what makes the dereference of `known` below valid.
        kind.fail(Omberly::DecodingError::Kind::dataCorrupted, QStringLiteral("Unknown kind."));
    }
    job.kind = *known;
    job.eventID = in.required<QString>(u"eventID");
    job.sessionID = in.optional<QString>(u"sessionID");
    job.hidden = in.optional<bool>(u"hidden");
    // A count below zero is no count of failures.
    job.attempts = std::max<qint64>(0, in.required<qint64>(u"attempts"));
    job.nextAttempt = decodeDate(in.member(u"nextAttempt"));
    job.queuedAt = decodeDate(in.member(u"queuedAt"));
    job.lastError = in.optional<QString>(u"lastError");
    for (const auto& [key, value] : in.required<std::map<QString, QString>>(u"progress")) {
        job.progress.insert(key, value);
    }
    return job;
}

} // namespace

SyncJob SyncJob::make(Kind kind, const QString& eventID, std::optional<QString> sessionID,
                      std::optional<bool> hidden, const QDateTime& now) {
    SyncJob job;
    job.id = QUuid::createUuid();
    job.kind = kind;
    job.eventID = eventID;
    job.sessionID = std::move(sessionID);
    job.hidden = hidden;
    // Lies before any real clock time, so the first pass finds the job due without a special case
    // for new jobs.
    job.nextAttempt = distantPast();
    job.queuedAt = now;
    return job;
}

QDateTime SyncJob::distantPast() {
    return QDateTime::fromMSecsSinceEpoch(-62135769600LL * 1000, Qt::UTC);
}

QString SyncJob::rawValue(Kind kind) {
    for (const KindName& name : kKindNames) {
        if (name.kind == kind) {
            return QString::fromUtf16(name.raw);
        }
    }
    return {};
}

std::optional<SyncJob::Kind> SyncJob::kindFromRaw(const QString& rawValue) {
    for (const KindName& name : kKindNames) {
        // The match is exact, including case; any other spelling is an unknown kind.
        if (rawValue == QStringView(name.raw)) {
            return name.kind;
        }
    }
    return std::nullopt;
}

QString SyncPause::text() const {
    if (kind == Kind::storageFull) {
        return QStringLiteral("Paused: online storage is full. Delete an event's online photos.");
    }
    return QStringLiteral("Paused: ") + reason;
}

namespace SyncJSON {

QByteArray encode(const QList<SyncJob>& jobs) {
    QJsonArray array;
    for (const SyncJob& job : jobs) {
        array.append(encodeJob(job));
    }
    // Object members come out sorted by name.
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Separates a file that is no JSON array from one with some bad elements. Empty input fails to
// parse and sets wholeFileBad, whereas "[]" is a valid queue without jobs.
Decoded decode(const QByteArray& bytes) {
    Decoded out;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        out.wholeFileBad = true;
        return out;
    }
    const Omberly::JSONValue root(document.array());
    const qsizetype count = document.array().size();
    for (qsizetype i = 0; i < count; ++i) {
        // The try sits inside the loop so that one bad element costs only itself. With three
        // elements and an unknown kind in the second, the result holds the first and third jobs,
        // in that order, and unreadable is 1.
        try {
            out.jobs.append(decodeJob(root.element(i)));
        } catch (const Omberly::DecodingError&) {
            ++out.unreadable;
        }
    }
    return out;
}

} // namespace SyncJSON

} // namespace Snapwell
