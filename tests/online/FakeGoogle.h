/*
 * handle() answers the token and revocation endpoints without a bearer token, then requires an
 * issued access token before it looks at queued failures or passes the request to drive() or
 * upload(). A sign-in starts in signInPage(), which makes no HTTP request but stores a grant that
 * token() later redeems for an access and a refresh token. An upload is opened with POST and
 * filled with PUTs, and becomes an entry in items once the declared size has arrived. Tests steer
 * and inspect all this through the public members.
 */
#pragma once

// Google's sign-in and Drive, as far as the booth uses them, played by a service of the test's own on
// loopback: the token and revocation endpoints with PKCE checked, the account's address, Drive folders
// and files, and resumable upload sessions that can be cut off part-way.

#include "support/FakeHTTPService.h"

#include "online/GoogleAuth.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

class FakeGoogle {
public:
    using Request = FakeHTTPService::Request;
    using Response = FakeHTTPService::Response;

    static inline const QString clientID = QStringLiteral("1234567890-abcdef.apps.googleusercontent.com");

    // Written by signInPage() and consumed by token(), which demands the matching verifier and the
    // same redirect.
    struct Grant {
        QString challenge;
        QString redirectURI;
    };
    // Folders and files share this type and the items map; only mimeType tells them apart.
    struct Item {
        QString name;
        QString mimeType;
        QString parent;
        bool trashed = false;
        QByteArray bytes;
    };
    struct UploadSession {
        QString name;
        QString parent;
        QString contentType;
        // Declared in X-Upload-Content-Length when the session is opened. The upload is complete
        // when received reaches exactly this size.
        qint64 size = 0;
        QByteArray received;
        // Once a test sets this, further PUTs to the session, status probes included, get 404, so
        // the client has to open a new one.
        bool expired = false;
        QString fileID; // once complete
        // What the status probe claims in its "Range" (a 308 answer) instead of the truth, when set.
        std::optional<QByteArray> claimedRange;
    };

    FakeGoogle() {
        // The lambda holds this, so the object must not move while http can call the handler.
        http.handler = [this](const Request& request) {
            return handle(request);
        };
    }

    FakeHTTPService http;
    QString email = QStringLiteral("operator@example.com");
    // Only reported as expires_in. An access token works for as long as it is in accessTokens, so
    // a test ends one by removing it from there.
    qint64 expiresIn = 3599;
    // Codes handed out by the sign-in page, with the challenge and redirect they were given for.
    QMap<QString, Grant> grants;
    // Revocation removes a token from this set only; access tokens already issued keep working.
    QSet<QString> refreshTokens;
    QSet<QString> accessTokens;
    int accessTokensIssued = 0;
    // Answers the next token request instead, when set.
    std::optional<Response> nextTokenAnswer;
    bool emailFails = false;

    QMap<QString, Item> items; // Drive's files and folders by id
    QMap<QString, UploadSession> uploads;
    // One counter serves folders, uploads and files, so the ids of a first run may be folder-1,
    // upload-2 and file-3.
    int nextID = 0;
    // The next byte transfer of that file keeps only this many bytes, then fails with 503.
    QMap<QString, qint64> cutAfter;
    // The next requests to Drive (not to OAuth) matching method and path answer this instead.
    struct Failure {
        QByteArray method;
        QString pathPrefix;
        int status = 500;
        QByteArray body;
        int times = 1;
    };
    QList<Failure> failures;

    QUrl url() const { return http.url(); }
    // The values are positional and must follow the field order of GoogleEndpoints. The last one
    // is a fixed address that does not lead to this server.
    Snapwell::GoogleEndpoints endpoints() const {
        const QUrl base = url();
        return {QUrl(base.toString() + QStringLiteral("/o/oauth2/v2/auth")),
                QUrl(base.toString() + QStringLiteral("/token")),
                QUrl(base.toString() + QStringLiteral("/revoke")),
                base,
                base,
                QUrl(QStringLiteral("https://drive.example"))};
    }

    // What the browser does on Google's sign-in page: checks the request and sends the browser back with
    // a code (or with `error`).
    QUrl signInPage(const QUrl& authorization, const QString& error = {}) {
        const QUrlQuery query(authorization);
        // The redirect is percent-encoded inside the query. It is stored fully decoded because
        // token() compares it with a decoded form field.
        const QString redirect = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
        QUrlQuery back;
        if (error.isEmpty()) {
            const QString code = QStringLiteral("code-%1").arg(grants.size() + 1);
            // A request without a code_challenge still gets a code, but the stored challenge is
            // empty and token() refuses it.
            grants.insert(code, {query.queryItemValue(QStringLiteral("code_challenge")), redirect});
            back.addQueryItem(QStringLiteral("code"), code);
            back.addQueryItem(QStringLiteral("scope"), Snapwell::GoogleAuth::driveFileScope);
        } else {
            back.addQueryItem(QStringLiteral("error"), error);
        }
        // The state goes back on success and on error alike, so the caller can tie the callback to
        // its own request in both cases.
        back.addQueryItem(QStringLiteral("state"), query.queryItemValue(QStringLiteral("state")));
        QUrl callback(redirect);
        callback.setQuery(back);
        return callback;
    }

    // Adds the token to the set handle() checks, so a test can also call this to get a working
    // token without a sign-in.
    QString issueAccessToken() {
        const QString token = QStringLiteral("at-%1").arg(++accessTokensIssued);
        accessTokens.insert(token);
        return token;
    }

    // Matches by prefix: "/drive/v3/files" also finds "/drive/v3/files/folder-1", but not the
    // upload path, which starts with "/upload".
    QList<Request> requests(const QByteArray& method, const QString& pathPrefix) const {
        QList<Request> found;
        for (const Request& request : http.requests) {
            if (request.method == method && request.path().startsWith(pathPrefix)) {
                found.append(request);
            }
        }
        return found;
    }

    // Only values are percent-decoded, and a "+" stays a plus sign instead of becoming a space.
    // When a key occurs twice, the last value wins.
    static QMap<QString, QString> form(const QByteArray& body) {
        QMap<QString, QString> fields;
        for (const QByteArray& pair : body.split('&')) {
            const qsizetype eq = pair.indexOf('=');
            fields.insert(QString::fromUtf8(pair.left(eq)),
                          QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1))));
        }
        return fields;
    }

    // Folder ids under a parent with that name, not trashed.
    QStringList folders(const QString& name, const QString& parent) const {
        // Drive allows several folders with the same name under one parent, hence a list. The ids
        // come in the map's text order, so folder-10 precedes folder-2.
        QStringList found;
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (it->name == name && it->parent == parent && !it->trashed &&
                it->mimeType == QStringLiteral("application/vnd.google-apps.folder")) {
                found.append(it.key());
            }
        }
        return found;
    }
    // Returns names, not ids, of the files directly under the parent. Two files with the same name
    // appear twice, so a test can detect a duplicate upload.
    QStringList files(const QString& parent) const {
        QStringList found;
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (it->parent == parent && !it->trashed &&
                it->mimeType != QStringLiteral("application/vnd.google-apps.folder")) {
                found.append(it->name);
            }
        }
        return found;
    }

private:
    static Response json(int status, const QJsonObject& object) { return Response::json(status, object); }

    QString newID(const QString& prefix) { return prefix + QString::number(++nextID); }

    std::optional<Response> handle(const Request& request) {
        const QString path = request.path();
        if (path == QStringLiteral("/token") && request.method == "POST") {
            if (nextTokenAnswer) {
                // The exchange clears the member while handing out its value, so the answer is
                // used once. token() is not reached, so a sign-in code sent with this request can
                // still be redeemed later.
                return *std::exchange(nextTokenAnswer, std::nullopt);
            }
            return token(form(request.body));
        }
        if (path == QStringLiteral("/revoke") && request.method == "POST") {
            // Removing an unknown token does nothing, and the answer is 200 either way.
            refreshTokens.remove(form(request.body).value(QStringLiteral("token")));
            return Response{200, "{}"};
        }
        const QByteArray auth = request.header("Authorization");
        if (!auth.startsWith("Bearer ") || !accessTokens.contains(QString::fromUtf8(auth.mid(7)))) {
            return json(401, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), 401}}}});
        }
        // Comes after the bearer check, so a request refused with 401 does not use up a queued
        // failure.
        for (Failure& failure : failures) {
            if (failure.times > 0 && failure.method == request.method &&
                path.startsWith(failure.pathPrefix)) {
                --failure.times;
                return Response{failure.status, failure.body};
            }
        }
        if (path == QStringLiteral("/drive/v3/about")) {
            if (emailFails) {
                return Response{500, "{}"};
            }
            return json(200,
                        {{QStringLiteral("user"), QJsonObject{{QStringLiteral("emailAddress"), email}}}});
        }
        if (path.startsWith(QStringLiteral("/upload/drive/v3/files"))) {
            return upload(request);
        }
        if (path.startsWith(QStringLiteral("/drive/v3/files"))) {
            return drive(request);
        }
        return Response{404, "{}"};
    }

    Response token(const QMap<QString, QString>& fields) {
        if (fields.value(QStringLiteral("client_id")) != clientID) {
            return json(401, {{QStringLiteral("error"), QStringLiteral("invalid_client")}});
        }
        const QString grant = fields.value(QStringLiteral("grant_type"));
        if (grant == QStringLiteral("authorization_code")) {
            const QString code = fields.value(QStringLiteral("code"));
            // take() removes the code before anything is checked, so it works once at most, even
            // if the verifier turns out wrong. An unknown code gives an empty Grant.
            const Grant given = grants.take(code);
            // PKCE's S256 method: the SHA-256 of the verifier in URL-safe base64 without padding,
            // so 32 bytes become 43 characters. Padding or the standard alphabet would break the
            // comparison.
            const QString challenge = QString::fromLatin1(
                QCryptographicHash::hash(fields.value(QStringLiteral("code_verifier")).toUtf8(),
                                         QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            // The empty-challenge test is what rejects unknown and already used codes.
            if (given.challenge.isEmpty() || challenge != given.challenge ||
                fields.value(QStringLiteral("redirect_uri")) != given.redirectURI) {
                return json(400, {{QStringLiteral("error"), QStringLiteral("invalid_grant")}});
            }
            const QString refresh = QStringLiteral("rt-%1").arg(refreshTokens.size() + 1);
            refreshTokens.insert(refresh);
            return json(200, {{QStringLiteral("access_token"), issueAccessToken()},
                              {QStringLiteral("refresh_token"), refresh},
                              {QStringLiteral("expires_in"), expiresIn}});
        }
        if (grant == QStringLiteral("refresh_token")) {
            if (!refreshTokens.contains(fields.value(QStringLiteral("refresh_token")))) {
                return json(400, {{QStringLiteral("error"), QStringLiteral("invalid_grant")}});
            }
            // No refresh token is returned here; the client must keep the one it has, which stays
            // valid.
            return json(200, {{QStringLiteral("access_token"), issueAccessToken()},
                              {QStringLiteral("expires_in"), expiresIn}});
        }
        return json(400, {{QStringLiteral("error"), QStringLiteral("unsupported_grant_type")}});
    }

    Response drive(const Request& request) {
        const QString path = request.path();
        const QUrlQuery query = request.query();
        static const QRegularExpression onePath(QStringLiteral("^/drive/v3/files/([^/]+)$"));
        if (const auto match = onePath.match(path); match.hasMatch() && request.method == "GET") {
            const QString id = match.captured(1);
            if (!items.contains(id)) {
                return json(404, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), 404}}}});
            }
            // A trashed item still answers 200 with its flag set; only an unknown id gives 404. A
            // client must therefore read "trashed" before it reuses a folder.
            return json(200, {{QStringLiteral("id"), id}, {QStringLiteral("trashed"), items[id].trashed}});
        }
        if (path == QStringLiteral("/drive/v3/files") && request.method == "GET") {
            const QString q = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
            // The name may contain backslash escapes, so an escaped quote does not end it. The
            // captures are name, MIME type and parent; the MIME type is not used, since folders()
            // looks for folders only.
            static const QRegularExpression byName(QStringLiteral(
                R"(^name = '((?:[^'\\]|\\.)*)' and mimeType = '([^']*)' and '([^']*)' in parents and trashed = false$)"));
            static const QRegularExpression byParent(
                QStringLiteral(R"(^'([^']*)' in parents and trashed = false$)"));
            QJsonArray found;
            if (const auto match = byName.match(q); match.hasMatch()) {
                QString name = match.captured(1);
                // Drops the backslash and keeps the character after it, so Anna\'s becomes Anna's
                // before it is compared with stored names.
                name.replace(QRegularExpression(QStringLiteral(R"(\\(.))")), QStringLiteral("\\1"));
                for (const QString& id : folders(name, match.captured(3))) {
                    found.append(QJsonObject{{QStringLiteral("id"), id}});
                }
            } else if (const auto listing = byParent.match(q); listing.hasMatch()) {
                for (auto it = items.begin(); it != items.end(); ++it) {
                    if (it->parent == listing.captured(1) && !it->trashed) {
                        // The size is sent as a string, as Drive does with 64-bit numbers in JSON,
                        // so a client that reads it as a JSON number gets nothing useful.
                        found.append(
                            QJsonObject{{QStringLiteral("name"), it->name},
                                        {QStringLiteral("size"), QString::number(it->bytes.size())}});
                    }
                }
            } else {
                // Only the two query shapes above are understood, down to their spacing; a change
                // in how the client words its search ends here.
                return json(400, {{QStringLiteral("error"), QStringLiteral("bad query")}});
            }
            return json(200, {{QStringLiteral("files"), found}});
        }
        if (path == QStringLiteral("/drive/v3/files") && request.method == "POST") {
            const QJsonObject body = request.json();
            const QString id = newID(QStringLiteral("folder-"));
            // No check for an existing name is made: posting the same folder twice creates two, as
            // on Drive. Without "parents" the parent is an empty string.
            items.insert(id, {body.value(QStringLiteral("name")).toString(),
                              body.value(QStringLiteral("mimeType")).toString(),
                              body.value(QStringLiteral("parents")).toArray().at(0).toString(),
                              false,
                              {}});
            return json(200, {{QStringLiteral("id"), id}});
        }
        return Response{404, "{}"};
    }

    // POST opens a session. PUT either asks for its status or sends bytes, depending on
    // Content-Range.
    Response upload(const Request& request) {
        const QUrlQuery query = request.query();
        if (request.method == "POST") {
            const QJsonObject body = request.json();
            const QString id = newID(QStringLiteral("upload-"));
            uploads.insert(id, {body.value(QStringLiteral("name")).toString(),
                                body.value(QStringLiteral("parents")).toArray().at(0).toString(),
                                QString::fromUtf8(request.header("X-Upload-Content-Type")),
                                request.header("X-Upload-Content-Length").toLongLong(),
                                {},
                                false,
                                {},
                                std::nullopt});
            // The client sends its PUTs to this address; upload_id is what links them to the
            // session.
            QUrl location = url();
            location.setPath(QStringLiteral("/upload/drive/v3/files"));
            location.setQuery(QStringLiteral("uploadType=resumable&upload_id=") + id);
            return Response{200, "", "application/json", {{"Location", location.toEncoded()}}};
        }
        const QString id = query.queryItemValue(QStringLiteral("upload_id"));
        if (request.method != "PUT" || !uploads.contains(id) || uploads[id].expired) {
            return json(404, {{QStringLiteral("error"), QStringLiteral("no such upload")}});
        }
        UploadSession& session = uploads[id];
        const QByteArray range = request.header("Content-Range");
        // The last byte in Range is inclusive: 256 bytes received give "bytes=0-255". With nothing
        // received the header is left out, since no valid range can describe zero bytes.
        const auto incomplete = [&session] {
            Response answer{308, ""};
            if (!session.received.isEmpty()) {
                answer.headers.append(
                    {"Range", "bytes=0-" + QByteArray::number(session.received.size() - 1)});
            }
            return answer;
        };
        const auto complete = [this, &session] {
            // The file is created once. A status probe after completion returns the same id and
            // adds no second item.
            if (session.fileID.isEmpty()) {
                session.fileID = newID(QStringLiteral("file-"));
                items.insert(session.fileID,
                             {session.name, session.contentType, session.parent, false, session.received});
            }
            return json(200, {{QStringLiteral("id"), session.fileID}});
        };
        if (range.startsWith("bytes */")) {
            if (session.claimedRange) {
                Response answer{308, ""};
                answer.headers.append({"Range", *session.claimedRange});
                return answer;
            }
            return session.received.size() == session.size ? complete() : incomplete();
        }
        // Without Content-Range the body is taken to start at byte 0. With one, the total must
        // equal the declared size; "bytes 256-511/1000" gives 256 here, and the end position is
        // not compared.
        qint64 first = 0;
        if (!range.isEmpty()) {
            static const QRegularExpression pattern(QStringLiteral(R"(^bytes (\d+)-(\d+)/(\d+)$)"));
            const auto match = pattern.match(QString::fromLatin1(range));
            if (!match.hasMatch() || match.captured(3).toLongLong() != session.size) {
                return json(400, {{QStringLiteral("error"), QStringLiteral("bad range")}});
            }
            first = match.captured(1).toLongLong();
        }
        // Bytes must continue exactly where the received ones end, with no gap or overlap: after
        // 256 bytes the next part starts at 256.
        if (first != session.received.size() ||
            request.header("Content-Length").toLongLong() != request.body.size()) {
            return json(400, {{QStringLiteral("error"), QStringLiteral("bad offset")}});
        }
        if (cutAfter.contains(session.name)) {
            // take() makes the cut happen once. With 300 set for a 1000-byte file sent whole, 300
            // bytes stay, the next probe reports "bytes=0-299", and the client resumes at 300. If
            // the limit covers the whole body, all bytes are kept and the answer is still 503; a
            // later probe then completes the file.
            session.received += request.body.left(cutAfter.take(session.name));
            return json(503, {{QStringLiteral("error"), QStringLiteral("backendError")}});
        }
        session.received += request.body;
        if (session.received.size() > session.size) {
            return json(400, {{QStringLiteral("error"), QStringLiteral("too many bytes")}});
        }
        // A part that does not finish the file gets the same 308 as a probe, so the client can
        // read its progress from either.
        return session.received.size() == session.size ? complete() : incomplete();
    }
};
