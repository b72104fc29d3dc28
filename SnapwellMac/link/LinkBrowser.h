#pragma once

#include "Omberly/LinkService.h"
#include "link/AvahiQtPoll.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

class QTimer;

namespace Snapwell {

// A booth's address on the network.
struct LinkEndpoint {
    QString host;
    quint16 port = 0;
    friend bool operator==(const LinkEndpoint&, const LinkEndpoint&) = default;
};

// One instance of the link's service as the network announced it: a booth is seen once per interface
// and protocol it answers on. Its TXT "roles" and its address come with the resolution.
struct FoundService {
    QString name;
    int interfaceIndex = -1;
    int protocol = -1;
    bool resolved = false;
    std::optional<QString> roles; // the TXT entry "roles"; none without one
    std::optional<LinkEndpoint> endpoint;
    friend bool operator==(const FoundService&, const FoundService&) = default;
};

// Lists the booths on the local network through the Avahi daemon: browses the link's service type and
// resolves each instance for its TXT record and address. Without a daemon it reports itself unavailable
// and follows a daemon that comes later or restarts. Lives on the thread that makes it (its event loop).
class LinkBrowser : public QObject {
    Q_OBJECT
public:
    enum class Status {
        stopped,
        unavailable, // no daemon, no system bus, or the daemon refused to browse
        browsing,
    };

    explicit LinkBrowser(QString type = Omberly::LinkService::bonjourType, QObject* parent = nullptr);
    ~LinkBrowser() override;

    // Begins browsing; once.
    void start();

    Status status() const { return m_status; }
    const QList<FoundService>& services() const { return m_services; }

    // The names of the booths a client in `role` may use: resolved services whose "roles" lists the role,
    // each name once, sorted (plain, case-sensitive order).
    static QStringList acceptedNames(const QList<FoundService>& services, Omberly::LinkRole role);
    // Where `name` is reached: among its resolved instances, the address a companion reaches most surely
    // (IPv4, then a routable IPv6 address, a link-local one last); the first found of equal ones.
    static std::optional<LinkEndpoint> endpointOf(const QList<FoundService>& services, const QString& name);
    // The value of `key` in a TXT record's "key=value" entries; none without that key.
    static std::optional<QString> txtValue(const QList<QByteArray>& entries, const QString& key);

signals:
    void servicesChanged();
    void statusChanged();

private:
    friend struct AvahiBrowserCallbacks;

    void connectToDaemon();
    void dropClient();
    // Ends browsing on the client (the services it found go with it), keeping the client.
    void dropBrowsing();
    // From inside Avahi's callbacks: the services found go at once, the objects that found them are freed
    // on the next turn of the event loop.
    void retireBrowsing();
    void freeRetired();
    void clearServices();
    void startBrowsing(AvahiClient* client);
    void setStatus(Status status, const QString& why = {});
    void add(FoundService service);
    void remove(const QString& name, int interfaceIndex, int protocol);

    const QString m_type;
    AvahiQtPoll m_poll;
    QTimer* m_retry;
    AvahiClient* m_client = nullptr;
    AvahiServiceBrowser* m_browser = nullptr;
    QList<AvahiServiceResolver*> m_resolvers;
    // Browsing objects of a daemon that went, waiting to be freed outside Avahi's callbacks.
    QList<AvahiServiceBrowser*> m_retiredBrowsers;
    QList<AvahiServiceResolver*> m_retiredResolvers;
    QList<FoundService> m_services;
    Status m_status = Status::stopped;
    bool m_active = false;
};

} // namespace Snapwell
