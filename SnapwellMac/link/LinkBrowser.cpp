/*
 * Finds services of one type through the Avahi daemon and keeps a list of those that resolved.
 * start() opens a client; once it runs, a service browser reports names, each name gets a
 * resolver, and each answer becomes a FoundService in m_services. When the daemon goes, the
 * browser and resolvers are set aside, the list is emptied and a new client waits for the daemon.
 * Objects are set aside rather than freed inside the client's callback, and callbacks from them
 * are ignored. The static functions at the end pick names, endpoints and TXT values out of plain
 * lists.
 */
#include "link/LinkBrowser.h"

#include <QDebug>
#include <QHostAddress>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <algorithm>

namespace Snapwell {

namespace {

// How often to look again for a system bus that was not there.
constexpr int kBrowseRetryMilliseconds = 5000;
// A TXT value longer than this is no roles list of ours.
constexpr qsizetype kMaxTXTValue = 255;

// Copies each entry by its stored size, so zero bytes inside an entry survive and the result
// doesn't depend on Avahi's list. A null list gives an empty result.
QList<QByteArray> entriesOf(AvahiStringList* txt) {
    QList<QByteArray> entries;
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
        entries.append(QByteArray(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                                  static_cast<qsizetype>(avahi_string_list_get_size(item))));
    }
    return entries;
}

// How surely a companion reaches a booth at `host`, best first. An IPv4 address goes through any router
// between them; a link-local address needs the companion on the same link and, for IPv6, the booth's
// interface number, which means nothing on another machine.
int reachRank(const QString& host) {
    // The "%interface" suffix that resolved() may add is cut off before parsing. Text that is no
    // IP address has neither protocol and ends with rank 4, the worst.
    const QHostAddress address(host.section(u'%', 0, 0));
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        return address.isLinkLocal() ? 2 : 0;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        return address.isLinkLocal() ? 3 : 1;
    }
    return 4;
}

} // namespace

// Static functions for Avahi's C interface; `self` is the LinkBrowser. Each casts it back and
// works on its private state.
struct AvahiBrowserCallbacks {
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* self);
    static void browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags flags, void* self);
    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags flags, void* self);
};

LinkBrowser::LinkBrowser(QString type, QObject* parent)
    : QObject(parent), m_type(std::move(type)), m_retry(new QTimer(this)) {
    m_retry->setSingleShot(true);
    m_retry->setInterval(kBrowseRetryMilliseconds);
    connect(m_retry, &QTimer::timeout, this, [this] {
        // The timer is started only when no client could be made, so a client that exists by now
        // needs no second one.
        if (m_active && m_client == nullptr) {
            connectToDaemon();
        }
    });
}

LinkBrowser::~LinkBrowser() {
    m_active = false;
    blockSignals(true); // nobody hears of services going with the browser
    // Runs in the body because Avahi frees its watches and timeouts through m_poll, a member that
    // is destroyed after it.
    dropClient();
}

void LinkBrowser::start() {
    // Sets the flag and tests its old value in one step, so a second start() does nothing. The
    // flag must be set before connecting: the client may report running at once, and
    // startBrowsing() returns early when inactive.
    if (std::exchange(m_active, true)) {
        return;
    }
    connectToDaemon();
}

// Frees everything at once, including what retireBrowsing() set aside. Inside the client's
// callback retireBrowsing() is used instead.
void LinkBrowser::dropBrowsing() {
    freeRetired();
    for (AvahiServiceResolver* resolver : std::as_const(m_resolvers)) {
        avahi_service_resolver_free(resolver);
    }
    m_resolvers.clear();
    if (m_browser != nullptr) {
        avahi_service_browser_free(m_browser);
        m_browser = nullptr;
    }
    clearServices();
}

// Takes the browser and resolvers out of use without freeing them, for use while Avahi is still
// running a callback. With m_browser null and m_resolvers empty, browsed() and resolved() ignore
// anything the old ones still report, and startBrowsing() can make a new browser.
void LinkBrowser::retireBrowsing() {
    m_retiredResolvers.append(m_resolvers);
    m_resolvers.clear();
    if (m_browser != nullptr) {
        m_retiredBrowsers.append(std::exchange(m_browser, nullptr));
    }
    clearServices();
    // A zero timer runs after control has returned to the event loop, so outside the callback. If
    // dropClient() gets there first, the lists are already empty and this finds nothing to free.
    QTimer::singleShot(0, this, [this] { freeRetired(); });
}

// Each list is emptied before its objects are freed, so no pointer is freed twice however often
// this is called.
void LinkBrowser::freeRetired() {
    for (AvahiServiceResolver* resolver : std::exchange(m_retiredResolvers, {})) {
        avahi_service_resolver_free(resolver);
    }
    for (AvahiServiceBrowser* browser : std::exchange(m_retiredBrowsers, {})) {
        avahi_service_browser_free(browser);
    }
}

void LinkBrowser::clearServices() {
    // An empty list stays silent, so repeated calls don't send listeners needless signals.
    if (!m_services.isEmpty()) {
        m_services.clear();
        emit servicesChanged();
    }
}

void LinkBrowser::dropClient() {
    // Must come before the client is freed: avahi_client_free also frees the browsers and
    // resolvers the client still has, and the pointers kept here would then be freed again.
    dropBrowsing();
    if (m_client != nullptr) {
        avahi_client_free(m_client);
        m_client = nullptr;
    }
}

void LinkBrowser::connectToDaemon() {
    int error = 0;
    // NO_FAIL: a daemon that is not there yet is waited for rather than an error.
    AvahiClient* client = avahi_client_new(m_poll.poll(), AVAHI_CLIENT_NO_FAIL,
                                           &AvahiBrowserCallbacks::clientChanged, this, &error);
    if (client == nullptr) {
        setStatus(Status::unavailable, QString::fromUtf8(avahi_strerror(error)));
        // m_client is still null here, which is what the timer checks before it tries again.
        m_retry->start();
        return;
    }
    // Avahi can call clientChanged before this line, with m_client still null; startBrowsing()
    // therefore uses the client it is handed.
    m_client = client;
}

void AvahiBrowserCallbacks::clientChanged(AvahiClient* client, AvahiClientState state, void* self) {
    auto* browser = static_cast<LinkBrowser*>(self);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        // Also reached when a daemon comes back; the old browser was retired while connecting, so
        // a new one is made.
        browser->startBrowsing(client);
        break;
    case AVAHI_CLIENT_CONNECTING:
        // Waiting for a daemon (again): nothing found before is known to be there any more, so it is no
        // longer listed by the time anyone hears that discovery is unavailable.
        browser->retireBrowsing();
        browser->setStatus(LinkBrowser::Status::unavailable,
                           QStringLiteral("the Avahi daemon is not running"));
        break;
    case AVAHI_CLIENT_FAILURE: {
        const int error = avahi_client_errno(client);
        // Clears the list before the status changes, as above, and leaves the freeing to the event
        // loop because this is Avahi's own callback.
        browser->retireBrowsing();
        browser->setStatus(LinkBrowser::Status::unavailable, QString::fromUtf8(avahi_strerror(error)));
        if (error == AVAHI_ERR_DISCONNECTED && browser->m_active) {
            // The daemon went away: start over outside Avahi's callback.
            QTimer::singleShot(0, browser, [browser] {
                if (!browser->m_active) {
                    return;
                }
                browser->dropClient();
                browser->connectToDaemon();
            });
        }
        break;
    }
    // The other states concern the daemon's own host name and leave the services found so far
    // alone.
    default:
        break;
    }
}

void LinkBrowser::startBrowsing(AvahiClient* client) {
    // Running may be reported more than once for a client; a second browser would report each
    // service twice.
    if (!m_active || m_browser != nullptr) {
        return;
    }
    // All interfaces and both IP versions are browsed, so one booth can turn up several times: on
    // two interfaces with IPv4 and IPv6 it gives up to four entries. The null domain means the
    // default one.
    m_browser =
        avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, m_type.toUtf8().constData(),
                                  nullptr, AvahiLookupFlags(0), &AvahiBrowserCallbacks::browsed, this);
    if (m_browser == nullptr) {
        setStatus(Status::unavailable, QString::fromUtf8(avahi_strerror(avahi_client_errno(client))));
        return;
    }
    setStatus(Status::browsing);
}

void AvahiBrowserCallbacks::browsed(AvahiServiceBrowser* avahiBrowser, AvahiIfIndex interface,
                                    AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                                    const char* type, const char* domain, AvahiLookupResultFlags,
                                    void* self) {
    auto* browser = static_cast<LinkBrowser*>(self);
    // A browser of a daemon that went says nothing more that counts.
    if (avahiBrowser != browser->m_browser) {
        return;
    }
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        // The browser gives only a name; address, port and TXT record need a resolver. It is kept
        // in m_resolvers until it answers. The address may be of either IP version, whatever
        // `protocol` the service was found over.
        AvahiServiceResolver* resolver = avahi_service_resolver_new(
            avahi_service_browser_get_client(avahiBrowser), interface, protocol, name, type, domain,
            AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &AvahiBrowserCallbacks::resolved, browser);
        if (resolver != nullptr) {
            browser->m_resolvers.append(resolver);
        }
        break;
    }
    case AVAHI_BROWSER_REMOVE:
        // Takes away only the entry of this interface and protocol; the same booth found another
        // way stays listed.
        browser->remove(QString::fromUtf8(name), interface, protocol);
        break;
    case AVAHI_BROWSER_FAILURE:
        browser->setStatus(LinkBrowser::Status::unavailable,
                           QString::fromUtf8(avahi_strerror(
                               avahi_client_errno(avahi_service_browser_get_client(avahiBrowser)))));
        break;
    // The remaining events only say that the cache is used up or that nothing more is expected for
    // now; later arrivals are still reported.
    default:
        break;
    }
}

void AvahiBrowserCallbacks::resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                     AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                                     const char*, const char*, const char*, const AvahiAddress* address,
                                     uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                                     void* self) {
    auto* browser = static_cast<LinkBrowser*>(self);
    // A retired resolver is freed with the others of its daemon.
    if (!browser->m_resolvers.contains(resolver)) {
        return;
    }
    // A failed lookup adds nothing, but its resolver is still released below.
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
        char text[AVAHI_ADDRESS_STR_MAX];
        avahi_address_snprint(text, sizeof(text), address);
        FoundService service;
        service.name = QString::fromUtf8(name);
        // Interface and protocol are stored as the browser reported them, since remove() looks for
        // the same three values when the service goes.
        service.interfaceIndex = interface;
        service.protocol = protocol;
        service.resolved = true;
        service.roles = LinkBrowser::txtValue(entriesOf(txt), Omberly::LinkService::txtRoles);
        QString host = QString::fromLatin1(text);
        // A link-local IPv6 address needs its interface to be reached.
        if (address->proto == AVAHI_PROTO_INET6 &&
            host.startsWith(QStringLiteral("fe80"), Qt::CaseInsensitive)) {
            // On interface 3 the host ends in "%3". reachRank() strips this again before it judges
            // the address.
            host += u'%' + QString::number(interface);
        }
        service.endpoint = LinkEndpoint{host, port};
        browser->add(std::move(service));
    }
    // One answer is enough: the browser tells when the service goes or comes again.
    browser->m_resolvers.removeOne(resolver);
    // Freed only after leaving m_resolvers; otherwise dropBrowsing() would free it again.
    avahi_service_resolver_free(resolver);
}

// Name, interface and protocol together identify an entry. An equal one is ignored without a
// signal, a changed one, such as with a new port, is replaced in place, and an unknown one is
// appended.
void LinkBrowser::add(FoundService service) {
    for (FoundService& known : m_services) {
        if (known.name == service.name && known.interfaceIndex == service.interfaceIndex &&
            known.protocol == service.protocol) {
            if (known == service) {
                return;
            }
            known = std::move(service);
            emit servicesChanged();
            return;
        }
    }
    m_services.append(std::move(service));
    emit servicesChanged();
}

void LinkBrowser::remove(const QString& name, int interfaceIndex, int protocol) {
    const qsizetype removed = m_services.removeIf([&](const FoundService& known) {
        return known.name == name && known.interfaceIndex == interfaceIndex && known.protocol == protocol;
    });
    // Nothing is removed if the service went before its resolver answered, and then no signal is
    // sent.
    if (removed > 0) {
        emit servicesChanged();
    }
}

// Only a change of status is logged and signalled, so failed retries every five seconds stay quiet
// after the first.
void LinkBrowser::setStatus(Status status, const QString& why) {
    if (status == m_status) {
        return;
    }
    m_status = status;
    if (status == Status::unavailable) {
        qInfo().noquote() << QStringLiteral("LinkBrowser: discovery unavailable (") + why +
                                 QStringLiteral("); booths can still be reached by address");
    }
    emit statusChanged();
}

// Gives each name once, in sorted order, however many interfaces it was found on.
QStringList LinkBrowser::acceptedNames(const QList<FoundService>& services, Omberly::LinkRole role) {
    QStringList names;
    for (const FoundService& service : services) {
        if (service.resolved && Omberly::LinkService::acceptsRole(service.roles, role)) {
            names.append(service.name);
        }
    }
    std::sort(names.begin(), names.end());
    // std::unique drops only neighbours that are equal, so the sort must come first: B, A, B
    // becomes A, B, B and then A, B.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Picks the entry of that name with the lowest reachRank(). Entries without an endpoint are passed
// over, and if none is left the result is empty.
std::optional<LinkEndpoint> LinkBrowser::endpointOf(const QList<FoundService>& services,
                                                    const QString& name) {
    const FoundService* best = nullptr;
    int bestRank = 0;
    for (const FoundService& service : services) {
        if (service.name != name || !service.endpoint) {
            continue;
        }
        const int rank = reachRank(service.endpoint->host);
        // The strict comparison keeps the first of equals: with ranks 3, 0, 0 the second entry
        // wins. bestRank means nothing until `best` is set.
        if (best == nullptr || rank < bestRank) {
            best = &service;
            bestRank = rank;
        }
    }
    return best != nullptr ? best->endpoint : std::nullopt;
}

// For the key "roles", the entry "Roles=a=b" gives "a=b", as only the first "=" separates.
// "roles=" gives an empty but present string, while "roles" alone gives no value.
std::optional<QString> LinkBrowser::txtValue(const QList<QByteArray>& entries, const QString& key) {
    const QByteArray wanted = key.toUtf8();
    for (const QByteArray& entry : entries) {
        const qsizetype equals = entry.indexOf('=');
        const QByteArray name = equals < 0 ? entry : entry.left(equals);
        // Keys are compared without regard to ASCII case (RFC 6763, 6.4).
        if (name.compare(wanted, Qt::CaseInsensitive) != 0) {
            continue;
        }
        // The first entry of a key counts; one without "=" has no value.
        if (equals < 0) {
            return std::nullopt;
        }
        const QByteArray value = entry.mid(equals + 1);
        if (value.size() > kMaxTXTValue) {
            // A value of 255 bytes still passes. A longer one ends the search, so a later entry
            // with the same key isn't used in its place.
            return std::nullopt;
        }
        return QString::fromUtf8(value);
    }
    return std::nullopt;
}

} // namespace Snapwell
