#pragma once

#include "Omberly/RecordCoding.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace Snapwell {

// The outbox's dates: seconds (with fraction) since 2001-01-01 00:00:00 UTC.
struct ReferenceDateCoder {
    static QJsonValue encode(const QDateTime& date);
    static QDateTime decode(const Omberly::JSONValue& in);
};

// The outbox's identifiers, written upper-case.
// The outbox's counters: a count read below zero is zero.
struct CountCoder {
    static QJsonValue encode(qint64 count);
    static qint64 decode(const Omberly::JSONValue& in);
};

struct UpperCaseUUIDCoder {
    static QJsonValue encode(const QUuid& id);
    static QUuid decode(const Omberly::JSONValue& in);
};

// One queued e-mail of the outbox ("outbox.json" holds a JSON list of them).
struct OutboxItem {
    QUuid id = QUuid::createUuid();
    QString to;             // already checked and lower-cased
    QString attachmentPath; // the session's collage, or its GIF
    QString eventName;      // the event's title as guests see it
    std::optional<QString> accentHex;
    qint64 attempts = 0; // failures that are retried later
    QDateTime nextAttempt;
    std::optional<QString> lastError;
    std::optional<QDateTime> queuedAt; // missing only in files written before it existed
    std::optional<qint64> rejections;  // missing in older files
    std::optional<QString> link;       // the guest's online gallery link, when there is one

    static constexpr auto jsonFields() {
        using Omberly::field;
        using O = OutboxItem;
        return Omberly::JSONFields(
            field(u"id", &O::id).codedBy<UpperCaseUUIDCoder>(), field(u"to", &O::to),
            field(u"attachmentPath", &O::attachmentPath), field(u"eventName", &O::eventName),
            field(u"accentHex", &O::accentHex), field(u"attempts", &O::attempts).codedBy<CountCoder>(),
            field(u"nextAttempt", &O::nextAttempt).codedBy<ReferenceDateCoder>(),
            field(u"lastError", &O::lastError),
            field(u"queuedAt", &O::queuedAt).codedBy<ReferenceDateCoder>(),
            field(u"rejections", &O::rejections).codedBy<CountCoder>(), field(u"link", &O::link));
    }

    friend bool operator==(const OutboxItem&, const OutboxItem&) = default;
};

} // namespace Snapwell
