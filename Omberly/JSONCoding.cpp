/*
 * Reads and writes the JSON forms that the record coders build on: typed values, one-member
 * enumeration objects, times and byte strings. A JSONValue is followed down a document through
 * member and element, which extend its path, so that a failed read can throw a DecodingError
 * saying where it happened. Times are written in one form by formatDate, while parseDate accepts
 * several.
 */
#include "Omberly/JSONCoding.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QVariant>

#include <array>
#include <limits>

namespace Omberly {

namespace {

// In the order of DecodingError::Kind.
constexpr std::array<const char*, 4> kKindNames{"keyNotFound", "valueNotFound", "typeMismatch",
                                                "dataCorrupted"};

// Gives texts such as "typeMismatch at slots[0].x: Expected a number but found a string instead."
QString describe(DecodingError::Kind kind, const QString& path, const QString& description) {
    const QString where = path.isEmpty() ? QStringLiteral("<root>") : path;
    // The kind is used as an index, so a kind added without a name in the table would make at()
    // throw.
    return QStringLiteral("%1 at %2: %3")
        .arg(QLatin1StringView(kKindNames.at(static_cast<std::size_t>(kind))), where, description);
}

QString jsonTypeName(const QJsonValue& value) {
    // QJsonValue numbers its types from Null (0) to Object (5), and Undefined apart.
    static_assert(QJsonValue::Null == 0 && QJsonValue::Object == 5);
    static constexpr std::array<const char*, 6> kTypeNames{"null",     "a boolean", "a number",
                                                           "a string", "an array",  "an object"};
    // Must come before the lookup, because the number of Undefined lies outside the table.
    if (value.isUndefined()) {
        return QStringLiteral("nothing");
    }
    return QLatin1StringView(kTypeNames.at(static_cast<std::size_t>(value.type())));
}

} // namespace

// The base class is initialised first, so the message is built before path and description are
// moved from.
DecodingError::DecodingError(Kind kind, QString path, QString description)
    : std::runtime_error(describe(kind, path, description).toStdString()), m_kind(kind),
      m_path(std::move(path)), m_description(std::move(description)) {}

// Here what() holds the description alone; the path must be asked for separately.
EncodingError::EncodingError(QString path, QString description)
    : std::runtime_error(description.toStdString()), m_path(std::move(path)),
      m_description(std::move(description)) {}

JSONValue::JSONValue(QJsonValue value, QString path) : m_value(std::move(value)), m_path(std::move(path)) {}

void JSONValue::fail(DecodingError::Kind kind, const QString& description) const {
    throw DecodingError(kind, m_path, description);
}

// Missing and null values are sorted out first, so the typeMismatch kind is left for values that
// are really there.
void JSONValue::typeMismatch(std::string_view expected) const {
    if (m_value.isUndefined()) {
        fail(DecodingError::Kind::keyNotFound, QStringLiteral("No value found."));
    }
    if (m_value.isNull()) {
        fail(DecodingError::Kind::valueNotFound,
             QStringLiteral("Expected %1 but found null instead.")
                 .arg(QLatin1StringView(expected.data(), static_cast<qsizetype>(expected.size()))));
    }
    fail(DecodingError::Kind::typeMismatch,
         QStringLiteral("Expected %1 but found %2 instead.")
             .arg(QLatin1StringView(expected.data(), static_cast<qsizetype>(expected.size())),
                  jsonTypeName(m_value)));
}

// The reference points into this JSONValue and must not outlive it; the typed getters convert it
// at once.
const QJsonValue& JSONValue::checked(bool isOfType, std::string_view expected) const {
    if (!isOfType) {
        typeMismatch(expected);
    }
    return m_value;
}

qint64 JSONValue::integer() const {
    checked(m_value.isDouble(), "an integer");
    // Qt keeps whole numbers that fit in 64 bits as integers; anything else arrives as a double.
    const QVariant variant = m_value.toVariant();
    // Going through a double would lose digits above 2^53: 9007199254740993 would come back as
    // 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong) {
        return variant.toLongLong();
    }
    const double d = m_value.toDouble();
    // 2^63 is exactly representable; the range check must exclude it.
    constexpr double kLimit = 9223372036854775808.0;
    // Lets in -2^63, which fits, and refuses 2.5 and 2^63. The range must be checked before the
    // cast, which is undefined for a value that does not fit.
    if (std::isfinite(d) && d == std::floor(d) && d >= -kLimit && d < kLimit) {
        return static_cast<qint64>(d);
    }
    fail(DecodingError::Kind::dataCorrupted,
         QStringLiteral("Parsed JSON number <%1> does not fit in Int.").arg(d));
}

bool JSONValue::has(QStringView key) const {
    // A member that is present but null counts as there.
    return m_value.isObject() && m_value.toObject().contains(key);
}

JSONValue JSONValue::member(QStringView key) const {
    // Throws when this value is not an object. A key missing from an object gives Undefined
    // instead, which required reports apart from null.
    const QJsonObject obj = object();
    // A member of the root has no leading dot: "slots" at the root, then "slots[0].x" below it.
    const QString path = m_path.isEmpty() ? key.toString() : m_path + QLatin1Char('.') + key.toString();
    return JSONValue(obj.value(key), path);
}

JSONValue JSONValue::element(qsizetype index) const {
    const QJsonArray arr = array();
    // An index past the end gives Undefined, so the error appears only when the element is read.
    return JSONValue(arr.at(index), m_path + QStringLiteral("[%1]").arg(index));
}

EnumCase decodeEnumCase(const JSONValue& in, const QStringList& caseNames, std::string_view typeName) {
    const QJsonObject obj = in.object(typeName);
    QString found;
    int count = 0;
    // Members with unknown names are skipped. With the cases hello and bye, an object holding
    // hello and note reads as hello, while one holding both hello and bye fails.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (caseNames.contains(it.key())) {
            found = it.key();
            ++count;
        }
    }
    if (count != 1) {
        in.fail(DecodingError::Kind::typeMismatch, QString::fromLatin1(kInvalidNumberOfKeys));
    }
    // Taken through member so that errors inside the payload carry the case name in their path.
    JSONValue value = in.member(found);
    value.object(); // the case's value must be an object, even for a case without payload
    return EnumCase{found, value};
}

QJsonObject encodeEnumCase(const QString& caseName, QJsonObject payload) {
    QJsonObject obj;
    // A case without payload is still written with an empty object, which decodeEnumCase insists
    // on.
    obj.insert(caseName, payload);
    return obj;
}

QString formatDate(const QDateTime& time) {
    // The "Z" is literal text in the format, so it is true only because toUTC comes first.
    return wholeSeconds(time).toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseDate(QStringView text) {
    // The written form, plus the ISO 8601 variants a reader may meet: fractions and numeric offsets.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    const QRegularExpressionMatch match = pattern.match(text.toString());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime clock(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The pattern checks only the number of digits; month 13, 30 February, hour 24 and second 60
    // are refused here.
    if (!date.isValid() || !clock.isValid()) {
        return std::nullopt;
    }
    // The clock is first read as if it were UTC; a numeric offset is taken off below.
    qint64 msecs = QDateTime(date, clock, Qt::UTC).toMSecsSinceEpoch();
    const QString fraction = match.captured(7);
    if (!fraction.isEmpty()) {
        // Cuts or pads to three digits without rounding: ".5" gives 500 and ".12345" gives 123.
        const QString digits = fraction.mid(1).left(3).leftJustified(3, QLatin1Char('0'));
        msecs += digits.toLongLong();
    }
    const QString zone = match.captured(8);
    if (zone != QStringLiteral("Z")) {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        // A positive offset is ahead of UTC, hence the subtraction: 14:00+02:00 loses 7200000 ms
        // and becomes 12:00 UTC.
        msecs -= sign * (hours * 3600 + minutes * 60) * qint64(1000);
    }
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

QDateTime wholeSeconds(const QDateTime& time) {
    // An invalid time stays invalid instead of turning into a real instant.
    if (!time.isValid()) {
        return time;
    }
    const qint64 msecs = time.toMSecsSinceEpoch();
    // Floor, also for times before 1970.
    qint64 secs = msecs / 1000;
    // Division rounds toward zero: -1500 ms gives -1 with remainder -500, so one more second down
    // gives -2.
    if (msecs % 1000 < 0) {
        --secs;
    }
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

QDateTime JSONCoder<QDateTime>::decode(const JSONValue& in) {
    const QString text = in.string();
    // Milliseconds in the text are kept here, though formatDate would drop them on writing.
    if (auto date = parseDate(text)) {
        return *date;
    }
    in.fail(DecodingError::Kind::dataCorrupted,
            QStringLiteral("Expected date string to be ISO8601-formatted."));
}

QByteArray JSONCoder<QByteArray>::decode(const JSONValue& in) {
    const QString text = in.string();
    const QByteArray latin = text.toLatin1();
    // The length test demands padding: "QUI=" passes with four characters, "QUI" fails with three.
    if (latin.size() % 4 != 0 || text.size() != latin.size()) {
        in.fail(DecodingError::Kind::dataCorrupted, QStringLiteral("Encountered Data is not valid Base64."));
    }
    // Without this option Qt skips characters foreign to Base64 and returns whatever the rest
    // decodes to.
    auto result = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        in.fail(DecodingError::Kind::dataCorrupted, QStringLiteral("Encountered Data is not valid Base64."));
    }
    return *result;
}

} // namespace Omberly
