#pragma once

// JSON coding shared by every record of the booth model.
//
// A type T is codable when JSONCoder<T> is specialised with
//     static QJsonValue encode(const T&);
//     static T decode(const JSONValue&);
// Raw-value enumerations (RawValues below), records that list their fields (RecordCoding.h) and
// enumerations with payloads (CaseCoding.h) are codable without one.
// Readers are strict: the first value that cannot be read throws a DecodingError carrying the path
// of member names and array positions that leads to it. Records with tolerant readers catch those
// errors member by member.

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace Omberly {

class DecodingError : public std::runtime_error {
public:
    enum class Kind {
        keyNotFound,   // a required member is missing
        valueNotFound, // a required value is null
        typeMismatch,  // a value has the wrong JSON type
        dataCorrupted, // the value has the right type but cannot be read (date, Base64, raw value, range)
    };

    DecodingError(Kind kind, QString path, QString description);

    Kind kind() const { return m_kind; }
    // Member names and array positions leading to the failing value, e.g. "layouts[2].slots[0].x".
    const QString& path() const { return m_path; }
    const QString& description() const { return m_description; }

private:
    Kind m_kind;
    QString m_path;
    QString m_description;
};

class EncodingError : public std::runtime_error {
public:
    EncodingError(QString path, QString description);
    const QString& path() const { return m_path; }
    const QString& description() const { return m_description; }

private:
    QString m_path;
    QString m_description;
};

// The message of an enumeration object with no recognised case name or more than one.
inline constexpr const char* kInvalidNumberOfKeys = "Invalid number of keys found, expected one.";

template <class T>
struct JSONCoder;

// A JSON value being read, together with the path that leads to it.
class JSONValue {
public:
    explicit JSONValue(QJsonValue value, QString path = {});

    const QJsonValue& raw() const { return m_value; }
    const QString& path() const { return m_path; }

    // Missing (undefined) or null.
    bool isAbsent() const { return m_value.isUndefined() || m_value.isNull(); }

    // Typed access; throws typeMismatch (or valueNotFound for null / missing) otherwise.
    QJsonObject object(std::string_view typeName = "object") const {
        return checked(m_value.isObject(), typeName).toObject();
    }
    QJsonArray array() const { return checked(m_value.isArray(), "an array").toArray(); }
    QString string() const { return checked(m_value.isString(), "a string").toString(); }
    bool boolean() const { return checked(m_value.isBool(), "a boolean").toBool(); }
    double number() const { return checked(m_value.isDouble(), "a number").toDouble(); }
    qint64 integer() const;

    // Object members. `member` never throws for a missing key: it yields an absent value.
    bool has(QStringView key) const;
    JSONValue member(QStringView key) const;
    JSONValue element(qsizetype index) const;

    template <class T>
    T as() const {
        return JSONCoder<T>::decode(*this);
    }

    // A member that must be present and not null. `Coder` reads the value; a record's field may name
    // another coder than the type's own.
    template <class T, class Coder = JSONCoder<T>>
    T required(QStringView key) const {
        const JSONValue m = member(key);
        if (m.m_value.isUndefined()) {
            throw DecodingError(DecodingError::Kind::keyNotFound, m.m_path,
                                QStringLiteral("No value associated with key \"%1\".").arg(key));
        }
        if (m.m_value.isNull()) {
            throw DecodingError(DecodingError::Kind::valueNotFound, m.m_path,
                                QStringLiteral("Expected a value but found null instead."));
        }
        return Coder::decode(m);
    }

    // A member that may be missing or null; a value of the wrong type still fails.
    template <class T, class Coder = JSONCoder<T>>
    std::optional<T> optional(QStringView key) const {
        const JSONValue m = member(key);
        if (m.isAbsent()) {
            return std::nullopt;
        }
        return Coder::decode(m);
    }

    // A member read with a fallback: missing, null or unreadable all give nothing.
    template <class T, class Coder = JSONCoder<T>>
    std::optional<T> lenient(QStringView key) const {
        try {
            return optional<T, Coder>(key);
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    }

    [[noreturn]] void fail(DecodingError::Kind kind, const QString& description) const;
    [[noreturn]] void typeMismatch(std::string_view expected) const;

private:
    // The value when it is of the type `expected` names; otherwise throws typeMismatch (keyNotFound
    // for nothing, valueNotFound for null).
    const QJsonValue& checked(bool isOfType, std::string_view expected) const;

    QJsonValue m_value;
    QString m_path;
};

// Builds a JSON object; absent optionals are left out, never written as null.
class JSONObjectWriter {
public:
    template <class T>
    void put(const QString& key, const T& value) {
        m_object.insert(key, JSONCoder<T>::encode(value));
    }
    template <class T>
    void put(const QString& key, const std::optional<T>& value) {
        if (value) {
            m_object.insert(key, JSONCoder<T>::encode(*value));
        }
    }
    void putRaw(const QString& key, const QJsonValue& value) { m_object.insert(key, value); }
    QJsonObject take() { return std::move(m_object); }

private:
    QJsonObject m_object;
};

// ---------------------------------------------------------------------------------------------
// Enumerations with string raw values.
//
// Specialise RawValues<E> with `static constexpr std::array<std::pair<E, std::string_view>, N> table`
// listing the cases in declaration order.

template <class E>
struct RawValues;

template <class E>
QString toRaw(E value) {
    for (const auto& [c, raw] : RawValues<E>::table) {
        if (c == value) {
            return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
        }
    }
    return {};
}

template <class E>
std::optional<E> fromRaw(QStringView text) {
    for (const auto& [c, raw] : RawValues<E>::table) {
        if (text == QLatin1StringView(raw.data(), static_cast<qsizetype>(raw.size()))) {
            return c;
        }
    }
    return std::nullopt;
}

template <class E>
std::vector<E> allCases() {
    std::vector<E> cases;
    for (const auto& entry : RawValues<E>::table) {
        cases.push_back(entry.first);
    }
    return cases;
}

// What a raw-value enumeration makes of a string that is no raw value.
enum class UnknownRawValue {
    fails,       // corrupt data
    isFirstCase, // the first case of the table; files and snapshots stay readable as cases are added
};

// Coder for raw-value enumerations; a value that is not a string always fails.
template <class E, UnknownRawValue unknown = UnknownRawValue::fails>
struct RawEnumCoder {
    static QJsonValue encode(E value) { return toRaw(value); }
    static E decode(const JSONValue& in) {
        const QString text = in.string();
        if (auto value = fromRaw<E>(text)) {
            return *value;
        }
        if constexpr (unknown == UnknownRawValue::isFirstCase) {
            return RawValues<E>::table.front().first;
        } else {
            in.fail(DecodingError::Kind::dataCorrupted,
                    QStringLiteral("Cannot initialize from invalid raw value \"%1\".").arg(text));
        }
    }
};

// Every raw-value enumeration is codable; one that reads unknown texts otherwise specialises JSONCoder.
template <class E>
requires requires {
    RawValues<E>::table;
}
struct JSONCoder<E> : RawEnumCoder<E> {};

// ---------------------------------------------------------------------------------------------
// Enumerations with payloads: an object with exactly one member named after the case.

struct EnumCase {
    QString name;    // the case name that was found
    JSONValue value; // its object (already checked to be an object)
};

// Keeps only the member names that are case names; fails with kInvalidNumberOfKeys unless exactly
// one is left, and with a type mismatch when that member's value is not an object.
EnumCase decodeEnumCase(const JSONValue& in, const QStringList& caseNames, std::string_view typeName);

// The one-member object for a case; `payload` holds the labelled values (or "_0").
QJsonObject encodeEnumCase(const QString& caseName, QJsonObject payload = {});

// ---------------------------------------------------------------------------------------------
// Points in time: RFC 3339 in UTC with whole seconds and "Z".

QString formatDate(const QDateTime& time);
std::optional<QDateTime> parseDate(QStringView text);
// Floors a time to the whole second at or below it.
QDateTime wholeSeconds(const QDateTime& time);

// ---------------------------------------------------------------------------------------------
// Coders of the plain value kinds.

template <>
struct JSONCoder<bool> {
    static QJsonValue encode(bool v) { return v; }
    static bool decode(const JSONValue& in) { return in.boolean(); }
};

template <>
struct JSONCoder<qint64> {
    static QJsonValue encode(qint64 v) { return v; }
    static qint64 decode(const JSONValue& in) { return in.integer(); }
};

template <>
struct JSONCoder<double> {
    static QJsonValue encode(double v) {
        if (!std::isfinite(v)) {
            throw EncodingError({}, QStringLiteral("Unable to encode %1 directly in JSON.").arg(v));
        }
        return v;
    }
    static double decode(const JSONValue& in) { return in.number(); }
};

template <>
struct JSONCoder<QString> {
    static QJsonValue encode(const QString& v) { return v; }
    static QString decode(const JSONValue& in) { return in.string(); }
};

template <>
struct JSONCoder<QDateTime> {
    static QJsonValue encode(const QDateTime& v) { return formatDate(v); }
    static QDateTime decode(const JSONValue& in);
};

// Byte strings travel as standard Base64 with padding.
template <>
struct JSONCoder<QByteArray> {
    static QJsonValue encode(const QByteArray& v) { return QString::fromLatin1(v.toBase64()); }
    static QByteArray decode(const JSONValue& in);
};

// Lists of any codable element, as arrays.
template <class List>
struct ListCoder {
    using Element = typename List::value_type;
    static QJsonValue encode(const List& list) {
        QJsonArray array;
        for (const Element& element : list) {
            array.append(JSONCoder<Element>::encode(element));
        }
        return array;
    }
    static List decode(const JSONValue& in) {
        const QJsonArray array = in.array();
        List list;
        list.reserve(static_cast<typename List::size_type>(array.size()));
        for (qsizetype i = 0; i < array.size(); ++i) {
            list.push_back(JSONCoder<Element>::decode(in.element(i)));
        }
        return list;
    }
};

template <class T>
struct JSONCoder<QList<T>> : ListCoder<QList<T>> {};

template <class T>
struct JSONCoder<std::vector<T>> : ListCoder<std::vector<T>> {};

// Maps from text keys; QJsonObject keeps its members sorted, so equal maps encode identically.
template <class T>
struct JSONCoder<std::map<QString, T>> {
    static QJsonValue encode(const std::map<QString, T>& map) {
        QJsonObject object;
        for (const auto& [key, value] : map) {
            object.insert(key, JSONCoder<T>::encode(value));
        }
        return object;
    }
    static std::map<QString, T> decode(const JSONValue& in) {
        const QJsonObject object = in.object();
        std::map<QString, T> map;
        for (auto it = object.begin(); it != object.end(); ++it) {
            map.emplace(it.key(), JSONCoder<T>::decode(in.member(it.key())));
        }
        return map;
    }
};

} // namespace Omberly
