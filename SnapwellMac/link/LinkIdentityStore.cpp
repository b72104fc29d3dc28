/*
 * Keeps the link identity as one text item in the secret store: a JSON object with the key and the
 * certificate in base64. loadOrCreate() decodes the item when it is found, and generates, writes
 * and reads back a new one only when the store says there is none. A store that cannot be read and
 * an item that cannot be decoded both end in a Failure, so neither leads to a new certificate that
 * clients do not know.
 */
#include "link/LinkIdentityStore.h"

#include "link/LinkTLS.h"
#include "storage/SecretStore.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace Snapwell {

namespace {

// These names are part of the stored format: after renaming one, an item saved earlier would count
// as damaged.
const QString kKeyMember = QStringLiteral("key");
const QString kCertificateMember = QStringLiteral("certificate");

QString statusText(qint32 status) {
    switch (status) {
    case LinkIdentityStore::statusReadFailed:
        return QStringLiteral("the secret store could not be read");
    case LinkIdentityStore::statusAddFailed:
        return QStringLiteral("the secret store did not keep the new item");
    default:
        return QStringLiteral("error ") + QString::number(status);
    }
}

// None when the member is missing, is not a string or is not valid base64.
std::optional<QByteArray> base64Member(const QJsonObject& blob, const QString& member) {
    const QJsonValue value = blob.value(member);
    if (!value.isString()) {
        return std::nullopt;
    }
    // The strict option matters: by default Qt skips invalid characters and would return altered
    // bytes instead of an error.
    auto decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

LinkIdentity decodeBlob(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw LinkIdentityStore::Failure::unreadable();
    }
    const auto key = base64Member(document.object(), kKeyMember);
    const auto certificate = base64Member(document.object(), kCertificateMember);
    if (!key || !certificate) {
        throw LinkIdentityStore::Failure::unreadable();
    }
    // Which check refused the bytes is dropped here; callers see a damaged item whatever the
    // cause.
    try {
        return LinkIdentity(*key, *certificate);
    } catch (const LinkIdentity::Refused&) {
        throw LinkIdentityStore::Failure::unreadable();
    }
}

QString encodeBlob(const LinkIdentity& identity) {
    QJsonObject blob;
    blob.insert(kKeyMember, QString::fromLatin1(identity.keyData.toBase64()));
    blob.insert(kCertificateMember, QString::fromLatin1(identity.certificateDER.toBase64()));
    return QString::fromUtf8(QJsonDocument(blob).toJson(QJsonDocument::Compact));
}

} // namespace

LinkIdentityStore::Failure::Failure(Kind kind, qint32 status)
    : std::runtime_error(kind == Kind::keychain ? "secret store refused the link certificate"
                                                : "link certificate damaged"),
      m_kind(kind), m_status(status) {}

LinkIdentityStore::Failure LinkIdentityStore::Failure::keychain(qint32 status) {
    return Failure(Kind::keychain, status);
}

LinkIdentityStore::Failure LinkIdentityStore::Failure::unreadable() {
    // The zero is a filler: description() does not look at the status for this kind.
    return Failure(Kind::unreadable, 0);
}

QString LinkIdentityStore::Failure::description() const {
    if (m_kind == Kind::unreadable) {
        return QStringLiteral("the link certificate in the keyring is damaged");
    }
    return QStringLiteral("the keyring refused access to the link certificate (") + statusText(m_status) +
           u')';
}

LinkIdentity LinkIdentityStore::loadOrCreate() {
    return loadOrCreate(*SecretStore::backend(), QDateTime::currentDateTimeUtc());
}

LinkIdentity LinkIdentityStore::loadOrCreate(Platform::SecretBackend& store, const QDateTime& now) {
    const Platform::SecretRead found = store.read(service, account);
    // Only `absent` goes on to make an identity. Treating `failed` the same way could overwrite a
    // good certificate during a passing store problem.
    switch (found.status) {
    case Platform::SecretStatus::found:
        return decodeBlob(found.secret);
    case Platform::SecretStatus::failed:
        throw Failure::keychain(statusReadFailed);
    case Platform::SecretStatus::absent:
        break;
    }
    LinkIdentity made = LinkIdentity::generate(commonName, now);
    const QString blob = encodeBlob(made);
    // The store replaces rather than adds; reading back tells a write that lost a race (or was not
    // kept) from one that took, so two first starts never both hand out a certificate.
    if (!store.write(service, account, blob)) {
        throw Failure::keychain(statusAddFailed);
    }
    const Platform::SecretRead kept = store.read(service, account);
    // Compared as whole text, so another start's identity found here makes this call throw and
    // discard its own. A later call then loads whatever the store holds.
    if (kept.status != Platform::SecretStatus::found || kept.secret != blob) {
        throw Failure::keychain(statusAddFailed);
    }
    // Logs the first 16 characters of the fingerprint, enough to tell certificates apart; the key
    // stays out of the log.
    const QString line = QStringLiteral("LinkIdentityStore: made a new link certificate ") +
                         LinkTLS::fingerprint(made.certificateDER).left(16) + u'\u2026';
    qInfo().noquote() << line;
    return made;
}

} // namespace Snapwell
