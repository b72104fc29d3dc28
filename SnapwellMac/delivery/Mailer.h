#pragma once

#include "delivery/EmailConfig.h"
#include "delivery/OutboxItem.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace Snapwell {

// Guest e-mails wait in a persistent outbox ("outbox.json" in the data folder) so that nothing is
// sent while the guest waits. GUI thread only.
class Mailer : public QObject {
    Q_OBJECT

public:
    using KeyReader = std::function<std::optional<QString>()>;

    static inline const QString outboxFileName = QStringLiteral("outbox.json");

    // What an outbox file holds: the readable items, and whether anything in it could not be read.
    struct OutboxRead {
        QList<OutboxItem> items;
        bool damaged = false;
    };

    // The key of the secret store's "email-api-key" account, read afresh at each call.
    static KeyReader keychainKey();
    // Reads the outbox file without changing anything on disk. A missing file is an empty, undamaged
    // outbox.
    static OutboxRead readOutbox(const QString& path);

    // Loads the outbox of `baseDir`; a damaged file is copied aside as "outbox.json.bad" first, so the
    // next write cannot destroy what could not be read.
    Mailer(const QString& baseDir, EmailConfig emailConfig, KeyReader apiKey = keychainKey(),
           QObject* parent = nullptr);

    EmailConfig config;

    const QList<OutboxItem>& outbox() const { return m_outbox; }
    qint64 sentCount() const { return m_sentCount; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    bool isPaused() const { return m_paused; }
    const QString& outboxPath() const { return m_outboxPath; }

    // A sender address with "@" and a non-empty API key.
    bool isConfigured() const;
    // Appends a new item, due now, and writes the outbox at once.
    void enqueue(const QString& to, const QString& attachment, const QString& eventName,
                 const std::optional<QString>& accentHex, const std::optional<QString>& link);
    // Writes the whole outbox atomically; false when that failed (the file on disk stays as it was).
    bool persist();

signals:
    void changed();

private:
    KeyReader m_apiKey;
    QString m_outboxPath;
    QList<OutboxItem> m_outbox;
    qint64 m_sentCount = 0;
    std::optional<QString> m_lastError;
    bool m_paused = false;
};

} // namespace Snapwell
