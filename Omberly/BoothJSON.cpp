/*
 * Writes JSON values as text and parses text back. Scalars at the top level take a detour through
 * a one-element array in both directions.
 */
#include "Omberly/BoothJSON.h"

#include <QJsonArray>
#include <QJsonParseError>

namespace Omberly {

QByteArray JSONEncoder::encodeValue(const QJsonValue& value) const {
    const auto format = m_pretty ? QJsonDocument::Indented : QJsonDocument::Compact;
    if (value.isObject()) {
        QByteArray out = QJsonDocument(value.toObject()).toJson(format);
        // Drops the line break that ends indented output, so the text ends with its closing
        // bracket.
        if (out.endsWith('\n')) {
            out.chop(1);
        }
        return out;
    }
    if (value.isArray()) {
        QByteArray out = QJsonDocument(value.toArray()).toJson(format);
        if (out.endsWith('\n')) {
            out.chop(1);
        }
        return out;
    }
    // A scalar at the top: write it inside an array and take the array apart again.
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Cuts off the two brackets: `true` is written as `[true]`, 6 bytes, and the middle 4 remain.
    return wrapped.mid(1, wrapped.size() - 2);
}

QJsonValue JSONDecoder::parse(const QByteArray& data) {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error == QJsonParseError::NoError) {
        if (doc.isObject()) {
            return doc.object();
        }
        return doc.array();
    }
    // Scalars at the top level are valid JSON too.
    QByteArray wrapped;
    wrapped.reserve(data.size() + 2);
    wrapped.append('[').append(data).append(']');
    doc = QJsonDocument::fromJson(wrapped, &error);
    // The size check keeps the brackets from making bad text valid: `1,2` would parse as two
    // elements and empty data as none, and both are refused.
    if (error.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1) {
        return doc.array().first();
    }
    refuseNotJSON();
}

void JSONDecoder::refuseNotJSON() {
    // The empty path stands for the root.
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        QStringLiteral("The given data was not valid JSON."));
}

} // namespace Omberly
