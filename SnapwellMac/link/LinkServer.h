#pragma once

#include "Omberly/AdminRequest.h"
#include "Omberly/AdminResponse.h"
#include "Omberly/BoothIntent.h"
#include "Omberly/BoothScreen.h"
#include "Omberly/LinkFrame.h"
#include "Omberly/LinkMessage.h"
#include "Omberly/LinkService.h"
#include "link/LinkConnection.h"
#include "link/LinkIdentity.h"
#include "link/PairingStore.h"
#include "link/PreviewTuner.h"
#include "storage/PasswordLockout.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

class QTimer;

namespace Platform {
class SerialQueue;
}

namespace Snapwell {

class AppState;
class EventAdmin;
class LinkAdvertiser;
class LinkListener;
class LinkSocket;
class RemoteSettings;

// The booth's end of the device link: the encrypted listener with its Bonjour advertisement, the open
// peer connections, the hello with its proofs and the six pairing rounds, which peer is the guest
// screen and which are consoles, remote administration, and the push of state, pictures and the live
// preview. One per booth process, kept for the life of the booth.
//
// Threads: everything here runs on the GUI thread. The listener and the connections run on the serial
// queue "link.net"; picture scaling, encoding and binary sends on "link.encode".
//
// The accessors the booth window reads are virtual so that the window's tests can stand in a server of
// their own; the program itself uses this class as it is.
class LinkServer : public QObject {
    Q_OBJECT
public:
    // The iPad that is the guest screen now.
    struct Display {
        QString name;
        QDateTime connectedAt;
        QString deviceID{};
        friend bool operator==(const Display&, const Display&) = default;
    };

    // A connected remote console.
    struct Console {
        QUuid id; // its connection's
        QString deviceID;
        QString name;
        QDateTime connectedAt;
        friend bool operator==(const Console&, const Console&) = default;
    };

    // The refusals that differ between kinds of booth.
    struct Wording {
        std::function<QString(const QString& boothName)> notPaired;
        QString tooManyCodes;
        QString setPasswordFirst;
        QString busy;
        // The Mac booth's texts.
        static Wording mac();
    };

    // Remote consoles at one time, counted by device.
    static constexpr int consoleLimit = 4;
    // Connections that have not proved themselves; the oldest goes when another arrives.
    static constexpr int unprovenLimit = 4;
    // Five wrong admin proofs in a row, from any mix of consoles, lock remote unlocking for a minute,
    // doubling with each further lockout up to an hour; a successful unlock clears the count.
    static constexpr PasswordLockout::Policy unlockLockout{5, 60, 3600};

    // The screens on which the live preview flows.
    static const QSet<Omberly::BoothScreen>& previewScreens();
    // The screens on which a console may send this guest action; none when it never may.
    static std::optional<QSet<Omberly::BoothScreen>> remoteScreens(const Omberly::BoothIntent& intent);
    // The computer's name, or "Lumabo booth" when it has none.
    static QString localBoothName();

    // Neither listens nor touches the network until start(). `state` is held weakly; `pairing` must
    // outlive the server.
    LinkServer(AppState* state, PairingStore& pairing, std::optional<LinkIdentity> identity,
               QSet<Omberly::LinkRole> roles, Wording wording, QObject* parent = nullptr);
    ~LinkServer() override;

    // The bound port once the listener is ready; none when the identity or the listener cannot be set
    // up, or stop() comes first. While listening, the current port at once. A start made while another
    // is still setting up waits for that one's outcome instead of opening a second listener.
    QCoro::Task<std::optional<quint16>> start(std::optional<quint16> port, bool advertise);
    // Stops listening, drops every peer, cancels a pending restart or retry and completes the starts
    // still waiting with none.
    void stop();

    virtual std::optional<Display> display() const { return m_display; }
    // The guest screen's preview rate while there is a guest screen.
    virtual std::optional<double> previewFPSShown() const;
    // The guest screen's connection; not owned.
    virtual LinkConnection* active() const { return m_active.get(); }
    virtual PairingStore& pairing() const { return *m_pairing; }

    const QList<Console>& consoles() const { return m_consoles; }
    std::optional<quint16> port() const { return m_port; }
    bool isListening() const { return m_isListening; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QString>& fingerprint() const { return m_fingerprint; }
    const QString& boothName() const { return m_boothName; }

    // Serves the settings requests of consoles; the composition root sets it right after construction.
    void setSettingsHost(std::unique_ptr<RemoteSettings> host);
    RemoteSettings* settingsHost() const { return m_settingsHost.get(); }

    // Takes a peer's connection as the listener would (its callbacks are set here, then it is
    // started). For transports of their own, such as the tests' loopback.
    void accept(std::shared_ptr<LinkConnection> connection);

    // --- Settings (set before start) ----------------------------------------------------------------
    QHostAddress listenAddress = QHostAddress(QHostAddress::Any);
    std::chrono::milliseconds helloDeadline{10'000};
    std::chrono::milliseconds displayLostGrace{30'000};
    std::chrono::milliseconds graceRecheck{200};
    double consolePreviewFPS = 10;
    int consolePreviewMaxPixel = 800;
    // Where the identity comes from when none was given; may block, runs off the GUI thread.
    std::function<LinkIdentity()> identityLoader;
    // The wall clock of pairing and admin lockouts, and the monotonic one of preview pacing.
    std::function<QDateTime()> now;
    std::function<std::chrono::steady_clock::time_point()> monotonicNow;

    // Defined by the tests only: reports listener events and reads inner state.
    struct TestAccess;

signals:
    void displayChanged();
    void consolesChanged();
    void portChanged();
    void isListeningChanged();
    void lastErrorChanged();
    void fingerprintChanged();
    void previewFPSShownChanged();
    void activeChanged();

protected:
    // A booth without the device link: no engine, pairing kept in memory, never started.
    explicit LinkServer(QObject* parent = nullptr);

private:
    // --- Listening and connections -------------------------------------------------------------------
    struct ListenerReady {
        quint16 port;
    };
    struct ListenerFailed {
        QString description;
        bool addressInUse = false;
    };
    using ListenerEvent = std::variant<ListenerReady, ListenerFailed>;
    struct ReadyWait {
        std::optional<quint16> result;
        std::coroutine_handle<> handle;
        bool done = false; // answered before its start got to wait
    };
    struct ReadyAwaiter;
    // The listeners by serial; touched on the network queue only.
    struct NetSide {
        std::map<quint64, LinkListener*> listeners;
    };
    using IdentityOutcome = std::variant<LinkIdentity, QString>;

    void init();
    ReadyAwaiter waitForReady();
    QCoro::Task<> loadIdentityThenListen(QPointer<LinkServer> self, quint64 generation,
                                         std::optional<quint16> port, bool advertise);
    void listen(std::optional<quint16> port, bool advertise);
    void openListener(std::optional<quint16> port);
    void closeListener();
    void listenerChanged(quint64 listener, const ListenerEvent& event);
    void resumeReady(std::optional<quint16> port);
    void restartAfterFailure();
    void acceptSocket(LinkSocket* socket, quint64 listener);
    void closed(const std::shared_ptr<LinkConnection>& connection);
    void drained(const std::shared_ptr<LinkConnection>& connection);
    void pairedDevicesChanged();
    void adminPasswordChanged();
    void advertise(quint16 port);
    void setPort(std::optional<quint16> port);
    void setListening(bool listening);
    void setLastError(std::optional<QString> error);
    void setDisplay(std::optional<Display> display);
    void setActive(std::shared_ptr<LinkConnection> connection);
    QDateTime currentTime() const;
    std::chrono::steady_clock::time_point monotonic() const;
    EventAdmin* eventAdmin();

    // --- Hello and pairing ---------------------------------------------------------------------------
    void received(const Omberly::LinkMessage& message, const std::shared_ptr<LinkConnection>& connection);
    void hello(const std::shared_ptr<LinkConnection>& connection, const Omberly::LinkMessage::Hello& hello);
    void pairCommit(const std::shared_ptr<LinkConnection>& connection, qint64 round,
                    const QString& commitment);
    void pairOpen(const std::shared_ptr<LinkConnection>& connection, qint64 round, const QString& secret);
    void pairingFailed(const std::shared_ptr<LinkConnection>& connection);
    void deny(const std::shared_ptr<LinkConnection>& connection, const QString& reason);
    QString consoleLimitText() const;

    // --- Remote administration -----------------------------------------------------------------------
    void receivedAdmin(const std::shared_ptr<LinkConnection>& connection, qint64 id,
                       const Omberly::AdminRequest& request);
    Omberly::AdminResponse admin(const Omberly::AdminRequest& request,
                                 const std::shared_ptr<LinkConnection>& connection);
    Omberly::AdminResponse unlock(const QString& proof, const std::shared_ptr<LinkConnection>& connection);
    Omberly::AdminResponse remoteIntent(const Omberly::BoothIntent& intent,
                                        const std::shared_ptr<LinkConnection>& connection);
    bool unlockStillHolds(const std::shared_ptr<LinkConnection>& connection);
    static QCoro::Task<> answerInBackground(QPointer<LinkServer> self,
                                            std::weak_ptr<LinkConnection> connection, qint64 id,
                                            Omberly::AdminRequest request);
    // Stores a console's settings change (the key on the secret store's thread), then answers with the
    // settings as they are then.
    static QCoro::Task<> saveSettingsInBackground(QPointer<LinkServer> self,
                                                  std::weak_ptr<LinkConnection> connection, qint64 id,
                                                  Omberly::BoothSettingsChange change);

    // --- Peers ---------------------------------------------------------------------------------------
    bool hasRoomForConsole(const QString& deviceID) const;
    void activate(const std::shared_ptr<LinkConnection>& connection, const QString& deviceID,
                  const QString& name);
    void activateConsole(const std::shared_ptr<LinkConnection>& connection, const QString& deviceID,
                         const QString& name);
    void startGracePeriod();
    void graceElapsed();

    // --- Streaming -----------------------------------------------------------------------------------
    void scheduleFlush();
    void flush();
    void flush(const std::shared_ptr<LinkConnection>& connection);
    void sendAssetsIfNeeded(const std::shared_ptr<LinkConnection>& connection, AppState& state,
                            const Omberly::BoothState& snapshot);
    void sendAnimation(const std::shared_ptr<LinkConnection>& connection, const QString& file, quint32 key);
    void sendImage(const QImage& image, Omberly::LinkFrame::Kind kind, quint32 key, int maxPixel, bool png,
                   const std::shared_ptr<LinkConnection>& connection);
    void cameraPreviewChanged();
    void offerPreview(const QImage& image);
    void offerConsolePreview(const QImage& image, const std::shared_ptr<LinkConnection>& connection);
    void sendPreview(const QImage& image, int maxPixel, const std::shared_ptr<LinkConnection>& connection,
                     std::function<void(std::optional<double> sendTime)> done);
    void previewSent(std::optional<double> sendTime);
    void resetGuestScreenPacing();

    // --- Fields ----------------------------------------------------------------------------------------
    std::optional<Display> m_display;
    QList<Console> m_consoles;
    std::optional<quint16> m_port;
    bool m_isListening = false;
    std::optional<QString> m_lastError;
    std::optional<QString> m_fingerprint;
    std::optional<LinkIdentity> m_identity;
    PairingStore* m_pairing = nullptr;
    QSet<Omberly::LinkRole> m_roles;
    Wording m_wording;
    QString m_boothName;
    std::unique_ptr<RemoteSettings> m_settingsHost;
    PasswordLockout m_unlockLockout{unlockLockout};
    QTimer* m_graceTimer = nullptr;
    double m_previewFPSShown = 15;
    double m_previewFPS = 15;
    int m_previewMaxPixel = 1280;
    PreviewTuner m_tuner;
    QPointer<AppState> m_state;
    bool m_eventAdminBuilt = false;
    std::unique_ptr<EventAdmin> m_eventAdmin;
    quint64 m_listener = 0; // the current listener's serial, 0 for none
    quint64 m_listenerSerial = 0;
    bool m_startedOnFixedPort = false;
    bool m_startedAdvertising = true;
    std::optional<quint16> m_requestedPort;
    QTimer* m_restartTimer = nullptr;
    int m_restartAttempts = 0;
    // A start is loading the identity or waiting for its listener; later starts join it.
    bool m_starting = false;
    // Moves on with every stop(), so that work begun before it does not act after it.
    quint64 m_stopGeneration = 0;
    std::optional<QFuture<IdentityOutcome>> m_identityLoad;
    // Every open peer connection, in the order they were accepted.
    QList<std::shared_ptr<LinkConnection>> m_connections;
    std::shared_ptr<LinkConnection> m_active;
    std::shared_ptr<Platform::SerialQueue> m_netQueue;
    std::shared_ptr<Platform::SerialQueue> m_encodeQueue;
    std::shared_ptr<NetSide> m_net;
    QList<std::shared_ptr<ReadyWait>> m_readyContinuations;
    LinkAdvertiser* m_advertiser = nullptr;
    bool m_flushScheduled = false;
    bool m_previewInFlight = false;
    std::optional<std::chrono::steady_clock::time_point>
        m_nextPreviewAt; // the guest screen's next frame is due

    quint32 m_previewSeq = 0;
};

// A booth without the device link: it never listens, so no device is ever paired or connected, and the
// booth shows its guest screens itself.
class NoDeviceLinkServer : public LinkServer {
    Q_OBJECT
public:
    explicit NoDeviceLinkServer(QObject* parent = nullptr) : LinkServer(parent) {}
};

} // namespace Snapwell
