#pragma once

#include "Omberly/LinkService.h"
#include "link/LinkIdentity.h"
#include "link/LinkServerOptions.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QString>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QTimer;

namespace Platform {
class SerialQueue;
}

namespace Snapwell {

class LinkAdvertiser;
class LinkConnection;
class LinkListener;
class LinkSocket;

// The link's listener: loads the booth's identity, opens the encrypted listener, advertises it, restarts
// it with a growing delay when it fails, and hands on the connections it accepts. Runs on the GUI thread;
// the listener itself lives on accepting threads of its own, and the connections on the network threads.
class LinkListening : public QObject {
    Q_OBJECT
public:
    // The computer's name, or "Lumabo booth" when it has none.
    static QString localBoothName();

    // Network threads a booth runs its connections on: a share of the processors, so that on a busy
    // machine one thread's turn on a processor does not cap how many TLS handshakes the booth makes.
    static int networkThreadCount();

    // `options` must outlive this. Each connection is made and runs on one of `netQueues` (at least one).
    LinkListening(const LinkServerOptions& options, std::optional<LinkIdentity> identity,
                  QSet<Omberly::LinkRole> roles, QString boothName,
                  std::vector<std::shared_ptr<Platform::SerialQueue>> netQueues, QObject* parent = nullptr);
    ~LinkListening() override;

    // The bound port once the listener is ready; none when the identity or the listener cannot be set
    // up, or stop() comes first. While listening, the current port at once. A start made while another
    // is still setting up waits for that one's outcome instead of opening a second listener.
    QCoro::Task<std::optional<quint16>> start(std::optional<quint16> port, bool advertise);
    // Stops listening, cancels a pending restart or retry and completes the starts still waiting with
    // none.
    void stop();

    std::optional<quint16> port() const { return m_port; }
    bool isListening() const { return m_isListening; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QString>& fingerprint() const { return m_fingerprint; }

    // Defined by the tests only: reports listener events and reads inner state.
    struct TestAccess;

signals:
    // A peer's connection from the current listener, not yet started.
    void accepted(std::shared_ptr<LinkConnection> connection);
    void portChanged();
    void isListeningChanged();
    void lastErrorChanged();
    void fingerprintChanged();

private:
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
    struct DescriptorHandoff;
    struct NetThreads;
    // The listeners by serial, touched on the first accepting queue only; and each accepting queue's own
    // acceptors by their listener's serial, each touched on its own queue only.
    struct NetSide {
        std::map<quint64, LinkListener*> listeners;
        std::vector<std::map<quint64, QObject*>> acceptors;
    };
    using IdentityOutcome = std::variant<LinkIdentity, QString>;

    ReadyAwaiter waitForReady();
    QCoro::Task<> loadIdentityThenListen(QPointer<LinkListening> self, quint64 generation,
                                         std::optional<quint16> port, bool advertise);
    void listen(std::optional<quint16> port, bool advertise);
    void openListener(std::optional<quint16> port);
    static void handOn(const std::shared_ptr<NetThreads>& threads, const QPointer<LinkListening>& self,
                       quint64 serial, const QSslConfiguration& tls, int descriptor,
                       std::shared_ptr<void> counted, std::shared_ptr<std::atomic<int>> held);
    void closeListener();
    static void closeListenerNow(const std::shared_ptr<NetSide>& net, quint64 serial,
                                 const std::vector<std::weak_ptr<Platform::SerialQueue>>& accepting);
    void listenerChanged(quint64 listener, const ListenerEvent& event);
    void resumeReady(std::optional<quint16> port);
    void restartAfterFailure();
    void acceptSocket(LinkSocket* socket, std::shared_ptr<Platform::SerialQueue> queue, quint64 listener);
    void advertise(quint16 port);
    void setPort(std::optional<quint16> port);
    void setListening(bool listening);
    void setLastError(std::optional<QString> error);

    const LinkServerOptions& m_options;
    std::optional<LinkIdentity> m_identity;
    QSet<Omberly::LinkRole> m_roles;
    QString m_boothName;
    std::optional<quint16> m_port;
    bool m_isListening = false;
    std::optional<QString> m_lastError;
    std::optional<QString> m_fingerprint;
    quint64 m_listener = 0; // the current listener's serial, 0 for none
    quint64 m_listenerSerial = 0;
    bool m_startedOnFixedPort = false;
    bool m_startedAdvertising = true;
    std::optional<quint16> m_requestedPort;
    int m_restartAttempts = 0;
    // A start is loading the identity or waiting for its listener; later starts join it.
    bool m_starting = false;
    // Moves on with every stop(), so that work begun before it does not act after it.
    quint64 m_stopGeneration = 0;
    std::optional<QFuture<IdentityOutcome>> m_identityLoad;
    std::vector<std::shared_ptr<Platform::SerialQueue>> m_netQueues;
    // The same threads as the accepting side sees them, held weakly.
    std::shared_ptr<NetThreads> m_netThreads;
    // The listeners and their waiting rooms live on the first, and every one of them accepts, so that
    // accepting never waits for the network threads, nor for one accepting thread kept off the processor.
    std::vector<std::shared_ptr<Platform::SerialQueue>> m_acceptQueues;
    // Where the connections the listeners let go are closed, so that accepting never waits for that.
    std::shared_ptr<Platform::SerialQueue> m_closeQueue;
    std::shared_ptr<NetSide> m_net;
    QTimer* m_restartTimer;
    QList<std::shared_ptr<ReadyWait>> m_readyContinuations;
    LinkAdvertiser* m_advertiser = nullptr;
};

} // namespace Snapwell
