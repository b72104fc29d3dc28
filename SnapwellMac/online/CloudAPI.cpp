/*
 * Turns failed cloud requests into exceptions with readable text, names HTTP statuses, and maps
 * the cloud's objects to and from JSON. Each JSONCoder pairs an encode, which fills a
 * JSONObjectWriter and takes its value, with a decode, which asks for an object first and then
 * reads its members by name. The two halves share nothing but their key strings, so a renamed key
 * has to change in both. Members read with required must be there, while those read with optional
 * may be missing. The coders hold no state, and only the stored token has a check of its own on a
 * value's form.
 */
#include "online/CloudAPI.h"

#include <QRegularExpression>

namespace Snapwell {

// what() gives the message with the code behind it, as in "No such event (not_found)", in UTF-8.
// The base class is initialised first, so its text is built before code and message are moved into
// the members.
CloudAPIError::CloudAPIError(int status, QString code, QString message)
    : std::runtime_error(QString(message + QStringLiteral(" (") + code + u')').toStdString()),
      m_status(status), m_code(std::move(code)), m_message(std::move(message)) {}

// Exact statuses are tried first, then the hundreds they belong to. So 404 gives "Not Found", 418
// has no entry and gives "Client Error", and 204 gives "Success".
QString httpReasonPhrase(int status) {
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 402:
        return QStringLiteral("Payment Required");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 408:
        return QStringLiteral("Request Timeout");
    case 409:
        return QStringLiteral("Conflict");
    case 410:
        return QStringLiteral("Gone");
    case 411:
        return QStringLiteral("Length Required");
    case 412:
        return QStringLiteral("Precondition Failed");
    case 413:
        return QStringLiteral("Payload Too Large");
    case 415:
        return QStringLiteral("Unsupported Media Type");
    case 422:
        return QStringLiteral("Unprocessable Content");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Not Implemented");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    case 507:
        return QStringLiteral("Insufficient Storage");
    default:
        break;
    }
    if (status >= 200 && status < 300) {
        return QStringLiteral("Success");
    }
    if (status >= 300 && status < 400) {
        return QStringLiteral("Redirection");
    }
    if (status >= 400 && status < 500) {
        return QStringLiteral("Client Error");
    }
    if (status >= 500 && status < 600) {
        return QStringLiteral("Server Error");
    }
    // Whatever lies outside 200 to 599 ends here, such as 0, 101 or 600.
    return QStringLiteral("Unknown Status");
}

} // namespace Snapwell

namespace Omberly {

using Snapwell::CloudAccount;
using Snapwell::CloudEventInfo;
using Snapwell::CloudEventObject;
using Snapwell::CloudSessionObject;
using Snapwell::CloudStoredToken;

// Counts and sizes are written as numbers and publicGallery as a boolean, the types that decode
// asks for.
QJsonValue JSONCoder<CloudEventInfo>::encode(const CloudEventInfo& info) {
    JSONObjectWriter out;
    out.put(QStringLiteral("eventId"), info.eventId);
    out.put(QStringLiteral("name"), info.name);
    out.put(QStringLiteral("publicGallery"), info.publicGallery);
    out.put(QStringLiteral("publicCode"), info.publicCode);
    out.put(QStringLiteral("galleryUrl"), info.galleryUrl);
    out.put(QStringLiteral("usedBytes"), info.usedBytes);
    out.put(QStringLiteral("files"), info.files);
    out.put(QStringLiteral("sessions"), info.sessions);
    return out.take();
}

// Only galleryUrl may be missing; an event without any other member does not decode. The counters
// are read as 64-bit integers, so usedBytes can pass 4 GB.
CloudEventInfo JSONCoder<CloudEventInfo>::decode(const JSONValue& in) {
    in.object();
    CloudEventInfo info;
    info.eventId = in.required<QString>(u"eventId");
    info.name = in.required<QString>(u"name");
    info.publicGallery = in.required<bool>(u"publicGallery");
    info.publicCode = in.required<QString>(u"publicCode");
    info.galleryUrl = in.optional<QString>(u"galleryUrl");
    info.usedBytes = in.required<qint64>(u"usedBytes");
    info.files = in.required<qint64>(u"files");
    info.sessions = in.required<qint64>(u"sessions");
    return info;
}

QJsonValue JSONCoder<CloudAccount>::encode(const CloudAccount& account) {
    JSONObjectWriter out;
    out.put(QStringLiteral("events"), account.events);
    return out.take();
}

// The event list is optional here, so an account that comes without one is still a valid account.
CloudAccount JSONCoder<CloudAccount>::decode(const JSONValue& in) {
    in.object();
    CloudAccount account;
    account.events = in.optional<QList<CloudEventInfo>>(u"events");
    return account;
}

// These three members have the same keys as in CloudEventInfo, but none of the usage figures.
QJsonValue JSONCoder<CloudEventObject>::encode(const CloudEventObject& event) {
    JSONObjectWriter out;
    out.put(QStringLiteral("eventId"), event.eventId);
    out.put(QStringLiteral("publicCode"), event.publicCode);
    out.put(QStringLiteral("galleryUrl"), event.galleryUrl);
    return out.take();
}

// An event needs its id and public code, while the gallery address may be absent, just as in
// CloudEventInfo.
CloudEventObject JSONCoder<CloudEventObject>::decode(const JSONValue& in) {
    in.object();
    CloudEventObject event;
    event.eventId = in.required<QString>(u"eventId");
    event.publicCode = in.required<QString>(u"publicCode");
    event.galleryUrl = in.optional<QString>(u"galleryUrl");
    return event;
}

QJsonValue JSONCoder<CloudSessionObject::File>::encode(const CloudSessionObject::File& file) {
    JSONObjectWriter out;
    out.put(QStringLiteral("name"), file.name);
    out.put(QStringLiteral("size"), file.size);
    out.put(QStringLiteral("sha256"), file.sha256);
    return out.take();
}

// The digest is taken over as text; neither its length nor its digits are looked at here.
CloudSessionObject::File JSONCoder<CloudSessionObject::File>::decode(const JSONValue& in) {
    in.object();
    CloudSessionObject::File file;
    file.name = in.required<QString>(u"name");
    file.size = in.required<qint64>(u"size");
    file.sha256 = in.required<QString>(u"sha256");
    return file;
}

// The files go out as a nested list, with the keys of the File coder above.
QJsonValue JSONCoder<CloudSessionObject>::encode(const CloudSessionObject& session) {
    JSONObjectWriter out;
    out.put(QStringLiteral("eventId"), session.eventId);
    out.put(QStringLiteral("sessionId"), session.sessionId);
    out.put(QStringLiteral("shareCode"), session.shareCode);
    out.put(QStringLiteral("shareUrl"), session.shareUrl);
    out.put(QStringLiteral("status"), session.status);
    out.put(QStringLiteral("hidden"), session.hidden);
    out.put(QStringLiteral("files"), session.files);
    return out.take();
}

// Every member is required, the file list included: a session without files has to carry an empty
// list. The status stays a plain string, so a value this code does not know still decodes and is
// left to the reader of the object.
CloudSessionObject JSONCoder<CloudSessionObject>::decode(const JSONValue& in) {
    in.object();
    CloudSessionObject session;
    session.eventId = in.required<QString>(u"eventId");
    session.sessionId = in.required<QString>(u"sessionId");
    session.shareCode = in.required<QString>(u"shareCode");
    session.shareUrl = in.required<QString>(u"shareUrl");
    session.status = in.required<QString>(u"status");
    session.hidden = in.required<bool>(u"hidden");
    session.files = in.required<QList<CloudSessionObject::File>>(u"files");
    return session;
}

// For a token to be read back, the date written here has to fit the strict form that decode
// demands.
QJsonValue JSONCoder<CloudStoredToken>::encode(const CloudStoredToken& token) {
    JSONObjectWriter out;
    out.put(QStringLiteral("token"), token.token);
    out.put(QStringLiteral("expiresAt"), token.expiresAt);
    return out.take();
}

// The expiry is held to one form: "2030-01-02T03:04:05Z" and "2030-01-02T03:04:05+02:00" pass,
// while "2030-01-02T03:04:05.678Z" is refused for its fraction. The pattern is static, so it is
// built once and shared by later calls.
CloudStoredToken JSONCoder<CloudStoredToken>::decode(const JSONValue& in) {
    in.object();
    CloudStoredToken token;
    token.token = in.required<QString>(u"token");
    // An internet date and time: no fractions of a second, "Z" or a numeric offset.
    static const QRegularExpression internetDate(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    // The member is kept as a JSON value beside its text, so that a bad date is reported against
    // expiresAt and not against the whole token.
    const JSONValue expires = in.member(u"expiresAt");
    const QString text = in.required<QString>(u"expiresAt");
    // The pattern looks at the shape only: month 13 would pass it, so parseDate still has to find
    // a real date. Text of the wrong shape never reaches parseDate, and both failures end in the
    // same error.
    const auto date = internetDate.match(text).hasMatch() ? parseDate(text) : std::nullopt;
    if (!date) {
        expires.fail(DecodingError::Kind::dataCorrupted,
                     QStringLiteral("Expected date string to be ISO8601-formatted."));
    }
    // Reading the date relies on fail() not returning when there is none.
    token.expiresAt = *date;
    return token;
}

} // namespace Omberly
