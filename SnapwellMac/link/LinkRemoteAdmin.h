#pragma once

#include "Omberly/AdminRequest.h"
#include "Omberly/AdminResponse.h"
#include "Omberly/BoothIntent.h"
#include "Omberly/BoothScreen.h"
#include "link/LinkServerOptions.h"
#include "storage/PasswordLockout.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

namespace Snapwell {

class AppState;
class EventAdmin;
class LinkConnection;
class LinkPeers;
class RemoteSettings;

// Remote administration over the link: the unlock with the admin password and its lockout, the
// event and settings requests of an unlocked peer, and the guest actions a console may send. GUI
// thread only; the heavy requests and settings saves answer later.
class LinkRemoteAdmin : public QObject {
    Q_OBJECT
public:
    // Five wrong admin proofs in a row, from any mix of consoles, lock remote unlocking for a minute,
    // doubling with each further lockout up to an hour; a successful unlock clears the count.
    static constexpr PasswordLockout::Policy unlockLockout{5, 60, 3600};

    // The screens on which a console may send this guest action; none when it never may.
    static std::optional<QSet<Omberly::BoothScreen>> remoteScreens(const Omberly::BoothIntent& intent);

    // `state` is held weakly; `options` and `peers` must outlive this.
    LinkRemoteAdmin(const LinkServerOptions& options, AppState* state, const LinkPeers& peers,
                    QString setPasswordFirst, QObject* parent = nullptr);
    ~LinkRemoteAdmin() override;

    void setSettingsHost(std::unique_ptr<RemoteSettings> host);
    RemoteSettings* settingsHost() const { return m_settingsHost.get(); }

    // A request from a connection that proved itself; the answer goes back on it.
    void received(const std::shared_ptr<LinkConnection>& connection, qint64 id,
                  const Omberly::AdminRequest& request);

private:
    Omberly::AdminResponse admin(const Omberly::AdminRequest& request,
                                 const std::shared_ptr<LinkConnection>& connection);
    Omberly::AdminResponse unlock(const QString& proof, const std::shared_ptr<LinkConnection>& connection);
    Omberly::AdminResponse remoteIntent(const Omberly::BoothIntent& intent,
                                        const std::shared_ptr<LinkConnection>& connection);
    bool unlockStillHolds(const std::shared_ptr<LinkConnection>& connection);
    void adminPasswordChanged();
    EventAdmin* eventAdmin();
    static QCoro::Task<> answerInBackground(QPointer<LinkRemoteAdmin> self,
                                            std::weak_ptr<LinkConnection> connection, qint64 id,
                                            Omberly::AdminRequest request);
    // Stores a console's settings change (the key on the secret store's thread), then answers with the
    // settings as they are then.
    static QCoro::Task<> saveSettingsInBackground(QPointer<LinkRemoteAdmin> self,
                                                  std::weak_ptr<LinkConnection> connection, qint64 id,
                                                  Omberly::BoothSettingsChange change);

    const LinkServerOptions& m_options;
    QPointer<AppState> m_state;
    const LinkPeers& m_peers;
    QString m_setPasswordFirst;
    std::unique_ptr<RemoteSettings> m_settingsHost;
    PasswordLockout m_unlockLockout{unlockLockout};
    bool m_eventAdminBuilt = false;
    std::unique_ptr<EventAdmin> m_eventAdmin;
};

} // namespace Snapwell
