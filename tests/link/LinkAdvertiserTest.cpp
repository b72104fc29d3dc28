/*
 * Checks LinkAdvertiser and LinkBrowser first without a D-Bus system bus and then against a real
 * avahi-daemon. The tests share one socket path, and the first two need it to be absent, so they
 * hold only while no test bus has its socket there. The last test starts the advertiser first,
 * then the bus, then the daemon, and follows the status from unavailable to advertising and back.
 * In between, a plain Avahi client and then LinkBrowser look the service up.
 */
#include "link/LinkAdvertiser.h"
#include "link/AvahiQtPoll.h"
#include "link/LinkBrowser.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/Needs.h"

#include "Omberly/LinkService.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <unistd.h>

using namespace Snapwell;
using Status = LinkAdvertiser::Status;

namespace {

// In milliseconds. An upper limit for waits on other processes, so a loaded machine does not fail
// the tests.
constexpr int kAdvertiseBound = 60'000;

// The system bus of these tests: a socket in a folder of their own, where a test starts its own bus
// daemon or none. libdbus reads the address once per process, so every test uses the same one.
QString testBusSocket() {
    // Static, so the folder and the address pointing into it last for the whole process. The first
    // call sets the variable, and it has to come before the first connection to the bus, which is
    // why each test calls this before it makes an advertiser or a browser.
    static QTemporaryDir folder;
    static const QString socket = [] {
        const QString path = folder.filePath(QStringLiteral("system_bus_socket"));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(path));
        return path;
    }();
    return socket;
}

// Asks the process to end and kills it if it has not done so in time. A process that is not
// running is left alone, so the test can stop the daemon itself and the guard can call this again
// at the end.
void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(kAdvertiseBound)) {
        process.kill();
        process.waitForFinished(kAdvertiseBound);
    }
}

// Ends a helper process however the test leaves.
struct Stopping {
    // Not owned. The guard is declared after its process, so it is destroyed first, while the
    // process object still exists.
    QProcess& process;
    ~Stopping() { stopProcess(process); }
};

// What a browsing client resolves for one service name.
struct Resolution {
    // Set by a failed lookup as well as a successful one, so a waiting test ends either way and
    // reads found for the outcome.
    bool done = false;
    bool found = false;
    quint16 port = 0;
    QMap<QString, QString> txt;
};

// Avahi calls this from the poll loop. userdata is the Resolution given when the resolver was
// made, which has to outlive that resolver.
void resolved(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
              const char*, const char*, const char*, const AvahiAddress*, uint16_t port, AvahiStringList* txt,
              AvahiLookupResultFlags, void* userdata) {
    auto* result = static_cast<Resolution*>(userdata);
    result->done = true;
    result->found = event == AVAHI_RESOLVER_FOUND;
    result->port = port;
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        // Zero means success. Key and value are then copies that belong to the caller and have to
        // go back through avahi_free().
        if (avahi_string_list_get_pair(item, &key, &value, nullptr) == 0) {
            // An entry without an equals sign has a null value, which is stored as empty text.
            result->txt.insert(QString::fromUtf8(key), QString::fromUtf8(value ? value : ""));
            avahi_free(key);
            avahi_free(value);
        }
    }
}

} // namespace

// The assertion also calls testBusSocket(), which points libdbus at a socket that is not there, so
// the machine's own bus is not used. stop() takes effect at once, so the last check needs no
// waiting.
TEST(LinkAdvertiser, WithoutADaemonDiscoveryIsUnavailable) {
    ASSERT_FALSE(QFile::exists(testBusSocket()));
    TestSupport::LogCapture log;
    LinkAdvertiser advertiser;
    advertiser.advertise(QStringLiteral("Booth"), Omberly::LinkService::bonjourType, 8765,
                         Omberly::LinkService::txtRecord({Omberly::LinkRole::display}));
    EXPECT_TRUE(eventually([&] { return advertiser.status() == Status::unavailable; }, kAdvertiseBound));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("LinkAdvertiser: discovery unavailable (")).size(), 1);
    advertiser.stop();
    EXPECT_EQ(advertiser.status(), Status::stopped);
}

// The browser reports the missing daemon through its status, and its list stays empty.
TEST(LinkBrowser, WithoutADaemonBrowsingIsUnavailable) {
    ASSERT_FALSE(QFile::exists(testBusSocket()));
    LinkBrowser browser;
    browser.start();
    EXPECT_TRUE(
        eventually([&] { return browser.status() == LinkBrowser::Status::unavailable; }, kAdvertiseBound));
    EXPECT_TRUE(browser.services().isEmpty());
}

// The bus and the daemon come after the advertiser, as they may while a machine starts. The real daemon,
// in a network namespace of the test's own (a veth pair and nothing else, so that no
// mDNS packet leaves the machine) on a D-Bus of the test's own; its /run is a private tmpfs.
TEST(LinkAdvertiser, AdvertisesTheServiceThroughAvahiOnceTheDaemonIsThere) {
    // Named outright, as the PATH of a test run often lacks the sbin folders. The same list
    // becomes the PATH of the daemon's shell further down.
    const QStringList sbin{QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
                           QStringLiteral("/bin")};
    for (const char* tool : {"dbus-daemon", "avahi-daemon", "unshare", "ip"}) {
        TEST_NEEDS(!QStandardPaths::findExecutable(QString::fromLatin1(tool), sbin).isEmpty(),
                   std::string(tool) + " is not installed");
    }
    TEST_NEEDS(geteuid() == 0, "a network namespace needs root");
    // Being root is not enough, for instance in a container without the needed capabilities, so
    // the namespaces are tried out with a command that does nothing.
    TEST_NEEDS(
        QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("true")}) == 0,
        "this machine cannot make network namespaces");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Fetched before the advertiser is made, because this call sets the bus address it will use.
    const QString busSocket = testBusSocket();
    {
        // The inner block closes the file, so its contents are on disk before the daemon reads
        // them. The policy is fully open, since the bus would otherwise refuse avahi-daemon its
        // name.
        QFile config(folder.filePath(QStringLiteral("bus.conf")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
                     "  <listen>unix:path=" +
                     QFile::encodeName(busSocket) +
                     "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                     "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n    <allow send_destination=\"*\"/>\n"
                     "    <allow receive_sender=\"*\"/>\n  </policy>\n</busconfig>\n");
    }
    {
        QFile config(folder.filePath(QStringLiteral("avahi.conf")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("[server]\nhost-name=snapwell-ci\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=mdns0\n"
                     "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\n"
                     "publish-workstation=no\n");
    }
    LinkAdvertiser advertiser;
    advertiser.advertise(
        QStringLiteral("Lumabo Booth"), Omberly::LinkService::bonjourType, 8765,
        Omberly::LinkService::txtRecord({Omberly::LinkRole::display, Omberly::LinkRole::console}));
    // Neither a bus nor a daemon yet: unavailable, and looking for them.
    EXPECT_TRUE(eventually([&] { return advertiser.status() == Status::unavailable; }, kAdvertiseBound));

    QProcess dbus;
    dbus.setProcessChannelMode(QProcess::MergedChannels);
    dbus.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--config-file=") + folder.filePath(QStringLiteral("bus.conf")),
                QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    // Declared right after the process, so an assertion that leaves the test early still stops the
    // daemon.
    const Stopping stopsDBus{dbus};
    ASSERT_TRUE(dbus.waitForStarted(kAdvertiseBound));
    // Also ends when the daemon has exited, so a bad configuration shows up at once and not after
    // the full wait. The next assertion tells the two cases apart and prints the daemon's output.
    ASSERT_TRUE(eventually([&] { return QFile::exists(busSocket) || dbus.state() == QProcess::NotRunning; },
                           kAdvertiseBound));
    ASSERT_TRUE(QFile::exists(busSocket)) << dbus.readAll().toStdString();

    QProcess avahi;
    avahi.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + busSocket);
    environment.insert(QStringLiteral("PATH"), sbin.join(u':'));
    avahi.setProcessEnvironment(environment);
    // Both ends of the veth pair are brought up, as one end has no carrier without the other. The
    // tmpfs hides any files the machine's own avahi-daemon keeps in /run. exec replaces the shell,
    // so terminate() reaches the daemon directly. The bus stays reachable because a socket with a
    // path does not belong to a network namespace.
    const QString script = QStringLiteral(
        "set -e; ip link set lo up; ip link add mdns0 type veth peer name mdns1; "
        "ip addr add 10.213.0.1/24 dev mdns0; ip link set mdns0 up; ip link set mdns1 up; "
        "mount -t tmpfs tmpfs /run; exec avahi-daemon -f \"$1\" --no-rlimits --no-drop-root --no-chroot");
    // Private propagation keeps the mount on /run from reaching the machine itself. After the
    // script, the second "sh" becomes $0 and the configuration path $1.
    avahi.start(QStringLiteral("unshare"),
                {QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                 QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                 QStringLiteral("sh"), folder.filePath(QStringLiteral("avahi.conf"))});
    const Stopping stopsAvahi{avahi};
    ASSERT_TRUE(avahi.waitForStarted(kAdvertiseBound));
    QByteArray avahiLog;
    // The output is gathered over several reads, as the startup line may arrive in pieces. An
    // early exit ends the wait too, so the text is checked once more below.
    const bool started = eventually(
        [&] {
            avahiLog += avahi.readAll();
            return avahiLog.contains("Server startup complete") || avahi.state() == QProcess::NotRunning;
        },
        kAdvertiseBound);
    if (!started || !avahiLog.contains("Server startup complete")) {
        FAIL() << "avahi-daemon did not start: " << QByteArray(avahiLog + avahi.readAll()).toStdString();
    }

    EXPECT_TRUE(eventually([&] { return advertiser.status() == Status::advertising; }, kAdvertiseBound));
    EXPECT_EQ(advertiser.advertisedName(), QStringLiteral("Lumabo Booth"));

    // A browsing client on the same daemon resolves it with its port and TXT record.
    AvahiQtPoll poll;
    int error = 0;
    AvahiClient* browser = avahi_client_new(poll.poll(), AvahiClientFlags(0), nullptr, nullptr, &error);
    ASSERT_NE(browser, nullptr) << avahi_strerror(error);
    Resolution resolution;
    // The resolver is given the address of resolution, so it has to be freed before that goes out
    // of scope.
    AvahiServiceResolver* resolver = avahi_service_resolver_new(
        browser, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, "Lumabo Booth", "_snapwell._tcp", nullptr,
        AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &resolved, &resolution);
    ASSERT_NE(resolver, nullptr);
    EXPECT_TRUE(eventually([&] { return resolution.done; }, kAdvertiseBound));
    EXPECT_TRUE(resolution.found);
    EXPECT_EQ(resolution.port, 8765);
    EXPECT_EQ(resolution.txt.value(QStringLiteral("roles")), QStringLiteral("display,console"));
    EXPECT_EQ(resolution.txt.value(QStringLiteral("v")), QStringLiteral("9"));
    // The resolver goes first: avahi_client_free() frees whatever still belongs to the client, and
    // freeing the resolver after that would be a second time.
    avahi_service_resolver_free(resolver);
    avahi_client_free(browser);

    // The companion's browser lists it for a console, with the address it is reached at.
    LinkBrowser booths;
    // Whenever the browser tells of a change, a browser without discovery lists no booth.
    int listedWhileUnavailable = 0;
    // Runs inside the signals, because a list that is stale for just a moment would slip between
    // two looks of a polling check. Connected before start(), so the first change is seen as well.
    const auto look = [&] {
        if (booths.status() == LinkBrowser::Status::unavailable && !booths.services().isEmpty()) {
            ++listedWhileUnavailable;
        }
    };
    QObject::connect(&booths, &LinkBrowser::statusChanged, look);
    QObject::connect(&booths, &LinkBrowser::servicesChanged, look);
    booths.start();
    EXPECT_TRUE(eventually(
        [&] {
            return LinkBrowser::acceptedNames(booths.services(), Omberly::LinkRole::console) ==
                   QStringList{QStringLiteral("Lumabo Booth")};
        },
        kAdvertiseBound));
    EXPECT_EQ(booths.status(), LinkBrowser::Status::browsing);
    // Each of the booth's instances resolves in its own time; once its IPv4 one has, that is where it is
    // reached, whatever resolved before it.
    std::optional<LinkEndpoint> endpoint;
    // The endpoint is kept outside the lambda, so a failure can print the last host seen and the
    // checks below can read the port.
    EXPECT_TRUE(eventually(
        [&] {
            endpoint = LinkBrowser::endpointOf(booths.services(), QStringLiteral("Lumabo Booth"));
            return endpoint && endpoint->host == QStringLiteral("10.213.0.1");
        },
        kAdvertiseBound))
        << (endpoint ? endpoint->host.toStdString() : "no address");
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->port, 8765);

    // The daemon goes: discovery unavailable again, and the advertiser waits for it.
    stopProcess(avahi);
    // Only avahi-daemon has gone and the bus still runs, so this is the loss of the daemon alone.
    // Advertiser and browser both have to notice it, and the browser has to empty its list.
    EXPECT_TRUE(eventually([&] { return advertiser.status() == Status::unavailable; }, kAdvertiseBound));
    EXPECT_TRUE(
        eventually([&] { return booths.status() == LinkBrowser::Status::unavailable; }, kAdvertiseBound));
    EXPECT_TRUE(booths.services().isEmpty());
    EXPECT_EQ(listedWhileUnavailable, 0);
    advertiser.stop();
}
