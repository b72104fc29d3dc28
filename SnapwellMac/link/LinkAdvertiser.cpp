/*
 * Registers one service with the Avahi daemon and keeps it registered while the advertiser is
 * active. advertise() stores the service and opens a client; when the client reports that it runs,
 * publish() fills an entry group and commits it, and the group's callback reports whether the name
 * held. Collisions pick a new name and publish again, and a lost daemon leads to a new client.
 * m_active tells late timers and callbacks whether the service is still wanted.
 */
#include "link/LinkAdvertiser.h"

#include <QDebug>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace Snapwell {

namespace {

// How often to look again for a system bus that was not there.
constexpr int kRetryMilliseconds = 5000;

} // namespace

// Plain static functions, as Avahi's C interface needs; `self` is the advertiser given when the
// client or group was made. Being a friend, the struct can reach its private members.
struct AvahiCallbacks {
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* self);
    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
};

LinkAdvertiser::LinkAdvertiser(QObject* parent) : QObject(parent), m_retry(new QTimer(this)) {
    m_retry->setSingleShot(true);
    m_retry->setInterval(kRetryMilliseconds);
    connect(m_retry, &QTimer::timeout, this, [this] {
        if (m_active && m_client == nullptr) {
            connectToDaemon();
        }
    });
}

// Done in the body, while m_poll still exists: freeing the client gives back its watches and
// timeouts through that table.
LinkAdvertiser::~LinkAdvertiser() {
    dropClient();
}

void LinkAdvertiser::advertise(const QString& name, const QString& type, quint16 port,
                               const QList<std::pair<QString, QString>>& txt) {
    // Must come before m_active is set, since stop() clears it. It also frees the client of an
    // earlier call, so listeners may see `stopped` in between.
    stop();
    m_active = true;
    m_name = name;
    m_type = type;
    m_port = port;
    m_txt = txt;
    // Comes last because Avahi may report a running client before avahi_client_new returns, and
    // publish() then reads all of the fields above.
    connectToDaemon();
}

void LinkAdvertiser::stop() {
    // Cleared first, so a restart already queued by clientChanged does nothing when it runs.
    // m_name is kept.
    m_active = false;
    m_retry->stop();
    dropClient();
    setStatus(Status::stopped);
}

void LinkAdvertiser::dropClient() {
    // Freeing the client frees its groups too.
    if (m_client != nullptr) {
        avahi_client_free(m_client);
    }
    m_client = nullptr;
    // The group died with its client; a null here makes publish() create one for the next client.
    m_group = nullptr;
}

void LinkAdvertiser::connectToDaemon() {
    int error = 0;
    // NO_FAIL: a daemon that is not there yet is waited for rather than an error.
    AvahiClient* client =
        avahi_client_new(m_poll.poll(), AVAHI_CLIENT_NO_FAIL, &AvahiCallbacks::clientChanged, this, &error);
    if (client == nullptr) {
        // Not even the system bus answers (it may be starting): look again later.
        setStatus(Status::unavailable, QString::fromUtf8(avahi_strerror(error)));
        m_retry->start();
        return;
    }
    // Callbacks made during avahi_client_new come before this assignment, which is why publish()
    // takes the client as an argument.
    m_client = client;
}

void AvahiCallbacks::clientChanged(AvahiClient* client, AvahiClientState state, void* self) {
    auto* advertiser = static_cast<LinkAdvertiser*>(self);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        advertiser->publish(client);
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // The host name is being (re)established; the service follows once the client runs.
        if (advertiser->m_group != nullptr) {
            // Empties the group but keeps it, so the next publish() finds it empty and adds the
            // service again.
            avahi_entry_group_reset(advertiser->m_group);
        }
        advertiser->setStatus(LinkAdvertiser::Status::registering);
        break;
    case AVAHI_CLIENT_CONNECTING:
        advertiser->setStatus(LinkAdvertiser::Status::unavailable,
                              QStringLiteral("the Avahi daemon is not running"));
        break;
    case AVAHI_CLIENT_FAILURE: {
        const int error = avahi_client_errno(client);
        advertiser->setStatus(LinkAdvertiser::Status::unavailable, QString::fromUtf8(avahi_strerror(error)));
        // Other errors leave the client as it is. The flag is tested again in the lambda because
        // stop() may run before it does.
        if (error == AVAHI_ERR_DISCONNECTED && advertiser->m_active) {
            // The daemon went away: start over outside Avahi's own callback and wait for it.
            QTimer::singleShot(0, advertiser, [advertiser] {
                if (advertiser->m_active) {
                    advertiser->dropClient();
                    advertiser->connectToDaemon();
                }
            });
        }
        break;
    }
    default:
        break;
    }
}

void LinkAdvertiser::publish(AvahiClient* client) {
    if (!m_active) {
        return;
    }
    if (m_group == nullptr) {
        m_group = avahi_entry_group_new(client, &AvahiCallbacks::groupChanged, this);
        if (m_group == nullptr) {
            setStatus(Status::failed, QString::fromUtf8(avahi_strerror(avahi_client_errno(client))));
            return;
        }
    }
    // A group with entries is already published or on its way; adding the service again would
    // clash with itself.
    if (!avahi_entry_group_is_empty(m_group)) {
        return;
    }
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : std::as_const(m_txt)) {
        txt = avahi_string_list_add_pair(txt, key.toUtf8().constData(), value.toUtf8().constData());
    }
    // Unspecified interface and protocol publish on all of them; the null domain and host leave
    // both to the daemon.
    const int added = avahi_entry_group_add_service_strlst(
        m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), m_name.toUtf8().constData(),
        m_type.toUtf8().constData(), nullptr, nullptr, m_port, txt);
    avahi_string_list_free(txt);
    // The name is already taken within this machine's daemon. Avahi turns "Booth" into "Booth #2",
    // then "Booth #3", and publish() calls itself until a name is accepted. m_name keeps the
    // result, so later reconnects use it too.
    if (added == AVAHI_ERR_COLLISION) {
        char* alternative = avahi_alternative_service_name(m_name.toUtf8().constData());
        m_name = QString::fromUtf8(alternative);
        avahi_free(alternative);
        avahi_entry_group_reset(m_group);
        publish(client);
        return;
    }
    // Nothing is announced until the commit, which is skipped if adding failed.
    if (added < 0 || avahi_entry_group_commit(m_group) < 0) {
        setStatus(Status::failed, QString::fromUtf8(avahi_strerror(avahi_client_errno(client))));
        return;
    }
    setStatus(Status::registering);
}

void AvahiCallbacks::groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    auto* advertiser = static_cast<LinkAdvertiser*>(self);
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        advertiser->setStatus(LinkAdvertiser::Status::advertising);
        break;
    // Another machine on the network holds the name, which shows only after the commit. The group
    // is reset first because publish() leaves a filled one alone.
    case AVAHI_ENTRY_GROUP_COLLISION: {
        char* alternative = avahi_alternative_service_name(advertiser->m_name.toUtf8().constData());
        advertiser->m_name = QString::fromUtf8(alternative);
        avahi_free(alternative);
        avahi_entry_group_reset(group);
        advertiser->publish(avahi_entry_group_get_client(group));
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        advertiser->setStatus(
            LinkAdvertiser::Status::failed,
            QString::fromUtf8(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)))));
        break;
    default:
        break;
    }
}

// Does nothing when the status is unchanged, even if the reason differs. A bus missing for a
// minute is thus tried about twelve times but logged once.
void LinkAdvertiser::setStatus(Status status, const QString& why) {
    if (status == m_status) {
        return;
    }
    // Stored before the signal, so that slots calling status() see the new value.
    m_status = status;
    if (status == Status::unavailable) {
        qInfo().noquote() << QStringLiteral("LinkAdvertiser: discovery unavailable (") + why +
                                 QStringLiteral("); the link still works by address");
    } else if (status == Status::failed) {
        qWarning().noquote() << QStringLiteral("LinkAdvertiser: couldn't advertise the link: ") + why;
    }
    emit statusChanged();
}

} // namespace Snapwell
