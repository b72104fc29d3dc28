#pragma once

#include "Omberly/AdminRequest.h"
#include "Omberly/AdminResponse.h"
#include "Omberly/LinkFrame.h"
#include "Omberly/LinkMessage.h"
#include "Omberly/LinkService.h"
#include "booth/admin/EventAdminBackend.h"
#include "guest/GuestModel.h"
#include "link/LinkBrowser.h"
#include "link/LinkPairingVault.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class SerialQueue;
class UserDefaults;
} // namespace Platform

namespace Snapwell {

// The companion's end of the device link: finds booths on the network, connects to one (its certificate
// pinned to the fingerprint seen when pairing), pairs with the six-digit code, mirrors the booth's guest
// screen into `model`, carries the admin requests of the companion's screens and reconnects after a
// loss. It is the companion's `EventAdminBackend` for the remote booth.
//
// Everything here is used on the GUI thread. Network work runs on the queue "link.client" and picture
// decoding on "link.decode"; what the client publishes changes on the GUI thread, each value with its
// signal. The screens hold no link state of their own: they read these values and call the operations.
class LinkClient : public QObject, public EventAdminBackend {
    Q_OBJECT
public:
    // Where the client stands. `booth` is the booth's name (its service name while browsing, or the
    // address typed); empty for `browsing`. `reason` only for `failed`.
    struct Phase {
        enum class Kind {
            browsing,     // no booth in use; booths are being listed
            connecting,   // a connection to `booth` is being opened or handshaken
            pairing,      // the booth asked for the six-digit pairing code
            live,         // the booth proved itself and its state arrives
            reconnecting, // a live link was lost; a reconnection is scheduled or running
            failed,       // stopped with `reason`; no automatic retry
        };
        Kind kind = Kind::browsing;
        QString booth;
        QString reason;

        static Phase browsing() { return {}; }
        static Phase connecting(QString name) { return {Kind::connecting, std::move(name), {}}; }
        static Phase pairing(QString name) { return {Kind::pairing, std::move(name), {}}; }
        static Phase live(QString name) { return {Kind::live, std::move(name), {}}; }
        static Phase reconnecting(QString name) { return {Kind::reconnecting, std::move(name), {}}; }
        static Phase failed(QString name, QString reason) {
            return {Kind::failed, std::move(name), std::move(reason)};
        }

        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // Why browsing does not work.
    enum class BrowseProblem {
        localNetworkDenied, // the system refused access to the local network
        unavailable,        // any other reason (no Avahi daemon, for one): booths can still be typed in
    };

    // The texts the client shows (curly quotes and dashes as they stand).
    struct Texts {
        Texts() = delete;
        static QString codeMismatch();
        static QString identityUnchecked();
        static QString boothProofWrong(const QString& booth);
        static QString replaced(const QString& booth);
        static QString secureLinkFailed(const QString& booth);
        // `address` is where the booth was reached ("host:port"); `booth` its name, or `address` when the
        // booth was typed as its address.
        static QString tooLargeBeforeProof(const QString& booth, const QString& address);
        static QString certificateMismatch(const QString& booth);
        static QString pairingUnreadable(const QString& booth);
        static QString pairingNotRemoved(const QString& booth);
        static QString notConnected();
        static QString noAnswer();
        static QString connectionLost();
    };

    // Keys of the client's user defaults.
    static inline const QString deviceIDKey = QStringLiteral("companionDeviceID");
    static inline const QString rememberedBoothKey = QStringLiteral("companionBooth");

    // How long an admin request waits for its answer; the heartbeat's ping interval, and how long a ping
    // may go unanswered before the link counts as lost.
    static constexpr std::chrono::milliseconds adminTimeout{10'000};
    static constexpr std::chrono::milliseconds heartbeatInterval{4'000};
    static constexpr std::chrono::milliseconds heartbeatLimit{12'000};
    // Pictures from the booth: the largest side kept (a 4K screen's), any larger is decoded down to it.
    static constexpr qint64 maxPictureSide = 4096;

    // How long each step of opening a connection may take: reaching the booth, the TLS handshake, the
    // booth's answer to the WebSocket upgrade, and its challenge and answer to the hello (until it asks
    // for the code or proves itself). An attempt that overruns one ends, and the back-off retry starts.
    struct Deadlines {
        std::chrono::milliseconds connect{10'000};
        std::chrono::milliseconds tls{10'000};
        std::chrono::milliseconds upgrade{10'000};
        std::chrono::milliseconds challenge{10'000};
    };

    // `deviceName` is sent in the hello ("Computer" when empty). `vault` none: the secret store's vault of
    // the role. The device identifier is read from `defaults`, or made and stored there once.
    LinkClient(Omberly::LinkRole role, QString deviceName, std::shared_ptr<Platform::UserDefaults> defaults,
               std::shared_ptr<LinkPairingVault> vault = {}, QObject* parent = nullptr);
    ~LinkClient() override;

    // --- Published ---------------------------------------------------------------------------------
    const Phase& phase() const { return m_phase; }
    // Names of booths found that accept this role: each once, sorted.
    const QStringList& booths() const { return m_booths; }
    const std::optional<BrowseProblem>& browseProblem() const { return m_browseProblem; }
    // The line under the code entry (a mismatch, a refusal); none when there is nothing to say.
    const std::optional<QString>& pairingMessage() const { return m_pairingMessage; }
    // The booth's certificate was not the one pinned; cleared by the next connect or forgetBooth().
    bool certificateMismatch() const { return m_certificateMismatch; }
    // Admin is unlocked on the current connection; cleared by the next connection.
    bool adminUnlocked() const { return m_adminUnlocked; }
    // The booth in use (connecting, connected or failed); none while browsing. "Pair again" is pairAgain().
    const std::optional<QString>& booth() const { return m_booth; }

    // The mirror of the booth's guest screen; intents of its screens are dropped (watching only).
    GuestModel& model() { return *m_model; }
    Omberly::LinkRole role() const { return m_role; }
    LinkPairingVault& vault() { return *m_vault; }
    const QString& deviceID() const { return m_deviceID; }
    const QString& deviceName() const { return m_deviceName; }

    // --- Operations ----------------------------------------------------------------------------------
    // Starts browsing; once for the client's life (later calls do nothing).
    void start();
    // Connects to a booth by the name browsing found, or to a typed address (see parseAddress).
    void connectTo(const QString& name);
    // The code the operator typed: its six ASCII digits (blanks and hyphens between them allowed) start
    // the pairing rounds; anything else sends nothing. Progress shows in `phase` and `pairingMessage`.
    void submitCode(const QString& code);
    // Stops using the booth and browses again; its pairing stays stored.
    void forgetBooth();
    // "Pair again": deletes the booth's stored pairing, then connects to it afresh.
    void pairAgain();

    // A typed booth address: "host" or "host:port" (IPv6 in brackets with a port), default port
    // LinkService::defaultPort. None for anything else.
    static std::optional<LinkEndpoint> parseAddress(const QString& text);

    // One admin request to the booth. Never fails otherwise: every failure is `AdminResponse::Failed`.
    // An unlock's password is replaced by its proof before anything is sent.
    QCoro::Task<Omberly::AdminResponse> perform(Omberly::AdminRequest request) override;
    // Admin unlock with the booth's admin password (its proof travels, never the password).
    QCoro::Task<Omberly::AdminResponse> unlock(QString password);
    // Ends the current guest's session on the booth ("startOver").
    QCoro::Task<Omberly::AdminResponse> endSession();

    // --- EventAdminBackend ---------------------------------------------------------------------------
    // From the booth's own settings, as its last `settings` answer told; false until one came.
    bool emailConfigured() const override { return m_emailConfigured; }
    bool driveConfigured() const override { return false; }
    OnlineLinks onlineLinks(const QString&) const override { return {}; }
    std::optional<Omberly::ResolvedSettings> boothDefaults() const override { return std::nullopt; }
    std::optional<QUrl> slideshowURL(const QString&) const override { return std::nullopt; }

    // The wait before the n-th reconnection since the link was last live (n from 1): 1, 2, 4, 8, 8 … s.
    static std::chrono::milliseconds reconnectDelay(int attempt);

    // For tests: where a booth name leads, instead of the names browsing resolved and typed addresses.
    using Resolver = std::function<std::optional<LinkEndpoint>(const QString& name)>;
    void setResolver(Resolver resolver);
    // For tests: other deadlines, for the attempts started from now on.
    void setDeadlines(const Deadlines& deadlines) { m_deadlines = deadlines; }

    // The one seam for tests of the screens: publishes values as if the link had produced them (each
    // with its signal), and answers admin requests with `answer` instead of the network. It also lets a
    // test run a waiting retry without waiting for it.
    struct TestAccess;

signals:
    void phaseChanged();
    void boothsChanged();
    void browseProblemChanged();
    void pairingMessageChanged();
    void certificateMismatchChanged();
    void adminUnlockedChanged();
    void boothChanged();
    void emailConfiguredChanged();

private:
    struct Attempt;
    struct Mailbox;
    struct PreviewGate;

    void setPhase(Phase phase);
    void setBooths(QStringList booths);
    void setBrowseProblem(std::optional<BrowseProblem> problem);
    void setPairingMessage(std::optional<QString> message);
    void setCertificateMismatch(bool mismatch);
    void setAdminUnlocked(bool unlocked);
    void setBoothName(std::optional<QString> booth);
    void setEmailConfigured(bool configured);

    QCoro::Task<> open(QString name, quint64 generation);
    QCoro::Task<> forgetPairingAndConnect(QString name);
    QCoro::Task<> learnEmailSetting();
    std::optional<LinkEndpoint> resolve(const QString& name) const;
    void found(const QStringList& names);
    void ready(quint64 attempt);
    void lost(quint64 attempt, bool tlsFailure);
    void pinRejected(quint64 attempt);
    void refusedTooLarge(quint64 attempt);
    void scheduleReconnect();
    void cancelReconnect();
    void reconnectDue();
    void dropConnection();
    void heartbeatTick();
    void handshakeOverdue();
    void trustBooth();
    void handle(quint64 attempt, const Omberly::LinkMessage& message);
    void receiveFrame(quint64 attempt, const QByteArray& bytes);
    void apply(quint64 attempt, Omberly::LinkFrame::Kind kind, quint32 key, std::optional<QImage> image);
    void applyAnimation(quint64 attempt, quint32 key, QList<QImage> frames, double delay);
    void send(const Omberly::LinkMessage& message);
    void sendHello();
    void commit(qint64 round);
    void reveal(qint64 round, const QString& digit);
    void resetPairing();
    void failPendingAdmin(const QString& text);
    void resolveAdmin(qint64 id, const Omberly::AdminResponse& response);
    void learnSettings(const Omberly::AdminResponse& response);
    std::optional<QString> observedFingerprint() const;
    bool isCurrent(quint64 attempt) const;

    const Omberly::LinkRole m_role;
    const QString m_deviceName;
    std::shared_ptr<Platform::UserDefaults> m_defaults;
    std::shared_ptr<LinkPairingVault> m_vault;
    QString m_deviceID;
    std::unique_ptr<GuestModel> m_model;

    Phase m_phase;
    QStringList m_booths;
    std::optional<BrowseProblem> m_browseProblem;
    std::optional<QString> m_pairingMessage;
    bool m_certificateMismatch = false;
    bool m_adminUnlocked = false;
    std::optional<QString> m_booth;
    bool m_emailConfigured = false;

    LinkBrowser* m_browser = nullptr;
    Resolver m_resolver;

    std::shared_ptr<Mailbox> m_mailbox;              // how the queues reach this object
    std::shared_ptr<Platform::SerialQueue> m_queue;  // "link.client": the connection's socket
    std::shared_ptr<Platform::SerialQueue> m_decode; // "link.decode": pictures from the booth
    std::shared_ptr<PreviewGate> m_previewGate;      // one live-preview decode at a time
    std::shared_ptr<Attempt> m_attempt;              // the current connection, if any
    quint64 m_attempts = 0;                          // attempts made, the id of the newest
    quint64 m_generation = 0; // of connect and forget calls: a connect still reading the vault gives up

    // The handshake of the current connection.
    std::optional<QString> m_serverNonce;
    QString m_clientNonce;
    bool m_boothVerified = false;

    // Pairing rounds.
    QStringList m_typedCode;
    std::optional<qint64> m_pairRound;
    std::optional<QString> m_pairSecret;
    std::optional<QString> m_pairFingerprint;
    qint64 m_roundsDone = 0;

    int m_reconnects = 0;
    QTimer m_reconnectTimer;
    QTimer m_heartbeat;
    // Since the oldest ping the booth has not answered yet; invalid while none waits. Silence counts from
    // a ping sent, not from the last answer: while the GUI thread was held up no ping went out, and the
    // booth cannot answer what it was never asked.
    QElapsedTimer m_unanswered;
    Deadlines m_deadlines;
    QTimer m_handshakeDeadline; // from the open link until the booth asks for the code or proves itself

    struct Waiting;
    qint64 m_nextAdminID = 1;
    QHash<qint64, std::shared_ptr<Waiting>> m_pendingAdmin;
    std::function<Omberly::AdminResponse(const Omberly::AdminRequest&)> m_standIn;
};

struct LinkClient::TestAccess {
    struct Published {
        Phase phase;
        QStringList booths;
        std::optional<BrowseProblem> browseProblem;
        std::optional<QString> pairingMessage;
        bool certificateMismatch = false;
        bool adminUnlocked = false;
    };
    // Publishes every value of `published` (the booth follows the phase's); signals only what changed.
    static void publish(LinkClient& client, const Published& published);
    // Admin requests are answered by `answer` at once from now on, without any connection.
    static void answerAdmin(LinkClient& client,
                            std::function<Omberly::AdminResponse(const Omberly::AdminRequest&)> answer);
    // Whether a back-off retry waits for its time.
    static bool retryPending(const LinkClient& client);
    // Runs the waiting retry now, as its time coming would; nothing when none waits.
    static void retryNow(LinkClient& client);
};

} // namespace Snapwell
