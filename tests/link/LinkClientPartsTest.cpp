// The link client's parts that need no booth: typed addresses, the reconnection back-off, the pairing
// vaults and their stored form, the browser's reading of what the network announced, the failures of a
// connection that never becomes a link, and the screens' test seam.

#include "LinkTestSupport.h"

#include "Platform/UserDefaults.h"
#include "companion/LinkClient.h"
#include "link/LinkBrowser.h"
#include "link/LinkPairingVault.h"
#include "storage/SecretStore.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Snapwell;
using Omberly::LinkRole;
using Phase = LinkClient::Phase;

namespace {

// Shared limit for the waits written with eventually() here and inside await(). A condition that
// stays false then ends as a failed check instead of a hung run.
constexpr int kPartsBound = 60'000;

// Waits on isFinished() through eventually() before taking the result. The check is EXPECT because
// gtest's ASSERT macros return without a value and so cannot compile in a function that returns T.
// After a timeout the failure is therefore only recorded, and the call below still runs.
template <typename T>
T await(QFuture<T> future) {
    EXPECT_TRUE(eventually([&] { return future.isFinished(); }, kPartsBound));
    // QFuture::result() blocks while no result is there, so a future that outlives the bound is
    // still waited for at this point.
    return future.result();
}

// A secret store whose every call fails, as a locked keyring that does not answer.
class BrokenBackend final : public Platform::SecretBackend {
public:
    QString name() const override { return QStringLiteral("broken"); }
    // The failed status carries the meaning; the secret stays empty. Returning absent instead
    // would make this store look like a working one that holds nothing.
    Platform::SecretRead read(const QString&, const QString&) override {
        return {Platform::SecretStatus::failed, {}};
    }
    bool write(const QString&, const QString&, const QString&) override { return false; }
    bool remove(const QString&, const QString&) override { return false; }
};

} // namespace

TEST(LinkClientAddress, TypedAddressesBecomeEndpoints) {
    struct Case {
        QString typed;
        // No value means the typed text has to be refused.
        std::optional<LinkEndpoint> endpoint;
    };
    const auto at = [](const char* host, quint16 port) {
        return std::optional<LinkEndpoint>(LinkEndpoint{QString::fromLatin1(host), port});
    };
    // Without a port, 8765 is filled in, and outer spaces are dropped. An unbracketed IPv6 address
    // is taken whole, so the last group of "fe80::1" is not read as port 1; brackets are what
    // allow a port after it. The refused rows cover port 0, 65536 (one past the 16-bit range), an
    // empty port, trailing letters, an inner space, non-ASCII letters, brackets around a name,
    // text after the bracket, and several colons that form no IPv6 address.
    const QList<Case> cases{
        {QStringLiteral("192.168.1.20"), at("192.168.1.20", 8765)},
        {QStringLiteral(" 192.168.1.20:9000 "), at("192.168.1.20", 9000)},
        {QStringLiteral("booth.local"), at("booth.local", 8765)},
        {QStringLiteral("booth-2.local:8765"), at("booth-2.local", 8765)},
        {QStringLiteral("fe80::1"), at("fe80::1", 8765)},
        {QStringLiteral("[fe80::1]:9001"), at("fe80::1", 9001)},
        {QString(), std::nullopt},
        {QStringLiteral("booth:0"), std::nullopt},
        {QStringLiteral("booth:65536"), std::nullopt},
        {QStringLiteral("booth:"), std::nullopt},
        {QStringLiteral("booth:80a"), std::nullopt},
        {QStringLiteral("Hall Booth"), std::nullopt},
        {QStringLiteral("b\u00f6\u00f6th.local"), std::nullopt},
        {QStringLiteral("[booth]:80"), std::nullopt},
        {QStringLiteral("[fe80::1]x"), std::nullopt},
        {QStringLiteral("a:b:c"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(LinkClient::parseAddress(c.typed), c.endpoint);
    }
}

TEST(LinkClientReconnect, TheBackOffDoublesFromOneSecondToEight) {
    // Attempts count from 1, and the delay is 1000 ms doubled once per earlier attempt: attempt 3
    // gives 1000 * 2 * 2 = 4000. Attempt 5 would reach 16000 and is held at 8000. Attempt 40
    // checks that the cap still holds where plain doubling would long have overflowed a 32-bit
    // count.
    const QList<std::pair<int, int>> cases{{1, 1000}, {2, 2000}, {3, 4000}, {4, 8000}, {5, 8000}, {40, 8000}};
    for (const auto& [attempt, ms] : cases) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(LinkClient::reconnectDelay(attempt), std::chrono::milliseconds(ms));
    }
}

TEST(BoothPairing, TheStoredFormHasBothStringMembers) {
    const BoothPairing pairing{QStringLiteral("tok"), QStringLiteral("ab12")};
    EXPECT_EQ(BoothPairing::decode(pairing.encoded()), pairing);
    // Compares parsed objects, so member order and spacing are free, while a renamed or additional
    // member fails. The extra parentheses keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(QJsonDocument::fromJson(pairing.encoded()).object(),
              (QJsonObject{{QStringLiteral("token"), QStringLiteral("tok")},
                           {QStringLiteral("fingerprint"), QStringLiteral("ab12")}}));
    // Decoding ignores unknown members and member order, but needs both members as strings. A
    // missing one, a number, an array at the top level, broken JSON and empty input each give no
    // pairing.
    const QList<std::pair<QByteArray, std::optional<BoothPairing>>> cases{
        {R"({"fingerprint":"f","token":"t","extra":1})",
         BoothPairing{QStringLiteral("t"), QStringLiteral("f")}},
        {R"({"token":"t"})", std::nullopt},
        {R"({"token":"t","fingerprint":7})", std::nullopt},
        {R"(["t","f"])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json.toStdString());
        EXPECT_EQ(BoothPairing::decode(json), expected);
    }
}

TEST(SecretPairingVault, KeepsOneRecordPerBoothUnderTheCompanionService) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The backend is shared with the vault so that the test can read and plant raw items beneath
    // it.
    auto backend = std::make_shared<Platform::FileSecretBackend>(dir.path());
    SecretPairingVault vault(LinkRole::console, backend);
    EXPECT_EQ(vault.service(), QStringLiteral("Snapwell.companion"));
    EXPECT_EQ(await(vault.pairing(QStringLiteral("Hall"))), PairingRead::absent());

    const BoothPairing first{QStringLiteral("t1"), QStringLiteral("f1")};
    const BoothPairing second{QStringLiteral("t2"), QStringLiteral("f2")};
    EXPECT_TRUE(await(vault.setPairing(first, QStringLiteral("Hall"))));
    // A second write under the same name has to replace the first, while the "Foyer" record
    // written next must leave "Hall" alone.
    EXPECT_TRUE(await(vault.setPairing(second, QStringLiteral("Hall"))));
    EXPECT_TRUE(await(vault.setPairing(first, QStringLiteral("Foyer"))));
    EXPECT_EQ(await(vault.pairing(QStringLiteral("Hall"))), PairingRead::found(second));
    EXPECT_EQ(await(vault.pairing(QStringLiteral("Foyer"))), PairingRead::found(first));
    // The stored item is the JSON record under the booth's name.
    const Platform::SecretRead raw =
        backend->read(QStringLiteral("Snapwell.companion"), QStringLiteral("Hall"));
    // Stops here if the item is missing, since decoding an empty secret would only add a second,
    // less telling failure.
    ASSERT_EQ(raw.status, Platform::SecretStatus::found);
    EXPECT_EQ(BoothPairing::decode(raw.secret.toUtf8()), second);
    // Another service never sees it.
    EXPECT_EQ(backend->read(QStringLiteral("Snapwell.secrets"), QStringLiteral("Hall")).status,
              Platform::SecretStatus::absent);

    // Setting no pairing removes the booth's record; the other booth's record must survive it.
    EXPECT_TRUE(await(vault.setPairing(std::nullopt, QStringLiteral("Hall"))));
    EXPECT_EQ(await(vault.pairing(QStringLiteral("Hall"))), PairingRead::absent());
    EXPECT_EQ(await(vault.pairing(QStringLiteral("Foyer"))), PairingRead::found(first));

    // An unreadable record reads as none; an unreadable store as a failure, never as none.
    ASSERT_TRUE(
        backend->write(QStringLiteral("Snapwell.companion"), QStringLiteral("Hall"), QStringLiteral("{}")));
    // "{}" is valid JSON but lacks both members, so decoding yields nothing and the read counts as
    // absent.
    EXPECT_EQ(await(vault.pairing(QStringLiteral("Hall"))), PairingRead::absent());
    SecretPairingVault locked(LinkRole::console, std::make_shared<BrokenBackend>());
    // Failed must stay distinct from absent: a caller told absent would conclude that the booth
    // was never paired.
    EXPECT_EQ(await(locked.pairing(QStringLiteral("Hall"))), PairingRead::failed());
    EXPECT_FALSE(await(locked.setPairing(first, QStringLiteral("Hall"))));
}

TEST(LinkBrowser, ListsEachBoothThatTakesTheRoleOnceInOrder) {
    const auto service = [](const char* name, int interface, std::optional<QString> roles,
                            bool resolved = true) {
        FoundService found;
        found.name = QString::fromUtf8(name);
        found.interfaceIndex = interface;
        found.protocol = 0;
        found.resolved = resolved;
        found.roles = std::move(roles);
        found.endpoint = LinkEndpoint{QStringLiteral("10.0.0.%1").arg(interface), 8765};
        return found;
    };
    // "Hall" appears on two interfaces. "Foyer" lacks the role, "Lobby" announces no roles,
    // "Cellar" announces empty ones, "Attic" differs in case, and "Garden" has the role but is not
    // resolved. "Tent" passes because whitespace around a role is ignored.
    const QList<FoundService> services{
        service("Hall", 2, QStringLiteral("display, console")),
        service("Hall", 3, QStringLiteral("display,console")),
        service("Bar", 2, QStringLiteral("console")),
        service("Foyer", 2, QStringLiteral("display")),
        service("Lobby", 2, std::nullopt),
        service("Cellar", 2, QString()),
        service("Attic", 2, QStringLiteral("Console")),
        service("Tent", 2, QStringLiteral("\tconsole ")),
        service("Garden", 2, QStringLiteral("console"), false),
    };
    // Sorted by name, not in order of discovery: "Hall" comes first in the input but second here,
    // and once despite its two instances.
    EXPECT_EQ(LinkBrowser::acceptedNames(services, LinkRole::console),
              (QStringList{QStringLiteral("Bar"), QStringLiteral("Hall"), QStringLiteral("Tent")}));
    // Both addresses of "Hall" are equally good, so the earlier instance wins.
    EXPECT_EQ(LinkBrowser::endpointOf(services, QStringLiteral("Hall")),
              (LinkEndpoint{QStringLiteral("10.0.0.2"), 8765}));
    EXPECT_EQ(LinkBrowser::endpointOf(services, QStringLiteral("Nowhere")), std::nullopt);
}

// The rows fix a preference: IPv4 beats a global IPv6, a global or unique local IPv6 beats a
// link-local one, a routable IPv4 beats 169.254.x.x, and that in turn beats an IPv6 link-local
// address. Order of discovery decides only between equals. The zone suffix, as in "%2", has to
// stay in the host.
TEST(LinkBrowser, ABoothIsReachedAtTheAddressACompanionCanReachWhicheverResolvedFirst) {
    // The booth's instances in the order they resolved; an empty host is one not resolved yet.
    const struct {
        const char* what;
        QList<const char*> hosts;
        const char* expected; // none: no address
    } cases[] = {
        {"IPv4 after a link-local IPv6", {"fe80::1c2:3ff:fe44:5566%3", "10.213.0.1"}, "10.213.0.1"},
        {"IPv4 after a global IPv6", {"2001:db8::7", "192.168.7.20"}, "192.168.7.20"},
        {"a global IPv6 after a link-local one", {"fe80::7%2", "2001:db8::7"}, "2001:db8::7"},
        {"a unique local IPv6 after a link-local one", {"fe80::7%2", "fd12:3456::7"}, "fd12:3456::7"},
        {"IPv4 link-local before IPv6 link-local", {"fe80::7%2", "169.254.10.3"}, "169.254.10.3"},
        {"a routable IPv4 before an IPv4 link-local", {"169.254.10.3", "10.0.0.4"}, "10.0.0.4"},
        {"only link-local: the last resort", {"fe80::7%2"}, "fe80::7%2"},
        {"equal ones: the first found", {"10.0.0.4", "10.0.0.5"}, "10.0.0.4"},
        {"an instance not resolved yet counts for nothing", {"", "fe80::7%2"}, "fe80::7%2"},
        {"nothing resolved", {""}, nullptr},
        {"no instance", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QList<FoundService> services;
        // Another booth with a better address, first in the list: never taken for this one.
        FoundService other;
        other.name = QStringLiteral("Bar");
        other.resolved = true;
        other.endpoint = LinkEndpoint{QStringLiteral("10.0.0.99"), 8765};
        services.append(other);
        int interface = 2;
        for (const char* host : c.hosts) {
            FoundService found;
            found.name = QStringLiteral("Hall");
            // Each instance gets its own interface, counted from 2, as if one booth were seen on
            // several networks.
            found.interfaceIndex = interface++;
            // An empty string starts with its terminator, so "" yields an unresolved instance
            // whose endpoint is left unset.
            found.resolved = *host != 0;
            if (found.resolved) {
                found.endpoint = LinkEndpoint{QString::fromLatin1(host), 8765};
            }
            services.append(found);
        }
        const std::optional<LinkEndpoint> endpoint =
            LinkBrowser::endpointOf(services, QStringLiteral("Hall"));
        // Both sides fall back to the same text, so a missing address matches a null expectation
        // and a mismatch prints readably.
        EXPECT_EQ(endpoint ? endpoint->host.toStdString() : "no address",
                  c.expected ? c.expected : "no address");
    }
}

TEST(LinkBrowser, ReadsTheRolesFromTheTXTRecord) {
    // The key matches in any case, and the first of two equal keys wins. "roles=" gives an empty
    // value, whereas "roles" without the equals sign gives none. The last entry is 6 + 300 = 306
    // bytes, more than the 255 that one TXT string can hold, and is passed over.
    const QList<std::pair<QList<QByteArray>, std::optional<QString>>> cases{
        {{"v=9", "roles=display,console"}, QStringLiteral("display,console")},
        {{"ROLES=console"}, QStringLiteral("console")},
        {{"roles="}, QString()},
        {{"roles"}, std::nullopt},
        {{"roles=console", "roles=display"}, QStringLiteral("console")},
        {{"v=9"}, std::nullopt},
        {{}, std::nullopt},
        {{"roles=" + QByteArray(300, 'x')}, std::nullopt},
    };
    for (const auto& [entries, expected] : cases) {
        SCOPED_TRACE(entries.join(' ').toStdString());
        EXPECT_EQ(LinkBrowser::txtValue(entries, QStringLiteral("roles")), expected);
    }
}

TEST(LinkClientConnection, AClosedConnectionIsTriedAgainButAFailedTLSSetupIsNot) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const auto defaults = Platform::UserDefaults::at(home.path(), QStringLiteral("companion"));
    LinkClient client(LinkRole::console, QStringLiteral("Test Mac"), defaults,
                      std::make_shared<MemoryPairingVault>());

    // A peer that takes the connection and says something that is not TLS.
    QTcpServer talker;
    ASSERT_TRUE(talker.listen(QHostAddress(QHostAddress::LocalHost)));
    QObject::connect(&talker, &QTcpServer::newConnection, [&] {
        // The server is the socket's parent and deletes it, so the handler need not.
        QTcpSocket* socket = talker.nextPendingConnection();
        socket->write(QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n").repeated(20));
    });
    // A peer that closes every connection at once.
    QTcpServer closer;
    ASSERT_TRUE(closer.listen(QHostAddress(QHostAddress::LocalHost)));
    // Counts the connections taken by the closing peer; a value above 1 is the proof of a retry.
    int closed = 0;
    QObject::connect(&closer, &QTcpServer::newConnection, [&] {
        ++closed;
        // abort() drops the connection at once, without the orderly shutdown that would first
        // flush pending data.
        closer.nextPendingConnection()->abort();
    });
    // Takes the place of a network lookup. The system chose both ports when the servers began to
    // listen, so they are read from the servers at call time.
    client.setResolver([&](const QString& name) {
        return std::optional<LinkEndpoint>(
            LinkEndpoint{QStringLiteral("127.0.0.1"),
                         name == QStringLiteral("Talker") ? talker.serverPort() : closer.serverPort()});
    });

    client.connectTo(QStringLiteral("Talker"));
    ASSERT_TRUE(eventually([&] { return client.phase().kind == Phase::Kind::failed; }, kPartsBound));
    EXPECT_EQ(client.phase(), Phase::failed(QStringLiteral("Talker"),
                                            LinkClient::Texts::secureLinkFailed(QStringLiteral("Talker"))));
    // The peer never presented a certificate, so this failure must not be reported as a changed
    // one.
    EXPECT_FALSE(client.certificateMismatch());

    client.connectTo(QStringLiteral("Closer"));
    // The second connection can only come from a retry, as connectTo() was called once for this
    // booth. The phase must still be connecting then, not failed.
    ASSERT_TRUE(eventually([&] { return closed >= 2; }, kPartsBound));
    EXPECT_EQ(client.phase(), Phase::connecting(QStringLiteral("Closer")));

    // Forgetting the booth ends the retries. Forgotten while a retry waits for its time (no attempt in
    // flight), and that time then made to come at once: a retry left standing would connect again.
    ASSERT_TRUE(eventually([&] { return LinkClient::TestAccess::retryPending(client); }, kPartsBound));
    client.forgetBooth();
    LinkClient::TestAccess::retryNow(client);
    EXPECT_EQ(client.phase(), Phase::browsing());
}

TEST(LinkClientSeam, ScreensTestsPublishValuesAndAnswerAdminWithoutANetwork) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    LinkClient client(LinkRole::console, QString(),
                      Platform::UserDefaults::at(home.path(), QStringLiteral("c")),
                      std::make_shared<MemoryPairingVault>());
    // An empty device name is replaced by a general one.
    EXPECT_EQ(client.deviceName(), QStringLiteral("Computer"));
    // The spies have to be attached before publish(), as they record only signals emitted after
    // their creation.
    QSignalSpy phase(&client, &LinkClient::phaseChanged);
    QSignalSpy booths(&client, &LinkClient::boothsChanged);
    QSignalSpy unlocked(&client, &LinkClient::adminUnlockedChanged);
    LinkClient::TestAccess::publish(client, {Phase::live(QStringLiteral("Hall")),
                                             {QStringLiteral("Hall")},
                                             std::nullopt,
                                             std::nullopt,
                                             false,
                                             true});
    EXPECT_EQ(client.phase(), Phase::live(QStringLiteral("Hall")));
    EXPECT_EQ(client.booth(), QStringLiteral("Hall"));
    EXPECT_EQ(client.booths(), QStringList{QStringLiteral("Hall")});
    EXPECT_TRUE(client.adminUnlocked());
    // One signal for each changed value: none missing, none repeated.
    EXPECT_EQ(phase.size(), 1);
    EXPECT_EQ(booths.size(), 1);
    EXPECT_EQ(unlocked.size(), 1);

    // Only ListEvents is answered with Done. Every other request gets a failure, so a wrongly
    // routed one would show up in the comparison below.
    LinkClient::TestAccess::answerAdmin(client, [](const Omberly::AdminRequest& request) {
        return request.is<Omberly::AdminRequest::ListEvents>()
                   ? Omberly::AdminResponse(Omberly::AdminResponse::Done{})
                   : Omberly::AdminResponse::failed(QStringLiteral("no"));
    });
    EXPECT_EQ(finish(client.perform(Omberly::AdminRequest::ListEvents{})),
              Omberly::AdminResponse(Omberly::AdminResponse::Done{}));

    // The contract of a remote booth's backend.
    EXPECT_FALSE(client.driveConfigured());
    EXPECT_FALSE(client.emailConfigured());
    // Even with a live phase published, the client offers no links, defaults or slideshow address
    // of its own; callers have to cope with these empty answers.
    EXPECT_EQ(client.onlineLinks(QStringLiteral("e")), OnlineLinks{});
    EXPECT_EQ(client.boothDefaults(), std::nullopt);
    EXPECT_EQ(client.slideshowURL(QStringLiteral("e")), std::nullopt);
}
