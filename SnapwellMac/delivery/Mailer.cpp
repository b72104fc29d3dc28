#include "delivery/Mailer.h"

#include "Omberly/BoothJSON.h"
#include "Platform/AtomicFile.h"
#include "Platform/RegularFile.h"
#include "storage/SecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace Snapwell {

namespace {

// Thousands of queued e-mails fit in a few megabytes; a bigger file is not an outbox we wrote.
constexpr qint64 kMaxOutboxBytes = 16 * 1024 * 1024;

} // namespace

Mailer::KeyReader Mailer::keychainKey() {
    return [] {
        return SecretStore::get(SecretStore::emailAPIKeyAccount);
    };
}

Mailer::OutboxRead Mailer::readOutbox(const QString& path) {
    OutboxRead result;
    // Read as it is found: a FIFO or device in its place must not hang the booth's start.
    const Platform::FileRead read = Platform::readFile(path, kMaxOutboxBytes);
    if (read.status == Platform::FileRead::Status::missing) {
        return result;
    }
    if (!read.ok()) {
        result.damaged = true;
        return result;
    }
    const QByteArray& bytes = read.bytes;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        result.damaged = true;
        return result;
    }
    // One unreadable element costs only itself.
    const QJsonArray elements = doc.array();
    for (qsizetype i = 0; i < elements.size(); ++i) {
        try {
            result.items.append(
                Omberly::JSONValue(elements[i], QStringLiteral("[%1]").arg(i)).as<OutboxItem>());
        } catch (const Omberly::DecodingError&) {
            result.damaged = true;
        }
    }
    return result;
}

Mailer::Mailer(const QString& baseDir, EmailConfig emailConfig, KeyReader apiKey, QObject* parent)
    : QObject(parent), config(std::move(emailConfig)), m_apiKey(std::move(apiKey)),
      m_outboxPath(QDir(baseDir).filePath(outboxFileName)) {
    OutboxRead read = readOutbox(m_outboxPath);
    if (read.damaged) {
        qWarning().noquote() << "Mailer: outbox.json is partly unreadable; kept a copy as outbox.json.bad";
        QFile::remove(m_outboxPath + QStringLiteral(".bad"));
        QFile::copy(m_outboxPath, m_outboxPath + QStringLiteral(".bad"));
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (OutboxItem& item : read.items) {
        // Older files lack the time; the week before giving up counts from now.
        if (!item.queuedAt) {
            item.queuedAt = now;
        }
    }
    m_outbox = std::move(read.items);
}

bool Mailer::isConfigured() const {
    if (!config.fromAddress.contains(u'@') || !m_apiKey) {
        return false;
    }
    const auto key = m_apiKey();
    return key && !key->isEmpty();
}

void Mailer::enqueue(const QString& to, const QString& attachment, const QString& eventName,
                     const std::optional<QString>& accentHex, const std::optional<QString>& link) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    OutboxItem item;
    item.to = to;
    item.attachmentPath = attachment;
    item.eventName = eventName;
    item.accentHex = accentHex;
    item.attempts = 0;
    item.nextAttempt = now;
    item.queuedAt = now;
    item.rejections = 0;
    item.link = link;
    m_outbox.append(std::move(item));
    persist();
    emit changed();
}

bool Mailer::persist() {
    QJsonArray elements;
    for (const OutboxItem& item : m_outbox) {
        elements.append(Omberly::JSONCoder<OutboxItem>::encode(item));
    }
    QDir().mkpath(QFileInfo(m_outboxPath).absolutePath());
    if (const auto error =
            Platform::writeFileAtomically(m_outboxPath, Omberly::JSONEncoder(false).encodeValue(elements))) {
        qWarning().noquote() << "Mailer: couldn't write outbox.json: " + *error;
        return false;
    }
    return true;
}

} // namespace Snapwell

#include "moc_Mailer.cpp"
