#include "delivery/OutboxItem.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace Snapwell {

namespace {

// Seconds from 1970-01-01 to 2001-01-01, the epoch of the outbox's dates.
constexpr double kReferenceDateOffset = 978307200.0;

} // namespace

QJsonValue ReferenceDateCoder::encode(const QDateTime& date) {
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

QJsonValue CountCoder::encode(qint64 count) {
    return count;
}

qint64 CountCoder::decode(const Omberly::JSONValue& in) {
    // A count below zero is no count; it would only make the backoff and the rejection limit misjudge.
    return std::max<qint64>(0, in.integer());
}

QDateTime ReferenceDateCoder::decode(const Omberly::JSONValue& in) {
    const double seconds = in.number();
    const double msecs = std::round((seconds + kReferenceDateOffset) * 1000.0);
    // Dates far outside any booth's life are no dates we wrote.
    if (!std::isfinite(msecs) || std::abs(msecs) > 1e15) {
        in.fail(Omberly::DecodingError::Kind::dataCorrupted, QStringLiteral("Date out of range."));
    }
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(msecs), Qt::UTC);
}

QJsonValue UpperCaseUUIDCoder::encode(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QUuid UpperCaseUUIDCoder::decode(const Omberly::JSONValue& in) {
    const QUuid id = QUuid::fromString(in.string());
    if (id.isNull()) {
        in.fail(Omberly::DecodingError::Kind::dataCorrupted,
                QStringLiteral("Attempted to decode UUID from invalid UUID string."));
    }
    return id;
}

} // namespace Snapwell
