#pragma once

#include "Omberly/JSONCoding.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace Snapwell {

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

    friend bool operator==(const OutboxItem&, const OutboxItem&) = default;
};

} // namespace Snapwell

// Dates are seconds (with fraction) since 2001-01-01 00:00:00 UTC; the identifier is upper-case.
template <>
struct Omberly::JSONCoder<Snapwell::OutboxItem> {
    static QJsonValue encode(const Snapwell::OutboxItem& item);
    static Snapwell::OutboxItem decode(const JSONValue& in);
};
