#include "online/GoogleDriveConfig.h"

#include "online/HTTPTransport.h"
#include "online/OnlineInstallation.h"
#include "online/SecureRandom.h"
#include "online/SyncJob.h"

#include <QCryptographicHash>
#include <QStringList>

#include <algorithm>

namespace Snapwell {

namespace {

// The domain Google puts at the end of every OAuth client id it issues.
const QString kClientIDSuffix = QStringLiteral(".apps.googleusercontent.com");
// A client id is more than its suffix and a few characters before it.
constexpr qsizetype kShortestClientID = 31;

const QString kOffline = QStringLiteral("No internet connection.");

QString configured(const QString& raw) {
    const QString trimmed = raw.trimmed();
    // A build variable nobody filled in is no client id.
    if (trimmed.startsWith(QStringLiteral("$(")) || trimmed.startsWith(QStringLiteral("${")) ||
        trimmed.startsWith(u'@')) {
        return {};
    }
    return trimmed;
}

QString busy(int status) {
    return QStringLiteral("Google Drive is busy (") + QString::number(status) + QStringLiteral(").");
}

QString answered(int status) {
    return QStringLiteral("Google Drive answered ") + QString::number(status) + u'.';
}

QString driveErrorText(DriveError::Kind kind, int status, const QString& text) {
    switch (kind) {
    case DriveError::Kind::badCallback:
        return QStringLiteral("The Google sign-in answer couldn't be used: ") + text;
    case DriveError::Kind::http:
        return QStringLiteral("Google answered ") + QString::number(status) + u'.';
    case DriveError::Kind::notConfigured:
        return QStringLiteral("Google Drive is not set up in this build.");
    case DriveError::Kind::notConnected:
        return QStringLiteral("No Google account is connected.");
    case DriveError::Kind::signedOut:
        return QStringLiteral("Google no longer accepts the connection.");
    }
    return {};
}

} // namespace

GoogleDriveConfig GoogleDriveConfig::fromInstallation() {
    return fromValues(QString::fromUtf8(OnlineInstallation::googleOAuthClientID),
                      QString::fromUtf8(OnlineInstallation::googleOAuthClientSecret));
}

GoogleDriveConfig GoogleDriveConfig::fromValues(const QString& clientID, const QString& clientSecret) {
    return GoogleDriveConfig{configured(clientID), configured(clientSecret)};
}

bool GoogleDriveConfig::isUsable() const {
    return clientID.size() >= kShortestClientID && clientID.endsWith(kClientIDSuffix);
}

QString GoogleDriveConfig::redirectURI() const {
    QStringList labels = clientID.split(u'.', Qt::SkipEmptyParts);
    std::reverse(labels.begin(), labels.end());
    return labels.join(u'.') + QStringLiteral(":/oauthredirect");
}

QUrl GoogleDriveConfig::authEndpoint() {
    static const QUrl url(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    return url;
}

QUrl GoogleDriveConfig::tokenEndpoint() {
    static const QUrl url(QStringLiteral("https://oauth2.googleapis.com/token"));
    return url;
}

QUrl GoogleDriveConfig::revokeEndpoint() {
    static const QUrl url(QStringLiteral("https://oauth2.googleapis.com/revoke"));
    return url;
}

DriveError::DriveError(Kind kind, int status, QString text)
    : std::runtime_error(driveErrorText(kind, status, text).toStdString()), m_kind(kind), m_status(status),
      m_text(std::move(text)) {}

DriveError DriveError::badCallback(const QString& why) {
    return DriveError(Kind::badCallback, 0, why);
}

DriveError DriveError::http(int status, const QString& body) {
    return DriveError(Kind::http, status, body);
}

DriveError DriveError::notConfigured() {
    return DriveError(Kind::notConfigured, 0, {});
}

DriveError DriveError::notConnected() {
    return DriveError(Kind::notConnected, 0, {});
}

DriveError DriveError::signedOut() {
    return DriveError(Kind::signedOut, 0, {});
}

namespace GoogleSignIn {

std::optional<QString> randomURLSafe(int count) {
    const std::optional<QByteArray> random = SecureRandom::bytes(count);
    if (!random) {
        return std::nullopt;
    }
    return SecureRandom::base64URL(*random);
}

QString challenge(const QString& verifier) {
    return SecureRandom::base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QByteArray form(const QMap<QString, QString>& fields) {
    // QMap iterates its keys in ascending order of their UTF-16 code units, which is code point order
    // for every key outside the surrogate range; the keys used are ASCII.
    QByteArray out;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (!out.isEmpty()) {
            out += '&';
        }
        out += it.key().toUtf8();
        out += '=';
        const QList<uint> codePoints = it.value().toUcs4();
        for (const uint cp : codePoints) {
            const auto c = static_cast<char32_t>(cp);
            const bool keep = QChar::isLetterOrNumber(c) || QChar::isMark(c) || c == U'-' || c == U'.' ||
                              c == U'_' || c == U'~';
            const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
            if (keep) {
                out += utf8;
                continue;
            }
            for (const char byte : utf8) {
                out += '%';
                out +=
                    QByteArray::number(static_cast<unsigned char>(byte), 16).rightJustified(2, '0').toUpper();
            }
        }
    }
    return out;
}

std::optional<QString> textMember(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace GoogleSignIn

namespace DriveOutcomes {

SyncOutcome outcome(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
        return SyncOutcome::retry(QStringLiteral("Unknown error."));
    } catch (const TransportError& transport) {
        if (transport.meansOffline()) {
            return SyncOutcome::offline(kOffline);
        }
        return SyncOutcome::retry(transport.description());
    } catch (const DriveError& drive) {
        switch (drive.kind()) {
        case DriveError::Kind::http: {
            const int status = drive.status();
            const QString& body = drive.text();
            if (status == 403) {
                // Tested in this order: a body naming both counts as full.
                if (body.contains(QStringLiteral("storageQuotaExceeded"))) {
                    return SyncOutcome::paused(SyncPause::stopped(QStringLiteral("Google Drive is full.")));
                }
                if (body.contains(QStringLiteral("rateLimitExceeded")) ||
                    body.contains(QStringLiteral("userRateLimitExceeded"))) {
                    return SyncOutcome::retry(busy(status));
                }
                return SyncOutcome::retry(answered(status));
            }
            if (status == 429 || status >= 500) {
                return SyncOutcome::retry(busy(status));
            }
            return SyncOutcome::retry(answered(status));
        }
        case DriveError::Kind::notConfigured:
            return SyncOutcome::paused(
                SyncPause::stopped(QStringLiteral("Google Drive is not set up in this build.")));
        case DriveError::Kind::notConnected:
        case DriveError::Kind::signedOut:
            return SyncOutcome::paused(SyncPause::stopped(
                QStringLiteral("Google Drive was disconnected. Connect it again in settings.")));
        case DriveError::Kind::badCallback:
            break;
        }
        return SyncOutcome::retry(QString::fromUtf8(drive.what()));
    } catch (const std::exception& other) {
        return SyncOutcome::retry(QString::fromUtf8(other.what()));
    } catch (...) {
        return SyncOutcome::retry(QStringLiteral("Unknown error."));
    }
}

} // namespace DriveOutcomes

} // namespace Snapwell
