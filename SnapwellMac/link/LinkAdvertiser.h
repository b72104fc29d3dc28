#pragma once

#include "link/AvahiQtPoll.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <utility>

struct AvahiClient;
struct AvahiEntryGroup;

namespace Snapwell {

// The booth's Bonjour advertisement of the link ("_snapwell._tcp" with its TXT record) through the Avahi
// daemon. Without a daemon, discovery is unavailable and clients reach the booth by its address; the
// advertiser waits for a daemon that comes later and follows one that restarts. A name taken on the
// network is replaced by Avahi's next alternative. Without even a system bus, it tries again every few
// seconds. Lives on the thread that makes it (it needs that
// thread's event loop).
class LinkAdvertiser : public QObject {
    Q_OBJECT
public:
    enum class Status {
        stopped,
        unavailable, // no daemon (or no system bus): discovery unavailable
        registering,
        advertising,
        failed, // the daemon refused the service
    };

    explicit LinkAdvertiser(QObject* parent = nullptr);
    ~LinkAdvertiser() override;

    void advertise(const QString& name, const QString& type, quint16 port,
                   const QList<std::pair<QString, QString>>& txt);
    void stop();

    Status status() const { return m_status; }
    // The name in use, which differs from the one asked for after a collision.
    QString advertisedName() const { return m_name; }

signals:
    void statusChanged();

private:
    friend struct AvahiCallbacks;

    void connectToDaemon();
    void dropClient();
    void publish(AvahiClient* client);
    void setStatus(Status status, const QString& why = {});

    AvahiQtPoll m_poll;
    QTimer* m_retry;
    AvahiClient* m_client = nullptr;
    AvahiEntryGroup* m_group = nullptr;
    bool m_active = false;
    QString m_name;
    QString m_type;
    quint16 m_port = 0;
    QList<std::pair<QString, QString>> m_txt;
    Status m_status = Status::stopped;
};

} // namespace Snapwell
