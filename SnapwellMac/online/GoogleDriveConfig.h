#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <stdexcept>

namespace Snapwell {

struct SyncOutcome;

// The Google OAuth client this installation carries. Whether Drive is set up at all is decided here,
// by isUsable(), and nowhere else.
struct GoogleDriveConfig {
    QString clientID;     // empty when the installation carries none
    QString clientSecret; // a desktop client's non-confidential secret; may be empty

    // The installation's configuration (the build settings LUMABO_GOOGLE_OAUTH_CLIENT_ID and
    // LUMABO_GOOGLE_OAUTH_CLIENT_SECRET).
    static GoogleDriveConfig fromInstallation();
    // A configured value as the installation gives it: trimmed; a build variable left unexpanded
    // ("$(...)", "@...@", "${...}") counts as none.
    static GoogleDriveConfig fromValues(const QString& clientID, const QString& clientSecret = {});

    // Whether the client id looks like one Google issues.
    bool isUsable() const;
    // The reversed-domain redirect address made from the client id.
    QString redirectURI() const;

    static QUrl authEndpoint();
    static QUrl tokenEndpoint();
    static QUrl revokeEndpoint();

    friend bool operator==(const GoogleDriveConfig& a, const GoogleDriveConfig& b) {
        return a.clientID == b.clientID;
    }
};

// The error of the Google sign-in and of Drive requests.
class DriveError : public std::runtime_error {
public:
    enum class Kind { badCallback, http, notConfigured, notConnected, signedOut };

    static DriveError badCallback(const QString& why);
    static DriveError http(int status, const QString& body);
    static DriveError notConfigured();
    static DriveError notConnected();
    static DriveError signedOut();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; } // http only
    const QString& text() const { return m_text; }

    friend bool operator==(const DriveError& a, const DriveError& b) {
        return a.m_kind == b.m_kind && a.m_status == b.m_status && a.m_text == b.m_text;
    }

private:
    DriveError(Kind kind, int status, QString text);
    Kind m_kind;
    int m_status = 0;
    QString m_text;
};

namespace GoogleSignIn {

// `count` bytes of the secure random source as unpadded base64url; nothing when the source failed.
std::optional<QString> randomURLSafe(int count);
// The PKCE "S256" challenge of a code verifier.
QString challenge(const QString& verifier);
// A form body: pairs sorted by key, values percent-encoded (a space is %20), joined with "&".
QByteArray form(const QMap<QString, QString>& fields);

// The text member `key` of one of Google's JSON answers; nothing when it is missing or no text.
std::optional<QString> textMember(const QJsonObject& object, const QString& key);

} // namespace GoogleSignIn

namespace DriveOutcomes {

// What any error of a Drive job means for the Drive queue: never a drop.
SyncOutcome outcome(const std::exception_ptr& error);

} // namespace DriveOutcomes

} // namespace Snapwell
