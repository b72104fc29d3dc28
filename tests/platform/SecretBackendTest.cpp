#include "Platform/SecretBackend.h"
#include "Platform/SecretServiceCalls.h"

#include "support/FileTraps.h"
#include "support/Needs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace Platform;
using namespace std::chrono_literals;

namespace {

// The hand-written JSON in the tests below spells this name out. The two must agree, or the items
// there would be looked up under another service and read as absent.
const QString kService = QStringLiteral("Snapwell.secrets");

// Texts that must come back byte for byte.
const QString kSecrets[] = {
    QStringLiteral("8015"),
    QStringLiteral("pässwörd ✓ 🎉 Ελένη"),
    QStringLiteral("with \"quotes\", \\ and\nnew lines"),
    QStringLiteral("  spaces at both ends  "),
    QString(QChar(0xFEFF)) + QStringLiteral("starts with a byte-order mark"),
};

// Gives 0 when the path cannot be examined, which matches none of the modes the tests expect, so a
// missing file fails the comparison. `stat` follows links, so for a link these are the target's
// bits.
unsigned modeBits(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    // Drops the file type and the special bits: a regular file's 0100600 becomes 0600.
    return info.st_mode & 0777;
}

} // namespace

// --- File backend ----------------------------------------------------------------------------------

TEST(FileSecretBackend, SecretsRoundTripUnchanged) {
    QTemporaryDir dir;
    // The folder does not exist yet, so the first write has to create it.
    FileSecretBackend backend(dir.filePath(QStringLiteral("secrets")));
    for (const QString& secret : kSecrets) {
        ASSERT_TRUE(backend.write(kService, QStringLiteral("a"), secret));
        // Compares status and text together. The parentheses around `SecretRead{...}` keep the
        // preprocessor from taking its comma for one between macro arguments.
        EXPECT_EQ(backend.read(kService, QStringLiteral("a")), (SecretRead{SecretStatus::found, secret}));
        // A fresh instance reads the file, not a cache.
        FileSecretBackend again(dir.filePath(QStringLiteral("secrets")));
        EXPECT_EQ(again.read(kService, QStringLiteral("a")).secret, secret);
    }
}

// An item is known by service and account together. The test gives two services the same account
// name and one service two accounts, then checks that overwriting or removing one item leaves the
// others alone.
TEST(FileSecretBackend, AccountsAndServicesAreApartAndRemovalIsExact) {
    QTemporaryDir dir;
    FileSecretBackend backend(dir.path());
    EXPECT_EQ(backend.read(kService, QStringLiteral("a")).status, SecretStatus::absent);
    EXPECT_TRUE(backend.remove(kService, QStringLiteral("a"))); // nothing there is no error

    ASSERT_TRUE(backend.write(kService, QStringLiteral("a"), QStringLiteral("first")));
    ASSERT_TRUE(backend.write(kService, QStringLiteral("b"), QStringLiteral("other")));
    ASSERT_TRUE(
        backend.write(QStringLiteral("Other.service"), QStringLiteral("a"), QStringLiteral("elsewhere")));
    // The same service and account as the first write, so this replaces "first" and adds no second
    // item.
    ASSERT_TRUE(backend.write(kService, QStringLiteral("a"), QStringLiteral("second")));
    EXPECT_EQ(backend.read(kService, QStringLiteral("a")).secret, QStringLiteral("second"));

    // Only this pair may go: "b" shares its service and the item in "Other.service" shares its
    // account, and both must still be readable.
    ASSERT_TRUE(backend.remove(kService, QStringLiteral("a")));
    EXPECT_EQ(backend.read(kService, QStringLiteral("a")).status, SecretStatus::absent);
    EXPECT_EQ(backend.read(kService, QStringLiteral("b")).secret, QStringLiteral("other"));
    EXPECT_EQ(backend.read(QStringLiteral("Other.service"), QStringLiteral("a")).secret,
              QStringLiteral("elsewhere"));
}

TEST(FileSecretBackend, FolderIsOwnerOnlyAndFileIs0600) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data/secrets"));
    QDir().mkpath(folder);
    // Set explicitly, since the mode `mkpath` leaves depends on the umask. These flags add up to
    // 0755, so the check below sees a folder that really had to be tightened.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    FileSecretBackend backend(folder);
    ASSERT_TRUE(backend.write(kService, QStringLiteral("a"), QStringLiteral("secret")));

    EXPECT_EQ(modeBits(folder), 0700u); // tightened from 0755
    EXPECT_EQ(modeBits(backend.filePath()), 0600u);
    EXPECT_EQ(backend.filePath(), folder + QStringLiteral("/secrets.json"));
}

// A write that fails halfway must leave the old file whole. The failure is forced by the system's
// limit on file size, which lets a few bytes through and then refuses the rest.
TEST(FileSecretBackend, FailedWriteKeepsThePreviousSecret) {
    QTemporaryDir dir;
    FileSecretBackend backend(dir.path());
    ASSERT_TRUE(backend.write(kService, QStringLiteral("a"), QStringLiteral("old")));
    // Only the size is used, to set the limit just above what the file already takes.
    const QByteArray before = [&] {
        QFile f(backend.filePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    // A file-size limit makes the real write fail even for root, which ignores permissions.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the system call fails with an error that the backend can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Sixteen bytes more than the present file, far too few for the 4000 characters written below.
    // Only the soft limit is lowered, so it can be raised again without privileges.
    small.rlim_cur = static_cast<rlim_t>(before.size() + 16);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = backend.write(kService, QStringLiteral("a"), QString(4000, QLatin1Char('x')));
    // Both settings hold for the whole process, so they are put back before any check can report a
    // failure or leave the test.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(backend.read(kService, QStringLiteral("a")).secret, QStringLiteral("old"));
    // No temporary is left beside the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("secrets.json")});
}

TEST(FileSecretBackend, OversizedSecretIsRefusedAndTheOldOneStays) {
    QTemporaryDir dir;
    FileSecretBackend backend(dir.path());
    ASSERT_TRUE(backend.write(kService, QStringLiteral("a"), QStringLiteral("old")));
    // One over the limit. Each `x` is a single byte in UTF-8, so the number of characters is also
    // the number of bytes.
    EXPECT_FALSE(backend.write(kService, QStringLiteral("a"),
                               QString(static_cast<qsizetype>(SecretBackend::maxSecretBytes) + 1, u'x')));
    EXPECT_EQ(backend.read(kService, QStringLiteral("a")).secret, QStringLiteral("old"));
}

// A damaged store fails reads and removals but does not block a write, which starts a new file and
// moves the old content to a `.bad` file beside it, so nothing is lost.
TEST(FileSecretBackend, DamagedFileReadsAsFailedAndIsKeptAsideOnWrite) {
    struct Case {
        const char* what;
        QByteArray content;
    };
    // One case breaks off in the middle of the JSON, one is valid JSON of the wrong shape, and one
    // is a single byte over the size limit.
    const Case cases[] = {
        {"not JSON", "{\"Snapwell.secrets\": {\"a\": "},
        {"not an object", "[1, 2]"},
        {"too large", QByteArray(FileSecretBackend::maxFileBytes + 1, ' ')},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that a `.bad` file from the case before cannot satisfy
        // the checks.
        QTemporaryDir dir;
        FileSecretBackend backend(dir.path());
        QFile file(backend.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();

        // Unreadable is not "absent": a caller must not take it for an empty store.
        EXPECT_EQ(backend.read(kService, QStringLiteral("a")).status, SecretStatus::failed) << c.what;
        // Unlike removal from a store that does not exist, which succeeds: here nobody can tell
        // whether the item is there.
        EXPECT_FALSE(backend.remove(kService, QStringLiteral("a"))) << c.what;

        ASSERT_TRUE(backend.write(kService, QStringLiteral("a"), QStringLiteral("new"))) << c.what;
        EXPECT_EQ(backend.read(kService, QStringLiteral("a")).secret, QStringLiteral("new")) << c.what;
        QFile bad(backend.filePath() + QStringLiteral(".bad"));
        ASSERT_TRUE(bad.open(QIODevice::ReadOnly)) << c.what;
        EXPECT_EQ(bad.readAll(), c.content) << c.what;
        // The file set aside may still hold secrets, so it has to be as private as the store
        // itself.
        EXPECT_EQ(modeBits(bad.fileName()), 0600u) << c.what;
    }
}

TEST(FileSecretBackend, AFileOpenToOthersIsRestrictedWhenRead) {
    QTemporaryDir dir;
    FileSecretBackend backend(dir.path());
    const QString secret = QStringLiteral("hunter2-swordfish");
    ASSERT_TRUE(backend.write(kService, QStringLiteral("a"), secret));
    // Opens the file to everyone after the backend wrote it, as another program might.
    ASSERT_EQ(::chmod(QFile::encodeName(backend.filePath()).constData(), 0644), 0);

    // Set up after the write and the `chmod`, so the messages counted below come from the reads.
    FileTraps::Messages log;
    EXPECT_EQ(backend.read(kService, QStringLiteral("a")), (SecretRead{SecretStatus::found, secret}));
    EXPECT_EQ(modeBits(backend.filePath()), 0600u);
    const QStringList warnings = log.containing(backend.filePath());
    ASSERT_EQ(warnings.size(), 1);
    // The warning has to name the mode as it was found, not the 0600 it was changed to.
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("0644")));
    // The log must hold the secret neither as plain text nor in Base64, the form in which the file
    // keeps it.
    for (const QString& line : log.all()) {
        EXPECT_FALSE(line.contains(secret));
        EXPECT_FALSE(line.contains(QString::fromLatin1(secret.toUtf8().toBase64())));
    }
    // Once restricted, a read says nothing more.
    EXPECT_EQ(backend.read(kService, QStringLiteral("a")).status, SecretStatus::found);
    EXPECT_EQ(log.all().size(), 1);
}

// Something other than a regular file stands at the store's path. Reading must fail without
// blocking on the FIFO or following the link, and writing must replace the entry itself, leaving
// the link's target untouched in content and mode.
TEST(FileSecretBackend, AFifoOrALinkInPlaceIsNeitherReadNorFollowed) {
    for (const bool fifo : {true, false}) {
        QTemporaryDir dir;
        FileSecretBackend backend(dir.filePath(QStringLiteral("secrets")));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("secrets"))));
        const QString outside = dir.filePath(QStringLiteral("other.json"));
        {
            // The inner scope closes the file, so its content is written out before anything else
            // looks at it.
            QFile other(outside);
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            // Well-formed and holding the very service and account asked for below, so a read that
            // followed the link would find an item instead of failing.
            other.write(R"({"Snapwell.secrets": {"a": "b3V0c2lkZQ=="}})");
        }
        // Readable by others on purpose: a backend that followed the link would tighten this mode,
        // as it does for its own file, and the check for 0644 further down would notice.
        ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0644), 0);
        if (fifo) {
            ASSERT_TRUE(FileTraps::makeFifo(backend.filePath()));
        } else {
            ASSERT_TRUE(QFile::link(outside, backend.filePath()));
        }

        SecretRead read;
        // Opening a FIFO for reading waits for a writer. Run through `finishes`, a blocked call
        // shows up as a failed assertion instead of hanging the tests.
        ASSERT_TRUE(FileTraps::finishes([&] { read = backend.read(kService, QStringLiteral("a")); },
                                        {backend.filePath()}));
        EXPECT_EQ(read.status, SecretStatus::failed) << fifo;
        // A write puts a file of its own in the link's or the FIFO's place.
        bool written = false;
        // Opening a FIFO for writing can block as well, when nobody reads from it.
        ASSERT_TRUE(FileTraps::finishes(
            [&] { written = backend.write(kService, QStringLiteral("a"), QStringLiteral("new")); },
            {backend.filePath()}));
        EXPECT_TRUE(written) << fifo;
        EXPECT_EQ(backend.read(kService, QStringLiteral("a")).secret, QStringLiteral("new"));
        EXPECT_FALSE(QFileInfo(backend.filePath()).isSymLink());
        EXPECT_EQ(modeBits(outside), 0644u);
        QFile other(outside);
        ASSERT_TRUE(other.open(QIODevice::ReadOnly));
        EXPECT_EQ(other.readAll(), QByteArray(R"({"Snapwell.secrets": {"a": "b3V0c2lkZQ=="}})"));
    }
}

// One bad item does not spoil the file: its neighbours stay readable, and an account that is not
// there is still absent, not failed. That differs from a file that cannot be parsed, where every
// read fails.
TEST(FileSecretBackend, ItemsThatAreNoUtf8TextReadAsFailed) {
    QTemporaryDir dir;
    FileSecretBackend backend(dir.path());
    QFile file(backend.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 1234, not Base64, and the Base64 of the bytes FF FE.
    file.write(
        R"({"Snapwell.secrets": {"number": 1234, "text": "pässwort", "bytes": "//4=", "ok": "b2s="}})");
    file.close();
    for (const char* account : {"number", "text", "bytes"}) {
        EXPECT_EQ(backend.read(kService, QString::fromLatin1(account)).status, SecretStatus::failed)
            << account;
    }
    EXPECT_EQ(backend.read(kService, QStringLiteral("ok")).secret, QStringLiteral("ok"));
    EXPECT_EQ(backend.read(kService, QStringLiteral("missing")).status, SecretStatus::absent);
}

// --- Choice of backend ---------------------------------------------------------------------------------

TEST(SecretBackend, ChoiceFollowsOverrideThenBusThenProbe) {
    using Kind = SecretBackend::Kind;
    // `probed` is the expectation that the probe is called at all. It may wait on the bus, so it
    // must not run where the answer is already settled.
    struct Case {
        const char* override;
        const char* bus;
        bool probeSucceeds;
        Kind expected;
        bool probed;
    };
    const char* const bus = "unix:path=/run/user/0/bus";
    // A known override wins outright: "secret-service" is chosen even with no bus and a probe that
    // would fail. Without an override, an empty bus address means the file, unprobed; otherwise
    // the probe decides. The last case shows that overrides are case-sensitive: "FILE" counts as
    // unknown, so the successful probe leads to the Secret Service.
    const Case cases[] = {
        {"file", bus, true, Kind::file, false},
        {"secret-service", "", false, Kind::secretService, false},
        {"", "", true, Kind::file, false},
        {"", bus, true, Kind::secretService, true},
        {"", bus, false, Kind::file, true},
        {"keychain", bus, false, Kind::file, true}, // unknown values are ignored
        {"FILE", bus, true, Kind::secretService, true},
    };
    for (const Case& c : cases) {
        bool probed = false;
        // The lambda stands in for the real probe: it notes that it was called and gives the
        // case's answer, so no bus is needed.
        const Kind kind =
            SecretBackend::chooseKind(QString::fromLatin1(c.override), QString::fromLatin1(c.bus), [&] {
                probed = true;
                return c.probeSucceeds;
            });
        EXPECT_EQ(kind, c.expected) << c.override << " / " << c.bus;
        EXPECT_EQ(probed, c.probed) << c.override << " / " << c.bus;
    }
}

TEST(SecretBackend, SelectHonoursTheOverride) {
    qputenv("LUMABO_SECRET_BACKEND", "file");
    const auto backend = SecretBackend::select();
    // Unset before the assertions, which may leave the test early; the variable would otherwise
    // steer later selections in this process.
    qunsetenv("LUMABO_SECRET_BACKEND");
    ASSERT_NE(std::dynamic_pointer_cast<FileSecretBackend>(backend), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<FileSecretBackend>(backend)->filePath(),
              FileSecretBackend::defaultFolder() + QStringLiteral("/secrets.json"));
}

namespace {

// A Unix socket that accepts connections (the kernel's backlog does) and never reads from them.
bool listenSilently(const QByteArray& path) {
    // On success the descriptor is left open for the life of the process. Closing it would make
    // connections be refused at once, and a refusal is not the silence these tests need.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the field, not just fit it: the remaining zeroed byte ends the
    // string.
    if (fd < 0 || static_cast<size_t>(path.size()) >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // `accept` is never called. The kernel completes connections up to the backlog by itself, so a
    // client connects and then waits for a reply.
    return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 4) == 0;
}

// Points this process's session bus at a silent socket in `dir`; ends the (death test) process with 3
// when it cannot.
void useSilentBus(const QTemporaryDir& dir) {
    // Has to run before the process first uses D-Bus, because a connection already made would not
    // take up the new address.
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("bus")));
    if (!listenSilently(path)) {
        std::_Exit(3);
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
}

} // namespace

// A session bus that accepts connections and never answers must not hang the probe. Runs in a fresh
// process: the D-Bus connection, once attempted, is shared by everything in the process.
TEST(SecretServiceBackendDeathTest, ProbeGivesUpOnASilentBus) {
    // In this style the child runs the test program anew instead of going on from a fork, so it
    // inherits no bus connection from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QTemporaryDir dir;
            useSilentBus(dir);
            QElapsedTimer timer;
            timer.start();
            const bool ok = SecretServiceBackend::probe(300ms);
            // Far below the bus's own 25-second reply timeout: the probe's bound ended it, however
            // busy the machine is.
            std::_Exit(!ok && timer.elapsed() < 20000 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Calls of a backend share one queue: one that does not answer is cancelled at its bound, and the next
// call is bounded too rather than stuck behind it.
TEST(SecretServiceBackendDeathTest, CallsGiveUpOnASilentBusOneAfterAnother) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if the read reports failed, not absent, and the write that
    // follows it on the same backend is refused too.
    EXPECT_EXIT(
        {
            QTemporaryDir dir;
            useSilentBus(dir);
            SecretServiceBackend backend(300ms);
            const SecretRead first = backend.read(QStringLiteral("Lumabo.test"), QStringLiteral("a"));
            const bool stored =
                backend.write(QStringLiteral("Lumabo.test"), QStringLiteral("a"), QStringLiteral("x"));
            std::_Exit(first.status == SecretStatus::failed && !stored ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// --- Secret Service --------------------------------------------------------------------------------

namespace {

// The Secret Service test needs a session bus with an unlocked keyring; CI always provides one.
bool secretServiceUsable() {
    // Without a bus address the probe is not tried at all.
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && SecretServiceBackend::probe();
}

} // namespace

TEST(SecretServiceBackend, SecretsRoundTripAndReplaceInPlace) {
    TEST_NEEDS(secretServiceUsable(), "no session bus with an unlocked keyring");
    // A service of this run's own, so that nothing of the user's is touched.
    const QString service =
        QStringLiteral("Lumabo.test.") + QString::number(QRandomGenerator::system()->generate64(), 16);
    SecretServiceBackend backend;
    // Nothing can be stored yet under a name just drawn at random, so this also shows that a
    // missing item is told apart from a failure.
    EXPECT_EQ(backend.read(service, QStringLiteral("a")).status, SecretStatus::absent);
    for (const QString& secret : kSecrets) {
        // Each pass writes to the same account, so from the second one on this replaces an item.
        ASSERT_TRUE(backend.write(service, QStringLiteral("a"), secret));
        EXPECT_EQ(backend.read(service, QStringLiteral("a")), (SecretRead{SecretStatus::found, secret}));
    }
    // A second account, to show that removing "a" takes nothing else of the service with it.
    ASSERT_TRUE(backend.write(service, QStringLiteral("b"), QStringLiteral("other")));
    ASSERT_TRUE(backend.remove(service, QStringLiteral("a")));
    EXPECT_EQ(backend.read(service, QStringLiteral("a")).status, SecretStatus::absent);
    // Removing what is already gone counts as success, as with the file backend.
    EXPECT_TRUE(backend.remove(service, QStringLiteral("a")));
    EXPECT_EQ(backend.read(service, QStringLiteral("b")).secret, QStringLiteral("other"));

    // Bytes that are not UTF-8 are no secret, and not "absent" either.
    SecretServiceCalls::Cancel cancel;
    // Stored by the lower-level call, which takes raw bytes, while the backend's `write` takes a
    // QString. It goes to the service and account that held "other", so reading the old text below
    // would mean the item was not replaced.
    ASSERT_EQ(SecretServiceCalls::store(service.toStdString(), "b", "test", "\xff\xfe", cancel).outcome,
              SecretServiceCalls::Outcome::ok);
    EXPECT_EQ(backend.read(service, QStringLiteral("b")).status, SecretStatus::failed);
    // An item that cannot be read as text can still be removed. It is the last one this test
    // stored, so the keyring is left as it was.
    EXPECT_TRUE(backend.remove(service, QStringLiteral("b")));
}
