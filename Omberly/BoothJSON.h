#pragma once

#include "Omberly/JSONCoding.h"

#include <QJsonDocument>

namespace Omberly {

// Writes any codable value as UTF-8 JSON with the members of every object sorted by name.
class JSONEncoder {
public:
    explicit JSONEncoder(bool pretty) : m_pretty(pretty) {}

    template <class T>
    QByteArray encode(const T& value) const {
        return encodeValue(JSONCoder<T>::encode(value));
    }
    QByteArray encodeValue(const QJsonValue& value) const;

private:
    bool m_pretty;
};

class JSONDecoder {
public:
    // Throws DecodingError (dataCorrupted at the root for text that is not JSON).
    template <class T>
    T decode(const QByteArray& data) const {
        return JSONCoder<T>::decode(JSONValue(parse(data)));
    }
    static QJsonValue parse(const QByteArray& data);
    // Throws the DecodingError `parse` throws for text that is not JSON.
    [[noreturn]] static void refuseNotJSON();
};

// The shared coders of event files and activity logs. Each call makes a fresh, independent coder.
namespace BoothJSON {
inline JSONEncoder encoder() {
    return JSONEncoder(true);
}
inline JSONEncoder compactEncoder() {
    return JSONEncoder(false);
}
inline JSONDecoder decoder() {
    return JSONDecoder();
}
} // namespace BoothJSON

} // namespace Omberly
