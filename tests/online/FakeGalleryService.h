/*
 * Requests reach handle() through the callback set in the constructor, and it answers them in a
 * fixed order: queued failures first, then the token endpoint, then the bearer check, and only
 * then the account, event and session routes. The routes read and change the public maps, so a
 * test can seed state before a call and inspect it afterwards. A client must fetch a token before
 * it uses any other route, PUT an event before it POSTs a session under it, and POST the session
 * before it sends files.
 */
#pragma once

// An online gallery service of the test's own on loopback: it issues tokens for a booth key, keeps
// events, sessions and their files as the booth sends them, and answers with the errors a test asks for.

#include "support/FakeHTTPService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

class FakeGalleryService {
public:
    using Request = FakeHTTPService::Request;
    using Response = FakeHTTPService::Response;

    struct File {
        QByteArray bytes;
        QByteArray contentType;
        QString sha256;
    };
    struct Session {
        QString shareCode;
        bool hidden = false;
        bool complete = false;
        QStringList order; // file names in the order they arrived
        // Keyed by file name. The PUT route adds a name to order only when it is new here, so the
        // two stay in step.
        QMap<QString, File> files;
    };
    struct Event {
        QJsonObject body; // as last sent
        // Copied from the body on each event PUT; session creation and file uploads must repeat
        // it.
        QString publicCode;
        QMap<QString, Session> sessions;
    };
    // The next `times` requests whose method and path match get this answer instead.
    struct Failure {
        QByteArray method;
        QRegularExpression path;
        int status = 500;
        QByteArray body;
        // Counted down by handle() on each use. A spent entry stays in the list at 0 and is
        // skipped.
        int times = 1;
    };

    FakeGalleryService() {
        // The lambda holds this, so the object must stay where it was built for as long as http
        // can call the handler.
        http.handler = [this](const Request& request) {
            return handle(request);
        };
    }

    FakeHTTPService http;
    QString boothKey = QStringLiteral("booth-key-1");
    // Only reported to the client as expiresAt. The bearer check looks at validTokens and not at
    // the clock, so a past date here does not make a token fail by itself.
    QDateTime tokenExpiry = QDateTime::currentDateTimeUtc().addDays(1);
    // While set, a token request gets nullopt from handle() instead of a Response, and no token is
    // issued.
    bool holdTokens = false;
    // Also numbers the tokens. revokeTokens() leaves it alone, so a new token differs from the
    // ones revoked before it.
    int tokensIssued = 0;
    QSet<QString> validTokens;
    // Codes some other event or session holds on the service.
    QSet<QString> takenCodes;
    QMap<QString, Event> events;
    QList<Failure> failures;

    QUrl url() const { return http.url(); }

    // The pattern is wrapped in ^ and $ when matched, so "/v1/events/e1" does not catch
    // "/v1/events/e1/sessions/s1". Entries are tried in the order they were added, so two for the
    // same path play one after the other.
    void fail(const QByteArray& method, const QString& pathPattern, int status, const QByteArray& body = {},
              int times = 1) {
        failures.append({method, QRegularExpression(pathPattern), status, body, times});
    }
    // Requests with an old token then get 401 until the client fetches a new one, which shows
    // whether it renews and retries.
    void revokeTokens() { validTokens.clear(); }

    // The requests of one method whose path matches, in arrival order.
    QList<Request> requests(const QByteArray& method,
                            const QString& pathPattern = QStringLiteral(".*")) const {
        const QRegularExpression pattern(QStringLiteral("^") + pathPattern + QStringLiteral("$"));
        QList<Request> found;
        for (const Request& request : http.requests) {
            if (request.method == method && pattern.match(request.path()).hasMatch()) {
                found.append(request);
            }
        }
        return found;
    }

    // The hex digits are lower case, and the upload route compares them with the client's header
    // as text, so upper-case digits would be refused.
    static QString sha256(const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    // Builds the JSON from copies taken with value(), so unknown ids create nothing in the maps;
    // they give an "open" session with an empty share code and no files.
    QJsonObject sessionObject(const QString& eventId, const QString& sessionId) const {
        const Session session = events.value(eventId).sessions.value(sessionId);
        QJsonArray files;
        // The map iterates sorted by name, so the list is walked instead: b.jpg sent before a.jpg
        // is reported first.
        for (const QString& name : session.order) {
            const File file = session.files.value(name);
            files.append(QJsonObject{{QStringLiteral("name"), name},
                                     {QStringLiteral("size"), qint64(file.bytes.size())},
                                     {QStringLiteral("sha256"), file.sha256}});
        }
        return QJsonObject{
            {QStringLiteral("eventId"), eventId},
            {QStringLiteral("sessionId"), sessionId},
            {QStringLiteral("shareCode"), session.shareCode},
            {QStringLiteral("shareUrl"),
             QString(url().toString() + QStringLiteral("/s/") + session.shareCode)},
            {QStringLiteral("status"),
             session.complete ? QStringLiteral("complete") : QStringLiteral("open")},
            {QStringLiteral("hidden"), session.hidden},
            {QStringLiteral("files"), files},
        };
    }

private:
    static Response error(int status, const QString& code, const QString& message = {}) {
        QJsonObject body{{QStringLiteral("error"), code}};
        if (!message.isEmpty()) {
            body.insert(QStringLiteral("message"), message);
        }
        return Response::json(status, body);
    }

    // Public codes and share codes are checked against each other as one pool. The two exceptions
    // let an event or session send its own current code again without a conflict: event e1 may
    // repeat ABC, while e2 asking for ABC is refused. A code in takenCodes has no such exception.
    bool codeInUse(const QString& code, const QString& exceptEvent, const QString& exceptSession) const {
        if (takenCodes.contains(code)) {
            return true;
        }
        for (auto e = events.begin(); e != events.end(); ++e) {
            if (e.key() != exceptEvent && e->publicCode == code) {
                return true;
            }
            for (auto s = e->sessions.begin(); s != e->sessions.end(); ++s) {
                if (!(e.key() == exceptEvent && s.key() == exceptSession) && s->shareCode == code) {
                    return true;
                }
            }
        }
        return false;
    }

    std::optional<Response> handle(const Request& request) {
        const QString path = request.path();
        // Runs before the token and bearer checks, so a failure can also hit /v1/token or a
        // request with a bad token. The stored events and sessions stay untouched. The reference
        // is non-const because the count is lowered in place.
        for (Failure& failure : failures) {
            if (failure.times > 0 && failure.method == request.method &&
                QRegularExpression(QStringLiteral("^") + failure.path.pattern() + QStringLiteral("$"))
                    .match(path)
                    .hasMatch()) {
                --failure.times;
                return Response{failure.status, failure.body};
            }
        }
        if (path == QStringLiteral("/v1/token") && request.method == "POST") {
            if (holdTokens) {
                return std::nullopt;
            }
            if (request.json().value(QStringLiteral("boothKey")).toString() != boothKey) {
                return error(401, QStringLiteral("bad_booth_key"), QStringLiteral("Unknown booth key"));
            }
            const QString token = QStringLiteral("token-%1").arg(++tokensIssued);
            validTokens.insert(token);
            return Response::json(200,
                                  {{QStringLiteral("token"), token},
                                   {QStringLiteral("expiresAt"), tokenExpiry.toUTC().toString(Qt::ISODate)}});
        }
        const QByteArray auth = request.header("Authorization");
        // "Bearer " is 7 characters long, so mid(7) is the bare token.
        if (!auth.startsWith("Bearer ") || !validTokens.contains(QString::fromUtf8(auth.mid(7)))) {
            return error(401, QStringLiteral("unauthorized"), QStringLiteral("Token expired"));
        }
        if (path == QStringLiteral("/v1/account") && request.method == "GET") {
            QJsonArray list;
            for (auto e = events.begin(); e != events.end(); ++e) {
                // Only the id, name, public code and session count come from stored state; the
                // other values are constants, whatever has been uploaded.
                list.append(QJsonObject{{QStringLiteral("eventId"), e.key()},
                                        {QStringLiteral("name"), e->body.value(QStringLiteral("name"))},
                                        {QStringLiteral("publicGallery"), false},
                                        {QStringLiteral("publicCode"), e->publicCode},
                                        {QStringLiteral("usedBytes"), 0},
                                        {QStringLiteral("files"), 0},
                                        {QStringLiteral("sessions"), qint64(e->sessions.size())}});
            }
            return Response::json(200, {{QStringLiteral("events"), list}});
        }
        static const QRegularExpression eventPath(QStringLiteral("^/v1/events/([^/]+)$"));
        // For /v1/events/e1/sessions/s1/files/a.jpg the captures are e1, s1, /files/a.jpg and
        // a.jpg. For the bare session path the third is empty, which the routes below test as
        // tail.
        static const QRegularExpression sessionPath(
            QStringLiteral("^/v1/events/([^/]+)/sessions/([^/]+)(/complete|/files/([^/]+))?$"));
        if (const auto match = eventPath.match(path); match.hasMatch()) {
            const QString id = match.captured(1);
            if (request.method == "PUT") {
                const QJsonObject body = request.json();
                const QString code = body.value(QStringLiteral("publicCode")).toString();
                // Must come before events[id], which would create the event: a refused PUT leaves
                // nothing behind.
                if (codeInUse(code, id, {})) {
                    return error(409, QStringLiteral("code_taken"), QStringLiteral("Code in use"));
                }
                // An existing event keeps its sessions; only the body and code are replaced.
                Event& event = events[id];
                event.body = body;
                event.publicCode = code;
                return Response::json(200, {{QStringLiteral("eventId"), id},
                                            {QStringLiteral("publicCode"), code},
                                            {QStringLiteral("galleryUrl"),
                                             QString(url().toString() + QStringLiteral("/g/") + code)}});
            }
            if (request.method == "DELETE") {
                // remove() returns how many entries went, so 0 means the id was unknown. The
                // event's sessions and files go with it.
                if (!events.remove(id)) {
                    return error(404, QStringLiteral("not_found"));
                }
                return Response{200, "{}"};
            }
        }
        if (const auto match = sessionPath.match(path); match.hasMatch()) {
            const QString eventId = match.captured(1);
            const QString sessionId = match.captured(2);
            const QString tail = match.captured(3);
            // Checked first because operator[] below would otherwise add an empty event for an
            // unknown id.
            if (!events.contains(eventId)) {
                return error(404, QStringLiteral("event_not_found"));
            }
            Event& event = events[eventId];
            const bool known = event.sessions.contains(sessionId);
            if (tail.isEmpty() && request.method == "POST") {
                const QJsonObject body = request.json();
                const QString code = body.value(QStringLiteral("shareCode")).toString();
                if (body.value(QStringLiteral("publicCode")).toString() != event.publicCode) {
                    return error(403, QStringLiteral("wrong_public_code"));
                }
                if (codeInUse(code, eventId, sessionId)) {
                    return error(409, QStringLiteral("code_taken"));
                }
                // Creates the session, or gives an existing one a new code while its files and
                // flags stay. Both cases answer 201.
                event.sessions[sessionId].shareCode = code;
                return Response::json(201, sessionObject(eventId, sessionId));
            }
            // Only POST may create a session, so every route below needs a known one; otherwise
            // operator[] would add it.
            if (!known) {
                return error(404, QStringLiteral("not_found"));
            }
            Session& session = event.sessions[sessionId];
            if (tail.isEmpty() && request.method == "GET") {
                return Response::json(200, sessionObject(eventId, sessionId));
            }
            if (tail.isEmpty() && request.method == "PATCH") {
                session.hidden = request.json().value(QStringLiteral("hidden")).toBool();
                return Response{200, "{}"};
            }
            if (tail.isEmpty() && request.method == "DELETE") {
                // The session reference dangles after this, so nothing may use it before the
                // return.
                event.sessions.remove(sessionId);
                return Response{200, "{}"};
            }
            if (tail == QStringLiteral("/complete") && request.method == "POST") {
                session.complete = true;
                // A body without "hidden" reads as false, so completing a hidden session that way
                // makes it visible.
                session.hidden = request.json().value(QStringLiteral("hidden")).toBool();
                return Response{200, "{}"};
            }
            if (tail.startsWith(QStringLiteral("/files/")) && request.method == "PUT") {
                const QString name = match.captured(4);
                const QString digest = sha256(request.body);
                // All four headers must agree with the body and the stored codes before anything
                // is kept. A missing Content-Length reads as 0 and so passes only for an empty
                // body.
                if (QString::fromLatin1(request.header("X-Content-SHA256")) != digest ||
                    request.header("Content-Length").toLongLong() != request.body.size() ||
                    QString::fromLatin1(request.header("X-Share-Code")) != session.shareCode ||
                    QString::fromLatin1(request.header("X-Public-Code")) != event.publicCode) {
                    return error(400, QStringLiteral("content_mismatch"));
                }
                // A file sent again replaces the bytes but keeps its first place in the order.
                if (!session.files.contains(name)) {
                    session.order.append(name);
                }
                session.files[name] = {request.body, request.header("Content-Type"), digest};
                return Response{201, "{}"};
            }
        }
        // Also reached when the path is known but the method is not, such as GET on an event.
        return error(404, QStringLiteral("no_route"));
    }
};
