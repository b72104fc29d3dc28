#include "delivery/OutboxItem.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace Omberly {

namespace {

// Seconds from 1970-01-01 to 2001-01-01, the epoch of the outbox's dates.
constexpr double kReferenceDateOffset = 978307200.0;

QJsonValue encodeDate(const QDateTime& date) {
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

QDateTime decodeDate(const JSONValue& in) {
    const double seconds = in.number();
    const double msecs = std::round((seconds + kReferenceDateOffset) * 1000.0);
    // Dates far outside any booth's life are no dates we wrote.
    if (!std::isfinite(msecs) || std::abs(msecs) > 1e15) {
        in.fail(DecodingError::Kind::dataCorrupted, QStringLiteral("Date out of range."));
    }
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(msecs), Qt::UTC);
}

std::optional<QDateTime> optionalDate(const JSONValue& in, QStringView key) {
    const JSONValue member = in.member(key);
    if (member.isAbsent()) {
        return std::nullopt;
    }
    return decodeDate(member);
}

} // namespace

QJsonValue JSONCoder<Snapwell::OutboxItem>::encode(const Snapwell::OutboxItem& item) {
    JSONObjectWriter out;
    out.putRaw(QStringLiteral("id"), item.id.toString(QUuid::WithoutBraces).toUpper());
    out.put(QStringLiteral("to"), item.to);
    out.put(QStringLiteral("attachmentPath"), item.attachmentPath);
    out.put(QStringLiteral("eventName"), item.eventName);
    out.put(QStringLiteral("accentHex"), item.accentHex);
    out.put(QStringLiteral("attempts"), item.attempts);
    out.putRaw(QStringLiteral("nextAttempt"), encodeDate(item.nextAttempt));
    out.put(QStringLiteral("lastError"), item.lastError);
    if (item.queuedAt) {
        out.putRaw(QStringLiteral("queuedAt"), encodeDate(*item.queuedAt));
    }
    out.put(QStringLiteral("rejections"), item.rejections);
    out.put(QStringLiteral("link"), item.link);
    return out.take();
}

Snapwell::OutboxItem JSONCoder<Snapwell::OutboxItem>::decode(const JSONValue& in) {
    in.object();
    Snapwell::OutboxItem item;
    const JSONValue id = in.member(u"id");
    item.id = QUuid::fromString(in.required<QString>(u"id"));
    if (item.id.isNull()) {
        id.fail(DecodingError::Kind::dataCorrupted,
                QStringLiteral("Attempted to decode UUID from invalid UUID string."));
    }
    item.to = in.required<QString>(u"to");
    item.attachmentPath = in.required<QString>(u"attachmentPath");
    item.eventName = in.required<QString>(u"eventName");
    item.accentHex = in.optional<QString>(u"accentHex");
    // A count below zero is no count; it would only make the backoff and the rejection limit misjudge.
    item.attempts = std::max<qint64>(0, in.required<qint64>(u"attempts"));
    in.required<double>(u"nextAttempt");
    item.nextAttempt = decodeDate(in.member(u"nextAttempt"));
    item.lastError = in.optional<QString>(u"lastError");
    item.queuedAt = optionalDate(in, u"queuedAt");
    item.rejections = in.optional<qint64>(u"rejections");
    if (item.rejections) {
        item.rejections = std::max<qint64>(0, *item.rejections);
    }
    item.link = in.optional<QString>(u"link");
    return item;
}

} // namespace Omberly
