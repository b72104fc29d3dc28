#pragma once

// The records the online gallery service and its client exchange, and the error of a failed request.

#include "Omberly/JSONCoding.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace Snapwell {

// One online event as the account lists it.
struct CloudEventInfo {
    QString eventId;
    QString name;
    bool publicGallery = false;
    QString publicCode;
    std::optional<QString> galleryUrl;
    qint64 usedBytes = 0;
    qint64 files = 0;
    qint64 sessions = 0;

    friend bool operator==(const CloudEventInfo&, const CloudEventInfo&) = default;
};

// The answer to GET "/v1/account".
struct CloudAccount {
    std::optional<QList<CloudEventInfo>> events;

    friend bool operator==(const CloudAccount&, const CloudAccount&) = default;
};

// The service's view of one event, as the event upsert answers it.
struct CloudEventObject {
    QString eventId;
    QString publicCode;
    std::optional<QString> galleryUrl;

    friend bool operator==(const CloudEventObject&, const CloudEventObject&) = default;
};

// The service's view of one session and the files it holds.
struct CloudSessionObject {
    struct File {
        QString name;
        qint64 size = 0;
        QString sha256;

        friend bool operator==(const File&, const File&) = default;
    };

    QString eventId;
    QString sessionId;
    QString shareCode;
    QString shareUrl;
    QString status; // kept as the service sent it
    bool hidden = false;
    QList<File> files;

    friend bool operator==(const CloudSessionObject&, const CloudSessionObject&) = default;
};

// The bearer token kept in the secret store; `expiresAt` in whole seconds.
struct CloudStoredToken {
    QString token;
    QDateTime expiresAt;

    friend bool operator==(const CloudStoredToken&, const CloudStoredToken&) = default;
};

// A request to the service answered with a status the caller did not expect.
class CloudAPIError : public std::runtime_error {
public:
    CloudAPIError(int status, QString code, QString message);

    int status() const { return m_status; }
    // The service's error code, or "http_<status>" when the answer carried none.
    const QString& code() const { return m_code; }
    // The service's message, or the status's reason phrase.
    const QString& message() const { return m_message; }

    friend bool operator==(const CloudAPIError& a, const CloudAPIError& b) {
        return a.m_status == b.m_status && a.m_code == b.m_code && a.m_message == b.m_message;
    }

private:
    int m_status;
    QString m_code;
    QString m_message;
};

// The standard reason phrase of an HTTP status ("Not Found"); a generic phrase for unknown codes.
QString httpReasonPhrase(int status);

} // namespace Snapwell

// Required members that are missing, null or of another type make the whole record unreadable; unknown
// members are ignored.
template <>
struct Omberly::JSONCoder<Snapwell::CloudEventInfo> {
    static QJsonValue encode(const Snapwell::CloudEventInfo& info);
    static Snapwell::CloudEventInfo decode(const JSONValue& in);
};

template <>
struct Omberly::JSONCoder<Snapwell::CloudAccount> {
    static QJsonValue encode(const Snapwell::CloudAccount& account);
    static Snapwell::CloudAccount decode(const JSONValue& in);
};

template <>
struct Omberly::JSONCoder<Snapwell::CloudEventObject> {
    static QJsonValue encode(const Snapwell::CloudEventObject& event);
    static Snapwell::CloudEventObject decode(const JSONValue& in);
};

template <>
struct Omberly::JSONCoder<Snapwell::CloudSessionObject::File> {
    static QJsonValue encode(const Snapwell::CloudSessionObject::File& file);
    static Snapwell::CloudSessionObject::File decode(const JSONValue& in);
};

template <>
struct Omberly::JSONCoder<Snapwell::CloudSessionObject> {
    static QJsonValue encode(const Snapwell::CloudSessionObject& session);
    static Snapwell::CloudSessionObject decode(const JSONValue& in);
};

// "expiresAt" is read only as an internet date and time in whole seconds ("2024-05-01T12:00:00Z").
template <>
struct Omberly::JSONCoder<Snapwell::CloudStoredToken> {
    static QJsonValue encode(const Snapwell::CloudStoredToken& token);
    static Snapwell::CloudStoredToken decode(const JSONValue& in);
};
