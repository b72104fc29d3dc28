/*
 * Drives a PairingStore through its public calls and checks both what it answers and what it
 * leaves behind in the defaults and in a fake secret store. Time is passed in as an argument
 * through at(), so windows, code lifetimes and pruning are tested at their exact edges without
 * waiting. A pairing runs in a fixed order: open the window, authenticate to get a pending code,
 * reveal its digits to one connection, then fail it or register the device. Stores made from one
 * Fixture share their storage, which is how a test sees what was saved.
 */
#include "link/PairingStore.h"
#include "support/FakeSecretBackend.h"
#include "support/LogCapture.h"

#include "Omberly/LinkAuth.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace Snapwell;
using Omberly::LinkRole;
using Result = PairingStore::Result;

namespace {

const QString kKey = QStringLiteral("pairedDisplays");
// The tests look the hashes up under this name, but it is never handed to the store, which gets
// only kKey. It therefore has to match the name the store forms itself.
const QString kSecretItem = QStringLiteral("Snapwell.link/pairedDisplays");
// Recent, since loading prunes devices not seen for 90 days before the real now; whole seconds.
const QDateTime kStart = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), QTimeZone::utc());

// Rounds to whole milliseconds, so that a product such as 59.999 * 1000 cannot lose a millisecond
// to floating point and move a check across the edge it is meant to sit on.
QDateTime at(double seconds) {
    return kStart.addMSecs(qRound64(seconds * 1000));
}

// A pairing store over defaults and a secret store of the test's own.
struct Fixture {
    // The code file setting is static and so shared by every store in the process. It is cleared
    // before a store is made, so that no test starts with a window opened by that aid.
    Fixture() {
        PairingStore::setCodeFileForTests(std::nullopt);
        defaults = Platform::UserDefaults::at(folder.path(), QStringLiteral("defaults"));
    }
    // Each call builds a new store over the same defaults and secrets. A second call therefore
    // acts as a restart: it knows only what an earlier store saved.
    std::unique_ptr<PairingStore> make() { return std::make_unique<PairingStore>(defaults, kKey, secrets); }
    // The window ends at at(3600), an hour after kStart, so the steps of a test have to stay
    // before that unless the closed window is what they test.
    std::unique_ptr<PairingStore> open() {
        auto store = make();
        store->setPairingOpenUntil(at(3600));
        return store;
    }
    QTemporaryDir folder;
    std::shared_ptr<Platform::UserDefaults> defaults;
    std::shared_ptr<FakeSecretBackend> secrets = std::make_shared<FakeSecretBackend>();
};

// The predicate gets a stored hash and tells whether it belongs to `token`. The token is captured
// by value, so the predicate may outlive the caller's string.
std::function<bool(const QString&)> provesWith(const QString& token) {
    return [token](const QString& hash) {
        return hash == Omberly::LinkAuth::tokenHash(token);
    };
}

// An empty function stands for a peer that sent no proof. Calling it would throw
// std::bad_function_call, so the store has to test it before use.
const std::function<bool(const QString&)> noProof;
const QUuid kSession = QUuid::createUuid();
const QUuid kOtherSession = QUuid::createUuid();

// Reveals every digit of the pending code to `session`; the code as revealed.
QString revealAll(PairingStore& store, const QString& deviceID, const QUuid& session, const QDateTime& now) {
    // Rounds go from 0 to 5, as a digit is given out only after the ones before it. A refused
    // round adds nothing, so the result is then shorter than six. EXPECT is used because ASSERT
    // cannot return from a function that has a result.
    QString code;
    for (int round = 0; round < 6; ++round) {
        const auto digit = store.revealDigit(round, deviceID, session, now);
        EXPECT_TRUE(digit) << round;
        code += digit.value_or(QString());
    }
    return code;
}

// An entry as the defaults hold it, without lastSeen, role or tokenHash. Dates are stored as
// seconds since the start of 2001, so the Unix time is lowered by 978'307'200. The pairing date is
// the present, which keeps the entry from being pruned on load.
QJsonObject storedEntry(int version, const QString& id = QStringLiteral("ipad")) {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), QStringLiteral("iPad")},
        {QStringLiteral("pairedAt"), static_cast<double>(QDateTime::currentSecsSinceEpoch() - 978'307'200)},
        {QStringLiteral("linkVersion"), version}};
}

} // namespace

// Each row gets its own fixture, so no pending code or device carries over. The accepted rows run
// with the window closed: a device that proves itself in its registered role needs no window. In
// the other rows the window alone decides between pairingNeeded and notPaired, whether the device
// is unknown, unproven or asking for another role.
TEST(PairingStore, AuthenticationByStoredDeviceRoleProofAndWindow) {
    const struct {
        const char* what;
        std::optional<LinkRole> registered; // none: no such device
        LinkRole asked;
        bool rightProof;
        bool sendsProof;
        bool windowOpen;
        Result expected;
    } cases[] = {
        {"known display with its proof", LinkRole::display, LinkRole::display, true, true, false,
         Result::accepted},
        {"known console with its proof", LinkRole::console, LinkRole::console, true, true, false,
         Result::accepted},
        {"display asking as console", LinkRole::display, LinkRole::console, true, true, true,
         Result::pairingNeeded},
        {"display asking as console, closed", LinkRole::display, LinkRole::console, true, true, false,
         Result::notPaired},
        {"console asking as display", LinkRole::console, LinkRole::display, true, true, true,
         Result::pairingNeeded},
        {"known device without a proof", LinkRole::display, LinkRole::display, true, false, true,
         Result::pairingNeeded},
        {"known device without a proof, closed", LinkRole::display, LinkRole::display, true, false, false,
         Result::notPaired},
        {"known device with a wrong proof", LinkRole::display, LinkRole::display, false, true, true,
         Result::pairingNeeded},
        {"unknown device, open", std::nullopt, LinkRole::display, true, true, true, Result::pairingNeeded},
        {"unknown device, closed", std::nullopt, LinkRole::display, true, true, false, Result::notPaired},
    };
    for (const auto& c : cases) {
        Fixture fixture;
        auto store = fixture.make();
        // Used as it stands in the rows without a registered device: the proof then matches a
        // token the store never gave out.
        QString token = QStringLiteral("not registered");
        if (c.registered) {
            token =
                *store->registerDevice(QStringLiteral("dev"), QStringLiteral("Dev"), *c.registered, at(0));
        }
        // Without this call the store has no open window, and registering above worked without
        // one.
        if (c.windowOpen) {
            store->setPairingOpenUntil(at(3600));
        }
        const auto proves =
            c.sendsProof ? provesWith(c.rightProof ? token : QStringLiteral("other")) : noProof;
        EXPECT_EQ(store->authenticate(QStringLiteral("dev"), QStringLiteral("Dev"), c.asked, proves, at(10)),
                  c.expected)
            << c.what;
        // Acceptance moves lastSeen from at(0) to at(10), and a second store has to read the same
        // time back. If it were kept only in memory, a device in regular use would be pruned by
        // its old date after a restart.
        if (c.expected == Result::accepted) {
            EXPECT_EQ(store->devices().first().lastSeen, at(10)) << c.what;
            EXPECT_EQ(fixture.make()->devices().first().lastSeen, at(10)) << c.what << ": saved";
        }
        // A code may be pending only when the answer was pairingNeeded. Accepted and refused peers
        // must not leave one behind.
        EXPECT_EQ(store->pending().has_value(), c.expected == Result::pairingNeeded) << c.what;
    }
}

TEST(PairingStore, ClosedWindowClearsALeftoverPendingPairing) {
    Fixture fixture;
    auto store = fixture.open();
    ASSERT_EQ(
        store->authenticate(QStringLiteral("a"), QStringLiteral("A"), LinkRole::display, noProof, at(0)),
        Result::pairingNeeded);
    // Attached after the first request, so the signal for the new code is not counted and the one
    // expected below is for the clearing.
    QSignalSpy pendingChanged(store.get(), &PairingStore::pendingChanged);
    // The window ends at exactly at(3600), and that instant already counts as closed.
    EXPECT_EQ(
        store->authenticate(QStringLiteral("a"), QStringLiteral("A"), LinkRole::display, noProof, at(3600)),
        Result::notPaired);
    EXPECT_FALSE(store->pending());
    EXPECT_EQ(pendingChanged.count(), 1);
}

TEST(PairingStore, CodesAreKeptReplacedAndTakenOverByTheirAge) {
    Fixture fixture;
    auto store = fixture.open();
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    ASSERT_EQ(store->authenticate(a, QStringLiteral("A"), LinkRole::display, noProof, at(0)),
              Result::pairingNeeded);
    const PairingStore::Pending first = *store->pending();
    // The code is text of exactly six digits, so a code below 100000 has to keep its leading
    // zeros.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(first.code).hasMatch());
    // A code lasts 300 seconds from the moment it is issued.
    EXPECT_EQ(first.expires, at(300));
    EXPECT_EQ(first.attempts, 0);
    EXPECT_FALSE(first.session);
    EXPECT_EQ(first.revealed, 0);

    // The same device again while its code is valid keeps it.
    EXPECT_EQ(store->authenticate(a, QStringLiteral("A"), LinkRole::display, noProof, at(200)),
              Result::pairingNeeded);
    EXPECT_EQ(*store->pending(), first);

    // Another device: busy for the first 60 seconds of the code, then it takes over.
    EXPECT_EQ(store->authenticate(b, QStringLiteral("B"), LinkRole::display, noProof, at(59.999)),
              Result::busy);
    EXPECT_EQ(*store->pending(), first);
    // Binds the code to kSession; failPairing answers notPaired for a code that has no connection
    // yet. The failure then issues a new code at at(30), so the 60 seconds of protection start
    // again and end at at(90), not at at(60).
    store->revealDigit(0, a, kSession, at(30));
    ASSERT_EQ(store->failPairing(a, kSession, at(30)), Result::newCode);
    ASSERT_EQ(store->pending()->attempts, 1);
    // The new code is 59 seconds old here and 60 on the next call, where the other device takes
    // over.
    EXPECT_EQ(store->authenticate(b, QStringLiteral("B"), LinkRole::display, noProof, at(89)), Result::busy);
    EXPECT_EQ(store->authenticate(b, QStringLiteral("B"), LinkRole::display, noProof, at(90)),
              Result::pairingNeeded);
    EXPECT_EQ(store->pending()->deviceID, b);
    EXPECT_EQ(store->pending()->deviceName, QStringLiteral("B"));
    EXPECT_EQ(store->pending()->attempts, 1) << "the failed codes carry over";
    // 90 + 300: the new code runs from the takeover, not from the code it replaced.
    EXPECT_EQ(store->pending()->expires, at(390));

    // An expired code is replaced for its own device too, attempts kept.
    const QString codeOfB = store->pending()->code;
    // A code is already expired at its `expires` time, so the request at exactly at(390) gets a
    // new code that lasts until at(690).
    EXPECT_EQ(store->authenticate(b, QStringLiteral("B"), LinkRole::display, noProof, at(390)),
              Result::pairingNeeded);
    EXPECT_EQ(store->pending()->expires, at(690));
    EXPECT_EQ(store->pending()->attempts, 1);
    // And an expired code of another device is no protection.
    EXPECT_EQ(store->authenticate(a, QStringLiteral("A"), LinkRole::display, noProof, at(990)),
              Result::pairingNeeded);
    EXPECT_EQ(store->pending()->deviceID, a);
    Q_UNUSED(codeOfB);
}

TEST(PairingStore, DigitsAreRevealedOnceInOrderToOneConnection) {
    Fixture fixture;
    auto store = fixture.open();
    const QString a = QStringLiteral("a");
    store->authenticate(a, QStringLiteral("A"), LinkRole::display, noProof, at(0));
    const QString code = store->pending()->code;

    // Each row differs from a valid first reveal in one respect. A code issued at at(0) expires at
    // at(300), so the third row also checks that the end itself is outside.
    const struct {
        const char* what;
        int round;
        QString device;
        QUuid session;
        QDateTime now;
    } refused[] = {
        {"round 1 before round 0", 1, a, kSession, at(1)},
        {"another device", 0, QStringLiteral("b"), kSession, at(1)},
        {"an expired code", 0, a, kSession, at(300)},
        {"a negative round", -1, a, kSession, at(1)},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(store->revealDigit(c.round, c.device, c.session, c.now)) << c.what;
    }
    // Refused calls must not advance the round, or the rightful connection would find round 0
    // already used.
    EXPECT_EQ(store->pending()->revealed, 0);

    // The first successful reveal ties the code to the session that asked. From then on another
    // session is refused, even for the next round in order.
    EXPECT_EQ(store->revealDigit(0, a, kSession, at(1)), code.mid(0, 1));
    EXPECT_EQ(store->pending()->session, kSession);
    EXPECT_FALSE(store->revealDigit(0, a, kSession, at(1))) << "round 0 again";
    EXPECT_FALSE(store->revealDigit(1, a, kOtherSession, at(1))) << "a second connection";
    QString rest;
    for (int round = 1; round < 6; ++round) {
        // The question mark takes the place of a refused digit, so that the comparison below shows
        // which round failed.
        rest += store->revealDigit(round, a, kSession, at(2)).value_or(QStringLiteral("?"));
    }
    EXPECT_EQ(rest, code.mid(1));
    EXPECT_EQ(store->pending()->revealed, 6);
    EXPECT_FALSE(store->revealDigit(6, a, kSession, at(3))) << "round 6";

    store->setPairingOpenUntil(at(2));
    auto closed = fixture.open();
    closed->authenticate(a, QStringLiteral("A"), LinkRole::display, noProof, at(0));
    // The code would have lasted until at(300), so what refuses the reveal at at(1) is the window,
    // which ends at that instant.
    closed->setPairingOpenUntil(at(1));
    EXPECT_FALSE(closed->revealDigit(0, a, kSession, at(1))) << "a closed window";
}

TEST(PairingStore, FailedCodesAreCountedForTheBoundConnectionOnly) {
    Fixture fixture;
    auto store = fixture.open();
    const QString a = QStringLiteral("a");
    store->authenticate(a, QStringLiteral("A"), LinkRole::display, noProof, at(0));
    const QString code = store->pending()->code;

    // Nothing revealed yet: no connection is bound, so no one can burn the code.
    EXPECT_EQ(store->failPairing(a, kSession, at(1)), Result::notPaired);
    ASSERT_TRUE(store->revealDigit(0, a, kSession, at(1)));
    EXPECT_EQ(store->failPairing(a, kOtherSession, at(1)), Result::notPaired) << "another connection";
    EXPECT_EQ(store->failPairing(QStringLiteral("b"), kSession, at(1)), Result::notPaired)
        << "another device";
    EXPECT_EQ(store->pending()->code, code);
    EXPECT_EQ(store->pending()->attempts, 0);

    // Four failures give new codes, the later ones each on a new connection (the cap holds across
    // reconnects); a code that expired after it was bound counts as well.
    EXPECT_EQ(store->failPairing(a, kSession, at(2)), Result::newCode);
    // Pairs of reveal time and failure time. In the second pair the code was issued at at(3) and
    // expired at at(303), long before it fails at at(500). The third reveal works because the code
    // issued at at(500) is fresh.
    const std::pair<QDateTime, QDateTime> revealAndFail[] = {
        {at(3), at(3)}, {at(4), at(500)}, {at(501), at(501)}};
    int failure = 1;
    EXPECT_EQ(store->pending()->attempts, failure);
    for (const auto& [revealAt, failAt] : revealAndFail) {
        ++failure;
        const QUuid session = QUuid::createUuid();
        ASSERT_TRUE(store->revealDigit(0, a, session, revealAt)) << failure;
        EXPECT_EQ(store->failPairing(a, session, failAt), Result::newCode) << failure;
        EXPECT_EQ(store->pending()->attempts, failure);
        // A new code starts unbound and with no digit shown, so a new connection can claim it.
        // Only the attempts survive.
        EXPECT_FALSE(store->pending()->session);
        EXPECT_EQ(store->pending()->revealed, 0);
        EXPECT_EQ(store->pending()->expires, failAt.addSecs(300));
    }
    // This is the fifth failure: one before the loop and three in it have brought attempts to 4.
    // Instead of a sixth code, the pending pairing and the window both go, so the request at
    // at(503) is refused although the window was set to last until at(3600).
    ASSERT_TRUE(store->revealDigit(0, a, kSession, at(502)));
    EXPECT_EQ(store->failPairing(a, kSession, at(502)), Result::tooManyAttempts);
    EXPECT_FALSE(store->pending());
    EXPECT_FALSE(store->pairingOpenUntil());
    EXPECT_EQ(store->authenticate(a, QStringLiteral("A"), LinkRole::display, noProof, at(503)),
              Result::notPaired);
}

TEST(PairingStore, AnExpiredBoundCodeStillCountsAsAFailure) {
    Fixture fixture;
    auto store = fixture.open();
    const QString a = QStringLiteral("a");
    store->authenticate(a, QStringLiteral("A"), LinkRole::display, noProof, at(0));
    ASSERT_TRUE(store->revealDigit(0, a, kSession, at(1)));
    EXPECT_EQ(store->failPairing(a, kSession, at(1000)), Result::newCode);
    EXPECT_EQ(store->pending()->attempts, 1);
    // 1000 + 300: the replacement runs from the time of the failure, not from the expiry of the
    // old code.
    EXPECT_EQ(store->pending()->expires, at(1300));
}

TEST(PairingStore, RegisteringKeepsOnlyTheTokenHashAndThatInTheSecretStore) {
    Fixture fixture;
    auto store = fixture.open();
    const QString a = QStringLiteral("a");
    store->authenticate(a, QStringLiteral("A"), LinkRole::console, noProof, at(0));
    revealAll(*store, a, kSession, at(1));
    // Ends the pairing before the device is registered, which shows that registering depends on
    // neither a pending code nor an open window.
    store->closePairing();
    EXPECT_FALSE(store->pending());
    const auto token = store->registerDevice(a, QStringLiteral("A's phone"), LinkRole::console, at(2));
    ASSERT_TRUE(token);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(*token).hasMatch())
        << token->toStdString();
    // Registering a known id again replaces its entry and issues another token, so the first token
    // no longer matches the stored hash. The role changes as well, from console to display.
    const auto again = store->registerDevice(a, QStringLiteral("A's phone"), LinkRole::display, at(3));
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *token);
    ASSERT_EQ(store->devices().size(), 1) << "replaced, not added";
    const PairingStore::Device& device = store->devices().first();
    EXPECT_EQ(device.tokenHash, Omberly::LinkAuth::tokenHash(*again));
    EXPECT_EQ(device.pairedAt, at(3));
    EXPECT_EQ(device.lastSeen, at(3));
    EXPECT_EQ(device.linkVersion, 7);
    EXPECT_FALSE(device.role) << "a display is kept without a role";
    EXPECT_EQ(store->tokenHash(a), device.tokenHash);

    // The defaults hold no secret: neither the token nor its hash.
    const QByteArray defaultsFile = [&] {
        QFile file(fixture.defaults->filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    EXPECT_FALSE(defaultsFile.contains(device.tokenHash.toLatin1()));
    EXPECT_FALSE(defaultsFile.contains("tokenHash"));
    EXPECT_FALSE(defaultsFile.contains(again->toLatin1()));
    EXPECT_TRUE(fixture.secrets->items.value(kSecretItem).contains(device.tokenHash));
    EXPECT_FALSE(fixture.secrets->items.value(kSecretItem).contains(*again));

    store->forget(a);
    EXPECT_TRUE(store->devices().isEmpty());
    // With the last device gone, the secret item is removed altogether and not kept as an empty
    // list.
    EXPECT_FALSE(fixture.secrets->items.contains(kSecretItem));
}

TEST(PairingStore, DeviceListIsStoredInItsJSONFormAndReadBack) {
    Fixture fixture;
    {
        auto store = fixture.make();
        // A quarter of a second is exact in binary, so it shows that fractions survive the trip
        // through JSON without adding a rounding error.
        store->registerDevice(QStringLiteral("ipad"), QStringLiteral("Guest iPad"), LinkRole::display,
                              at(0.25));
        store->registerDevice(QStringLiteral("phone"), QStringLiteral("Phone"), LinkRole::console, at(1));
    }
    const QJsonArray stored = fixture.defaults->object(kKey).toArray();
    ASSERT_EQ(stored.size(), 2);
    const QJsonObject ipad = stored[0].toObject();
    // QJsonObject gives its keys sorted, hence the alphabetical order. The full list also shows
    // that a display is stored without a role and that no tokenHash is written here.
    EXPECT_EQ(ipad.keys(),
              (QStringList{QStringLiteral("id"), QStringLiteral("lastSeen"), QStringLiteral("linkVersion"),
                           QStringLiteral("name"), QStringLiteral("pairedAt")}));
    const double since2001 = static_cast<double>(kStart.toSecsSinceEpoch() - 978'307'200) + 0.25;
    EXPECT_DOUBLE_EQ(ipad.value(QStringLiteral("pairedAt")).toDouble(), since2001);
    EXPECT_EQ(stored[1].toObject().value(QStringLiteral("role")).toString(), QStringLiteral("console"));

    auto reloaded = fixture.make();
    ASSERT_EQ(reloaded->devices().size(), 2);
    EXPECT_EQ(reloaded->devices()[0].id, QStringLiteral("ipad"));
    EXPECT_EQ(reloaded->devices()[0].pairedAt, at(0.25));
    EXPECT_EQ(reloaded->devices()[1].role, LinkRole::console);
    EXPECT_FALSE(reloaded->devices()[1].tokenHash.isEmpty());
}

TEST(PairingStore, LoadDropsDevicesPairedBeforeVersion7AndEntriesItCannotRead) {
    Fixture fixture;
    QJsonObject noVersion = storedEntry(7, QStringLiteral("none"));
    noVersion.remove(QStringLiteral("linkVersion"));
    // Versions 6 and none are dropped, 7 and 8 stay: a version newer than the current one is no
    // reason to drop a device.
    fixture.defaults->set(kKey, QJsonArray{storedEntry(6, QStringLiteral("six")), noVersion,
                                           storedEntry(7, QStringLiteral("seven")),
                                           storedEntry(8, QStringLiteral("eight"))});
    {
        TestSupport::LogCapture log;
        auto store = fixture.make();
        ASSERT_EQ(store->devices().size(), 2);
        EXPECT_EQ(store->devices()[0].id, QStringLiteral("seven"));
        EXPECT_EQ(store->devices()[1].id, QStringLiteral("eight"));
        EXPECT_TRUE(log.contains(
            QStringLiteral("PairingStore: dropped 2 device(s) paired before the link was encrypted")));
    }
    EXPECT_EQ(fixture.defaults->object(kKey).toArray().size(), 2) << "saved at once";

    // An entry that cannot be read costs only itself; numbers are checked before they become integers
    // or dates.
    const auto with = [](const QString& key, const QJsonValue& value) {
        QJsonObject entry = storedEntry(7, QStringLiteral("bad"));
        entry.insert(key, value);
        return entry;
    };
    // 9.3e18 lies just above the largest 64-bit signed integer, about 9.22e18, where a plain
    // conversion would be undefined. The value -7 is below 7 but has to count as unreadable, not
    // as an old pairing, and "Console" fails because the role is matched with its case.
    const QJsonObject badEntries[] = {
        QJsonObject{{QStringLiteral("id"), QStringLiteral("x")}},
        with(QStringLiteral("role"), QStringLiteral("Console")),
        with(QStringLiteral("linkVersion"), 1e300),
        with(QStringLiteral("linkVersion"), -1e300),
        with(QStringLiteral("linkVersion"), 9.3e18),
        with(QStringLiteral("linkVersion"), 7.5),
        with(QStringLiteral("linkVersion"), -7),
        with(QStringLiteral("linkVersion"), QStringLiteral("7")),
        with(QStringLiteral("pairedAt"), 1e300),
        with(QStringLiteral("pairedAt"), -1e300),
        with(QStringLiteral("pairedAt"), QStringLiteral("today")),
        with(QStringLiteral("lastSeen"), 1e300),
        with(QStringLiteral("lastSeen"), true),
    };
    for (const QJsonObject& bad : badEntries) {
        SCOPED_TRACE(QJsonDocument(bad).toJson(QJsonDocument::Compact).toStdString());
        Fixture broken;
        // The bad entry sits between two good ones, so a loader that stopped at it would lose
        // "last".
        const QJsonArray stored{storedEntry(7, QStringLiteral("first")), bad,
                                storedEntry(8, QStringLiteral("last"))};
        broken.defaults->set(kKey, stored);
        TestSupport::LogCapture log;
        auto store = broken.make();
        ASSERT_EQ(store->devices().size(), 2);
        EXPECT_EQ(store->devices()[0].id, QStringLiteral("first"));
        EXPECT_EQ(store->devices()[1].id, QStringLiteral("last"));
        EXPECT_TRUE(log.contains(
            QStringLiteral("PairingStore: dropped 1 paired device(s) whose entry could not be read")));
        // Unlike the old pairings above, whose removal is saved during loading, an unreadable
        // entry stays in the defaults after a load.
        EXPECT_EQ(broken.defaults->object(kKey), stored) << "left as it was until the next save";
    }

    // Neither value is an array, so there is no list to take entries from, and the store starts
    // empty.
    for (const QJsonValue& value : {QJsonValue(QStringLiteral("not json")), QJsonValue(42)}) {
        Fixture broken;
        broken.defaults->set(kKey, value);
        auto store = broken.make();
        EXPECT_TRUE(store->devices().isEmpty());
        EXPECT_EQ(broken.defaults->object(kKey), value) << "left as it was until the next save";
    }
}

TEST(PairingStore, HashesLeftInTheDefaultsMoveToTheSecretStore) {
    Fixture fixture;
    const QString hash = Omberly::LinkAuth::tokenHash(QStringLiteral("token"));
    QJsonObject entry = storedEntry(7);
    entry.insert(QStringLiteral("tokenHash"), hash);
    fixture.defaults->set(kKey, QJsonArray{entry});

    // The move first has to fail. The hash must leave the defaults only after the secret store has
    // taken it, or the device would have to pair again.
    fixture.secrets->failWrites = true;
    {
        auto store = fixture.make();
        EXPECT_EQ(store->tokenHash(QStringLiteral("ipad")), hash);
        EXPECT_EQ(fixture.defaults->object(kKey)
                      .toArray()[0]
                      .toObject()
                      .value(QStringLiteral("tokenHash"))
                      .toString(),
                  hash)
            << "not lost while the secret store refuses it";
    }
    fixture.secrets->failWrites = false;
    // Loading again tries the move again, and this time the hash disappears from the defaults. The
    // last store in this test can then have it only from the secret store.
    auto store = fixture.make();
    EXPECT_EQ(store->tokenHash(QStringLiteral("ipad")), hash);
    EXPECT_FALSE(
        fixture.defaults->object(kKey).toArray()[0].toObject().contains(QStringLiteral("tokenHash")));
    EXPECT_TRUE(fixture.secrets->items.value(kSecretItem).contains(hash));
    EXPECT_EQ(fixture.make()->tokenHash(QStringLiteral("ipad")), hash);
}

TEST(PairingStore, UnreadableSecretStoreAcceptsNoOneAndOverwritesNothing) {
    Fixture fixture;
    QString token;
    {
        auto store = fixture.make();
        token =
            *store->registerDevice(QStringLiteral("ipad"), QStringLiteral("iPad"), LinkRole::display, at(0));
    }
    // The secret item with only the iPad's hash in it, to compare with after a registration made
    // while it cannot be read.
    const QString kept = fixture.secrets->items.value(kSecretItem);
    fixture.secrets->failReads = true;
    auto store = fixture.make();
    ASSERT_EQ(store->devices().size(), 1);
    EXPECT_FALSE(store->tokenHash(QStringLiteral("ipad")));
    // The predicate agrees to anything, so the refusal has to come from the store, which must not
    // put a missing hash to it.
    EXPECT_EQ(store->authenticate(
                  QStringLiteral("ipad"), QStringLiteral("iPad"), LinkRole::display,
                  [](const QString&) { return true; }, at(1)),
              Result::notPaired)
        << "an empty hash proves nothing";
    // Saving now would write a list without the iPad's hash, since the store could not read it.
    // The new hash has to wait in memory while the item stays as it was.
    store->registerDevice(QStringLiteral("phone"), QStringLiteral("Phone"), LinkRole::console, at(2));
    EXPECT_EQ(fixture.secrets->items.value(kSecretItem), kept);

    // Once it can be read, both hashes are kept.
    fixture.secrets->failReads = false;
    // No device has this id, so the list does not change, but the call gives the store an occasion
    // to read the secrets again and save. The reloaded store below finds the phone's hash only if
    // it was written by then.
    store->forget(QStringLiteral("nobody"));
    EXPECT_EQ(store->tokenHash(QStringLiteral("ipad")), Omberly::LinkAuth::tokenHash(token));
    auto reloaded = fixture.make();
    EXPECT_TRUE(reloaded->tokenHash(QStringLiteral("ipad")));
    EXPECT_TRUE(reloaded->tokenHash(QStringLiteral("phone")));
}

TEST(PairingStore, DevicesUnseenForMoreThan90DaysArePruned) {
    Fixture fixture;
    auto store = fixture.make();
    store->registerDevice(QStringLiteral("a"), QStringLiteral("A"), LinkRole::display, at(0));
    store->registerDevice(QStringLiteral("b"), QStringLiteral("B"), LinkRole::display, at(1));
    // 90 days are 7'776'000 seconds. Device a was last seen 7'776'001 seconds before this time and
    // goes; b was seen exactly 7'776'000 seconds before and stays, as the limit itself is still
    // allowed.
    store->pruneStale(at(7'776'001));
    ASSERT_EQ(store->devices().size(), 1);
    EXPECT_EQ(store->devices().first().id, QStringLiteral("b")) << "seen exactly 90 days ago";
    EXPECT_EQ(fixture.make()->devices().size(), 1) << "saved";
}

TEST(PairingStore, CodeFileAidOpensOneWindowAndHoldsTheNewestCode) {
    Fixture fixture;
    const QString path = fixture.folder.filePath(QStringLiteral("code"));
    // Has to come after the fixture, whose constructor clears the setting, and before the store is
    // made, as the window is found open straight after construction.
    PairingStore::setCodeFileForTests(path);
    // A shared_ptr calls its deleter even for a null pointer, so the setting is cleared at the end
    // of the test and also when an ASSERT returns early. Otherwise the static path would stay set
    // for later tests.
    const std::shared_ptr<void> unset(nullptr,
                                      [](void*) { PairingStore::setCodeFileForTests(std::nullopt); });
    TestSupport::LogCapture log;
    auto store = fixture.make();

    ASSERT_TRUE(store->pairingOpenUntil());
    // The store opened this window by the real clock, so at() is no use here. Reading the time
    // after the store was made keeps the limit of 600 seconds valid however slowly the test runs.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_GT(*store->pairingOpenUntil(), now);
    EXPECT_LE(*store->pairingOpenUntil(), now.addSecs(600)) << "one window, never open for ever";
    EXPECT_EQ(
        log.linesStartingWith(QStringLiteral("PairingStore: test aid SNAPWELL_PAIRING_CODE_FILE")).size(), 1);

    const QString a = QStringLiteral("a");
    store->authenticate(a, QStringLiteral("A"), LinkRole::display, noProof, now);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole content is compared, so the file holds the code and nothing else, not even a line
    // end.
    EXPECT_EQ(file.readAll(), store->pending()->code.toUtf8());
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The same QFile is opened again below, and open() fails on a file that is still open.
    file.close();

    ASSERT_TRUE(store->revealDigit(0, a, kSession, now));
    ASSERT_EQ(store->failPairing(a, kSession, now), Result::newCode);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The failed code was replaced, and the file has to follow. An exact match also shows that the
    // new code was not appended to the old one.
    EXPECT_EQ(file.readAll(), store->pending()->code.toUtf8());
}
