#pragma once

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform {

// What a read found. `absent` is certain (no item); `failed` means an item may exist but could not be
// read, so callers must not treat it as empty and overwrite it.
enum class SecretStatus { found, absent, failed };

struct SecretRead {
    SecretStatus status = SecretStatus::absent;
    QString secret{}; // only when found

    friend bool operator==(const SecretRead&, const SecretRead&) = default;
};

// A place for a few UTF-8 secrets, one per service and account. Implementations never log or show
// a secret and are safe to call from any thread.
class SecretBackend {
public:
    // Longest secret kept or accepted from the backend; tokens and passwords are far shorter.
    static constexpr qint64 maxSecretBytes = 64 * 1024;

    virtual ~SecretBackend() = default;

    // For logs: "Secret Service", "file <path>".
    virtual QString name() const = 0;
    virtual SecretRead read(const QString& service, const QString& account) = 0;
    // Replaces the account's secret in one step: when this returns false the previous secret stays.
    virtual bool write(const QString& service, const QString& account, const QString& secret) = 0;
    // True when the account now has no item (also when it had none).
    virtual bool remove(const QString& service, const QString& account) = 0;

    // The backend this session can use: "LUMABO_SECRET_BACKEND" ("file" or "secret-service") decides
    // when set; else the file backend when there is no session bus; else the Secret Service when a
    // probe write, read and delete succeeds within two seconds, the file backend otherwise. Logs the
    // choice.
    static std::shared_ptr<SecretBackend> select();

    enum class Kind { file, secretService };
    // The decision behind select(); `probe` runs only when neither the override nor the bus decides.
    static Kind chooseKind(const QString& override, const QString& busAddress,
                           const std::function<bool()>& probe);

    // The text of a secret's bytes, or nothing when they are not UTF-8. A leading byte-order mark is
    // part of the secret, not dropped.
    static std::optional<QString> decodeUtf8(QByteArrayView bytes);
};

class SerialQueue;

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret, with a schema of its own
// whose attributes are "service" and "account". Calls run one at a time on the queue "secret.service";
// each is bounded in time, so that a service that does not answer (or waits for an unlock prompt)
// cannot hang the caller: a call that runs out of time is cancelled and fails.
class SecretServiceBackend final : public SecretBackend {
public:
    explicit SecretServiceBackend(std::chrono::milliseconds bound = defaultBound);
    ~SecretServiceBackend() override;

    // Long enough to type a keyring password at a prompt; short enough not to hang the booth.
    static constexpr std::chrono::milliseconds defaultBound{15000};
    static constexpr std::chrono::milliseconds probeBound{2000};

    QString name() const override;
    SecretRead read(const QString& service, const QString& account) override;
    bool write(const QString& service, const QString& account, const QString& secret) override;
    bool remove(const QString& service, const QString& account) override;

    // Writes, reads back and deletes a sentinel item, all within `bound`. Merely reaching the service
    // proves nothing: a service without a usable collection answers but cannot store.
    static bool probe(std::chrono::milliseconds bound = probeBound);

private:
    std::chrono::milliseconds m_bound;
    std::unique_ptr<SerialQueue> m_queue;
};

// One JSON file, {"<service>": {"<account>": "<Base64 of the secret's UTF-8>"}}, named "secrets.json" in
// a folder that only its owner can enter (0700); the file is 0600 and is replaced atomically, so a
// failed write leaves the previous file, and every secret in it, as it was. Base64 is no protection:
// it only carries every text exactly (JSON readers drop a leading byte-order mark).
class FileSecretBackend final : public SecretBackend {
public:
    // The folder "secrets" under the application's data folder.
    static QString defaultFolder();
    // A file that large is not ours and is not read.
    static constexpr qint64 maxFileBytes = 1024 * 1024;

    explicit FileSecretBackend(const QString& folder = defaultFolder());

    QString filePath() const;

    QString name() const override;
    SecretRead read(const QString& service, const QString& account) override;
    bool write(const QString& service, const QString& account, const QString& secret) override;
    bool remove(const QString& service, const QString& account) override;

private:
    QString m_folder;
    std::mutex m_mutex;
};

} // namespace Platform
