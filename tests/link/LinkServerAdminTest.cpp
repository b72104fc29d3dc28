/*
 * The tests drive the server's admin requests over loopback connections: a console and a guest
 * screen are paired, an unlock proves the password, and each later request is judged by its
 * answer. The fixture's clock stands in for time, so lockouts of up to an hour are stepped through
 * at once. Password attempts and the secret backend are static state that outlives a test, so they
 * are reset around each one. Most answers are read as soon as the request has been delivered;
 * layout art and closing connections have to be waited for.
 */
#include "LinkServerTestSupport.h"

#include "Platform/SecretBackend.h"
#include "booth/admin/RemoteSettings.h"
#include "storage/AdminPassword.h"
#include "storage/SecretStore.h"

#include <gtest/gtest.h>

using namespace Snapwell;
using namespace LinkTest;
using Omberly::AdminRequest;
using Omberly::AdminResponse;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Omberly::LinkMessage;
using Omberly::LinkRole;

namespace {

const QString kPassword = QStringLiteral("tulip-42");
// Answers are compared whole, so these texts must match the server's wording to the letter.
const QString kUnlockFirst = QStringLiteral("Enter the admin password first.");
const QString kWrong = QStringLiteral("That password didn't work.");
const QString kLocked = QStringLiteral("Too many wrong passwords. Try again later.");

// A booth whose operator chose a password, with one console and one guest screen paired and connected.
class AdminFixture : public ::testing::Test {
protected:
    // The order matters: the backend has to point at the temporary directory before a password is
    // stored, and the attempt count has to be clear before a test starts guessing. `set` gives
    // back a value only on failure, hence the ASSERT_FALSE. A failed assertion here skips the test
    // body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(secretsDir.isValid());
        SecretStore::setBackend(std::make_shared<Platform::FileSecretBackend>(secretsDir.path()));
        AdminPassword::resetAttemptState();
        f = std::make_unique<ServerFixture>();
        ASSERT_FALSE(AdminPassword::set(kPassword, *f->engine.defaults).has_value());
        console = f->pair(phone);
        ASSERT_TRUE(phone.token.has_value());
        display = f->pair(ipad);
        ASSERT_TRUE(ipad.token.has_value());
    }
    // The server goes before the backend does, so it never runs with the backend already taken
    // away. Resetting a fixture that SetUp never got to build is harmless.
    void TearDown() override {
        f.reset();
        SecretStore::setBackend(nullptr);
        AdminPassword::resetAttemptState();
    }

    // Sends one request and gives the answer that came back for it, if one did.
    std::optional<AdminResponse> ask(const std::shared_ptr<LoopbackConnection>& connection,
                                     AdminRequest request) {
        // Ids start at 1 and are shared with `unlock`, so an answer left over from an earlier
        // request on the same connection is not mistaken for this one.
        const qint64 id = ++m_nextID;
        connection->deliver(adminMessage(id, std::move(request)));
        // Looks once, without waiting: an answer that arrives later reads as none.
        for (const auto& result : connection->messagesOf<LinkMessage::AdminResult>()) {
            if (result.id == id) {
                return result.response;
            }
        }
        return std::nullopt;
    }
    // The proof is made from the password and this connection's own nonce, so `device` must be the
    // one that `connection` belongs to. Like `ask`, it looks for the answer once, straight after
    // delivery.
    std::optional<AdminResponse> unlock(const std::shared_ptr<LoopbackConnection>& connection,
                                        const Device& device, const QString& password) {
        const qint64 id = ++m_nextID;
        connection->deliver(device.unlock(id, password, connection->nonce));
        for (const auto& result : connection->messagesOf<LinkMessage::AdminResult>()) {
            if (result.id == id) {
                return result.response;
            }
        }
        return std::nullopt;
    }
    static AdminResponse failed(const QString& text) { return AdminResponse::failed(text); }

    // Declared before the fixture, so the directory is removed only after everything that uses it
    // is gone.
    QTemporaryDir secretsDir;
    std::unique_ptr<ServerFixture> f;
    Device phone{QStringLiteral("phone-1"), QStringLiteral("Host's phone"), LinkRole::console};
    Device ipad{QStringLiteral("ipad-1"), QStringLiteral("Lobby iPad")};
    std::shared_ptr<LoopbackConnection> console;
    std::shared_ptr<LoopbackConnection> display;

private:
    qint64 m_nextID = 0;
};

} // namespace

TEST_F(AdminFixture, NothingButUnlockIsServedBeforeTheUnlock) {
    // A connection that has not finished its hello gets no answer at all.
    auto stranger = f->connect();
    // No answer at all differs from a refusal: a paired but locked console gets kUnlockFirst
    // below, a stranger gets nothing.
    EXPECT_EQ(ask(stranger, AdminRequest::ListEvents{}), std::nullopt);
    EXPECT_TRUE(stranger->messages().size() == 0);

    for (const AdminRequest& request :
         {AdminRequest(AdminRequest::ListEvents{}), AdminRequest(AdminRequest::Settings{}),
          AdminRequest(AdminRequest::LayoutArt{QStringLiteral("strip")}),
          AdminRequest(AdminRequest::RemoteIntent{BoothIntent::Start{}})}) {
        SCOPED_TRACE(request.caseName().toStdString());
        EXPECT_EQ(ask(console, request), failed(kUnlockFirst));
    }
    // The refused Start did not reach the engine either; it would have left the attract screen.
    EXPECT_EQ(f->engine.engine->screen(), BoothScreen::attract);

    EXPECT_EQ(unlock(console, phone, kPassword), AdminResponse(AdminResponse::Unlocked{}));
    const auto events = ask(console, AdminRequest::ListEvents{});
    ASSERT_TRUE(events && events->is<AdminResponse::Events>());
    EXPECT_EQ(events->as<AdminResponse::Events>()->list.events.size(), 1);
}

TEST_F(AdminFixture, UnlockIsRefusedWhileTheInitialPasswordIsInForce) {
    // With the stored password gone, the booth falls back to its initial one, which the next line
    // makes sure of.
    SecretStore::set(std::nullopt, SecretStore::adminPasswordAccount);
    ASSERT_TRUE(AdminPassword::isInitial(*f->engine.defaults));
    const QString initial = AdminPassword::current(*f->engine.defaults);
    const AdminResponse setFirst =
        failed(QStringLiteral("Set an admin password on the booth first (Admin → General), then try again."));
    // Six tries, because a fifth wrong proof already locks the link: had these counted, the unlock
    // at the end would be refused.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(unlock(console, phone, initial), setFirst);
    }
    // None of them counted: the right password, once chosen, unlocks at once.
    ASSERT_FALSE(AdminPassword::set(kPassword, *f->engine.defaults).has_value());
    EXPECT_EQ(unlock(console, phone, kPassword), AdminResponse(AdminResponse::Unlocked{}));
}

TEST_F(AdminFixture, WrongProofsFromEveryConsoleShareTheLinksOwnLockout) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(unlock(console, phone, QStringLiteral("guess")), failed(kWrong));
    }
    // A success clears the count. Otherwise the next guess, "a", would be the fifth and answered
    // with kLocked.
    EXPECT_EQ(unlock(console, phone, kPassword), AdminResponse(AdminResponse::Unlocked{}));

    // Guesses from two consoles add up to one count; guesses at the booth are not part of it.
    Device other{QStringLiteral("phone-2"), QStringLiteral("Other phone"), LinkRole::console};
    auto second = f->pair(other);
    ASSERT_TRUE(other.token.has_value());
    EXPECT_EQ(unlock(console, phone, QStringLiteral("a")), failed(kWrong));
    EXPECT_EQ(unlock(second, other, QStringLiteral("b")), failed(kWrong));
    // This guess goes through the booth's own gate. If the link counted it, "e" would be the fifth
    // wrong one and locked; as it is, a, b, d and e are four and "f" is the fifth.
    EXPECT_TRUE(std::holds_alternative<AdminPassword::Attempt::Wrong>(
        AdminPassword::attempt(QStringLiteral("c"), f->clock, *f->engine.defaults).value));
    EXPECT_EQ(unlock(second, other, QStringLiteral("d")), failed(kWrong));
    EXPECT_EQ(unlock(console, phone, QStringLiteral("e")), failed(kWrong));
    EXPECT_EQ(unlock(second, other, QStringLiteral("f")), failed(kLocked));
    // Locked: even the right proof, from any console; the booth's own gate stays open.
    EXPECT_EQ(unlock(second, other, kPassword), failed(kLocked));
    EXPECT_EQ(unlock(console, phone, kPassword), failed(kLocked));
    EXPECT_TRUE(std::holds_alternative<AdminPassword::Attempt::Success>(
        AdminPassword::attempt(kPassword, f->clock, *f->engine.defaults).value));
    // The connection that was unlocked before stays unlocked.
    EXPECT_TRUE(ask(console, AdminRequest::ListLayouts{})->is<AdminResponse::Layouts>());

    // A minute, not the booth gate's half minute; then the right proof unlocks.
    f->clock = f->clock.addSecs(59);
    EXPECT_EQ(unlock(second, other, kPassword), failed(kLocked));
    // At 60 seconds exactly the lockout is over, and the refused proofs made during it have not
    // prolonged it.
    f->clock = f->clock.addSecs(1);
    EXPECT_EQ(unlock(second, other, kPassword), AdminResponse(AdminResponse::Unlocked{}));
}

TEST_F(AdminFixture, RemoteLockoutsDoubleFromAMinuteUpToAnHour) {
    // Each lockout is over exactly at its end: the first guess after it is counted again.
    for (const qint64 seconds : {60, 120, 240, 480, 960, 1920, 3600, 3600}) {
        SCOPED_TRACE(seconds);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(unlock(console, phone, QStringLiteral("guess")), failed(kWrong));
        }
        EXPECT_EQ(unlock(console, phone, QStringLiteral("guess")), failed(kLocked));
        f->clock = f->clock.addSecs(seconds - 1);
        // One second before the end, still locked. This guess is not counted, since the next round
        // again gets four plain refusals before its lockout.
        EXPECT_EQ(unlock(console, phone, QStringLiteral("guess")), failed(kLocked));
        f->clock = f->clock.addSecs(1);
    }
    // A success starts the doubling afresh.
    EXPECT_EQ(unlock(console, phone, kPassword), AdminResponse(AdminResponse::Unlocked{}));
    for (int i = 0; i < 5; ++i) {
        unlock(console, phone, QStringLiteral("guess"));
    }
    // After the eight lockouts above, one that carried on the doubling would last 3600 seconds; 60
    // being enough shows that the success went back to the first step.
    f->clock = f->clock.addSecs(60);
    EXPECT_EQ(unlock(console, phone, kPassword), AdminResponse(AdminResponse::Unlocked{}));
}

TEST_F(AdminFixture, RemoteGuestActionsFollowTheScreen) {
    ASSERT_EQ(unlock(console, phone, kPassword), AdminResponse(AdminResponse::Unlocked{}));
    // The guest screen is unlocked too, so its refusal below comes from its role and not from a
    // missing unlock.
    ASSERT_EQ(unlock(display, ipad, kPassword), AdminResponse(AdminResponse::Unlocked{}));
    struct Case {
        const char* what;
        BoothScreen screen;
        BoothIntent intent;
        bool fromConsole;
        AdminResponse answer;
    };
    const QString movedOn = QStringLiteral("The booth has moved on. Try again.");
    // Only the last case is accepted, and it has to stay last: the check after the loop reads the
    // screen which that Start led to.
    const QList<Case> cases = {
        {"start on review", BoothScreen::review, BoothIntent::Start{}, true, failed(movedOn)},
        {"start over while processing", BoothScreen::processing, BoothIntent::StartOver{}, true,
         failed(movedOn)},
        {"print", BoothScreen::result, BoothIntent::Print{}, true,
         failed(QStringLiteral("A remote can't do that."))},
        {"from the guest screen", BoothScreen::attract, BoothIntent::Start{}, false,
         failed(QStringLiteral("Only a remote can do that."))},
        {"start on attract", BoothScreen::attract, BoothIntent::Start{}, true, AdminResponse::Done{}},
    };
    f->engine.engine->cameraStarted(true); // a start needs a running camera
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets its own screen first, so none depends on what the one before left behind.
        f->engine.showScreen(c.screen);
        EXPECT_EQ(ask(c.fromConsole ? console : display, AdminRequest::RemoteIntent{c.intent}), c.answer);
    }
    EXPECT_EQ(f->engine.engine->screen(), BoothScreen::selectFormat);
}

TEST_F(AdminFixture, SettingsNeedTheSettingsService) {
    ASSERT_EQ(unlock(console, phone, kPassword), AdminResponse(AdminResponse::Unlocked{}));
    EXPECT_EQ(ask(console, AdminRequest::Settings{}),
              failed(QStringLiteral("This booth doesn't offer its settings over the link.")));
    // The host is added while the console is connected and unlocked; the same request then
    // succeeds without a new unlock.
    f->server->setSettingsHost(std::make_unique<RemoteSettings>(
        f->engine.engine.get(), f->engine.defaults, [] { return QList<Omberly::BoothSettings::Option>{}; },
        [](CameraManager&) {}, false));
    const auto settings = ask(console, AdminRequest::Settings{});
    ASSERT_TRUE(settings && settings->is<AdminResponse::Settings>());
}

TEST_F(AdminFixture, ForgettingADeviceEndsItsConnectionAndUnlock) {
    ASSERT_EQ(unlock(console, phone, kPassword), AdminResponse(AdminResponse::Unlocked{}));
    f->pairing.forget(phone.id);
    EXPECT_TRUE(ServerFixture::waitClosed(console));
    EXPECT_FALSE(console->adminUnlocked);
    EXPECT_TRUE(f->server->consoles().isEmpty());
    // The guest screen, still paired, stays.
    EXPECT_FALSE(display->isClosed());
    EXPECT_EQ(f->server->active(), display.get());
}

TEST_F(AdminFixture, ChangingThePasswordEndsAnUnlockMadeWithTheOldOne) {
    ASSERT_EQ(unlock(console, phone, kPassword), AdminResponse(AdminResponse::Unlocked{}));
    ASSERT_FALSE(AdminPassword::set(QStringLiteral("new-secret-7"), *f->engine.defaults).has_value());
    // The request gets no answer, not even kUnlockFirst: the old unlock costs the console its
    // connection, not just its rights.
    EXPECT_EQ(ask(console, AdminRequest::ListEvents{}), std::nullopt);
    EXPECT_FALSE(console->adminUnlocked);
    EXPECT_TRUE(ServerFixture::waitClosed(console));

    // A new connection unlocks with the new password only.
    auto again = f->reconnect(phone);
    // Wrong rather than unlocked: the old password is now a guess like any other.
    EXPECT_EQ(unlock(again, phone, kPassword), failed(kWrong));
    EXPECT_EQ(unlock(again, phone, QStringLiteral("new-secret-7")), AdminResponse(AdminResponse::Unlocked{}));
}

TEST_F(AdminFixture, ANewPasswordClosesAnUnlockedConsoleWithoutWaitingForItsNextRequest) {
    // Set up before the password changes, so that the line logged on closing is caught.
    EngineTest::LogCapture logs;
    ASSERT_EQ(unlock(console, phone, kPassword), AdminResponse(AdminResponse::Unlocked{}));
    ASSERT_FALSE(AdminPassword::set(QStringLiteral("new-secret-7"), *f->engine.defaults).has_value());
    // Nothing is sent between the change and this wait, so the closing has to come from the change
    // itself.
    EXPECT_TRUE(ServerFixture::waitClosed(console));
    EXPECT_FALSE(console->adminUnlocked);
    EXPECT_TRUE(logs.contains(QStringLiteral("LinkServer: \u201cHost's phone\u201d unlocked with an older "
                                             "admin password; closing its connection")));
    // A peer that never unlocked keeps its connection.
    EXPECT_FALSE(display->isClosed());
    EXPECT_EQ(f->server->active(), display.get());
}

TEST_F(AdminFixture, LayoutArtIsAnsweredInTheBackgroundOnceUnlocked) {
    ASSERT_EQ(unlock(console, phone, kPassword), AdminResponse(AdminResponse::Unlocked{}));
    // Sent by hand, because `ask` looks only once and would miss an answer made in the background.
    // The id 77 is far from the fixture's own, which has reached 1 here.
    console->deliver(adminMessage(77, AdminRequest::LayoutArt{QStringLiteral("strip")}));
    // The emptiness check guards `last()`. The unlock's answer is already in the list, so the id
    // tells when the new one has come.
    ASSERT_TRUE(EngineTest::settle([&] {
        return !console->messagesOf<LinkMessage::AdminResult>().isEmpty() &&
               console->messagesOf<LinkMessage::AdminResult>().last().id == 77;
    }));
    const AdminResponse answer = console->messagesOf<LinkMessage::AdminResult>().last().response;
    // Either outcome passes: what is tested is that an answer comes under the right id, not that
    // the layout has art.
    EXPECT_TRUE(answer.is<AdminResponse::LayoutArt>() || answer.is<AdminResponse::Failed>());
}
