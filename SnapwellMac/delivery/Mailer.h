#pragma once

#include "Platform/DeferredFileWriter.h"
#include "delivery/EmailConfig.h"
#include "delivery/OutboxItem.h"
#include "online/HTTPTransport.h"

#include "Platform/RegularFile.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace Snapwell {

// Guest e-mails wait in a persistent outbox ("outbox.json" in the data folder) so that nothing is
// sent while the guest waits; runs drain it through the configured provider, one request at a time.
// The outbox file is written on a thread of its own (once per run, or every few seconds while a long
// run goes on), and the API key is read on the secret store's thread: nothing here waits on the GUI
// thread, where everything else of the mailer lives.
class Mailer : public QObject {
    Q_OBJECT

public:
    // Reads the key; may wait for the keyring, so it runs on the secret store's thread, never the GUI
    // thread.
    using KeyReader = std::function<std::optional<QString>()>;

    static inline const QString outboxFileName = QStringLiteral("outbox.json");
    // The largest photo that is e-mailed (15 MiB).
    static constexpr qint64 maxAttachmentBytes = 15 * 1024 * 1024;
    // An item still queued this long after it was queued is given up (seven days).
    static constexpr qint64 maxAgeSeconds = 7 * 24 * 60 * 60;

    // What one attempt came to.
    struct Outcome {
        enum class Kind { retry, unreachable, keyRefused, rejected, undeliverable, sent };
        Kind kind = Kind::sent;
        QString message; // empty for `sent`

        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // What an outbox file holds: the readable items, and whether anything in it could not be read.
    struct OutboxRead {
        QList<OutboxItem> items;
        bool damaged = false;
        Platform::FileRead file; // what reading the file gave
    };

    // The key of the secret store's "email-api-key" account, read afresh at each call.
    static KeyReader keychainKey();
    // Reads the outbox file without changing anything on disk. A missing file is an empty, undamaged
    // outbox.
    static OutboxRead readOutbox(const QString& path);

    // Loads the outbox of `baseDir`; a damaged file is kept aside as "outbox.json.bad" first (moved when
    // it could not be read, never opened or copied), so the next write cannot destroy what could not be
    // read. Starts reading the key, then the pump: a run at once and one every 30 seconds (tests that
    // drive every run themselves pass `startPump` false).
    Mailer(const QString& baseDir, EmailConfig emailConfig, KeyReader apiKey = keychainKey(),
           std::shared_ptr<HTTPTransport> session = URLSessionTransport::shared(), bool startPump = true,
           QObject* parent = nullptr);
    // Changes not yet written reach the outbox file before the mailer goes.
    ~Mailer() override;

    EmailConfig config;

    const QList<OutboxItem>& outbox() const { return m_outbox; }
    qint64 sentCount() const { return m_sentCount; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    bool isPaused() const { return m_paused; }
    const QString& outboxPath() const { return m_outboxPath; }

    // A sender address with "@" and a key known to be there, as the last read of the key found it: no
    // secret is read here.
    bool isConfigured() const;
    // Whether the last read of the key found one; false until the first read has answered.
    bool hasKey() const { return m_key && !m_key->isEmpty(); }
    // Reads the key again (on the secret store's thread) and remembers it; `changed()` tells when that
    // made a difference.
    QCoro::Task<> reloadKey();
    // Appends a new item, due now, and writes the outbox. True once the item is on disk, and a run
    // starts from the event loop; false when the outbox could not be written, and the item is not kept
    // (nothing would survive a restart). Runs leave the item alone until it is on disk.
    QCoro::Task<bool> enqueue(const QString& to, const QString& attachment, const QString& eventName,
                              const std::optional<QString>& accentHex, const std::optional<QString>& link);
    // One run over the items due at `now`, with the key read afresh; returns at once while another run
    // is under way. Resumes once what the run changed is on disk (or its write failed).
    QCoro::Task<> sendDue(QDateTime now);
    // Sends a test e-mail with a sample photo, outside the outbox: none when the provider took it,
    // else a sentence for the operator.
    QCoro::Task<std::optional<QString>> sendTest(QString to);
    // Resumes once the outbox file holds every change made so far; false when writing it failed (the
    // file on disk stays as it was, and the next change writes again).
    QCoro::Task<bool> saved();
    // How the outbox reaches the disk (tests make the write fail here).
    void setFileWrite(Platform::DeferredFileWriter::Write write);

    // One attempt for one item with the configuration in force now. The photo is read and the request
    // built on a worker thread.
    QCoro::Task<Outcome> send(OutboxItem item, QString key);

    // The provider's request for one item; `filename` names the attachment.
    static HTTPRequest request(const OutboxItem& item, const EmailConfig& config, const QString& apiKey,
                               const QByteArray& attachment, const QString& filename);
    // The HTML version of the e-mail: a card with the event's accent, title, body lines and the link.
    static QString htmlBody(const QString& text, const QString& title,
                            const std::optional<QString>& accentHex, const std::optional<QString>& link);
    // The test e-mail's photo as JPEG bytes; none when it could not be made.
    static std::optional<QByteArray> samplePhoto();
    // Seconds before the next try after `attempts` failures: 30, 60, 120 … up to 600.
    static qint64 backoffSeconds(qint64 attempts);

signals:
    void changed();
    // A read of the key found one where there was none, or none where there was one.
    void keyChanged();

private:
    void startRun();
    QString signature(const QString& key) const;
    // Applies an outcome to the item at `index`; false when the run must end.
    bool apply(const Outcome& outcome, qsizetype index, const QDateTime& now, const QString& key);
    // The key as the reader gives it now, read off the GUI thread and remembered.
    QCoro::Task<std::optional<QString>> readKey();
    std::function<QByteArray()> snapshot();
    void written(const std::optional<QString>& error);

    KeyReader m_apiKey;
    QString m_outboxPath;
    std::shared_ptr<HTTPTransport> m_http;
    QTimer m_pump;
    QList<OutboxItem> m_outbox;
    qint64 m_sentCount = 0;
    std::optional<QString> m_lastError;
    bool m_paused = false;
    bool m_sending = false;
    std::optional<QString> m_pausedSignature;
    std::optional<QString> m_key;
    // New items not on disk yet; those in the write under way; those whose write failed, until their
    // enqueue hears of it.
    QSet<QUuid> m_unwritten;
    QSet<QUuid> m_writing;
    QSet<QUuid> m_refused;
    // Declared after the outbox it writes.
    std::unique_ptr<Platform::DeferredFileWriter> m_writer;
};

} // namespace Snapwell
