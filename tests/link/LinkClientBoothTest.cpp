// The companion's link client against our own booth: a real link server on 127.0.0.1 over TLS.

#include "LinkServerTestSupport.h"

#include "Platform/UserDefaults.h"
#include "booth/admin/RemoteSettings.h"
#include "companion/LinkClient.h"
#include "storage/AdminPassword.h"
#include "storage/SecretStore.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace Snapwell;
using namespace LinkTest;
using Omberly::AdminRequest;
using Omberly::AdminResponse;
using Omberly::BoothScreen;
using Omberly::LinkRole;
using Phase = LinkClient::Phase;

namespace {

const QString kBooth = QStringLiteral("Hall Booth");
const QString kPassword = QStringLiteral("tulip-42");

// A booth listening on 127.0.0.1 and a companion's client that reaches it under the name `kBooth`.
class ClientAndBooth : public ::testing::Test {
protected:
    // An ASSERT that fails here ends the set-up and gtest skips the test body, so no test runs
    // with a half-built fixture. The secret backend points into a temporary directory before the
    // booth is built, which keeps the booth's secrets there.
    void SetUp() override {
        ASSERT_TRUE(secrets.isValid());
        ASSERT_TRUE(home.isValid());
        SecretStore::setBackend(std::make_shared<Platform::FileSecretBackend>(secrets.path()));
        AdminPassword::resetAttemptState();
        booth = std::make_unique<ServerFixture>();
        booth->options().listenAddress = QHostAddress(QHostAddress::LocalHost);
        ASSERT_TRUE(startBooth());
        defaults = Platform::UserDefaults::at(home.path(), QStringLiteral("companion"));
        client = std::make_unique<LinkClient>(LinkRole::console, QStringLiteral("Test Mac"), defaults, vault);
        // The lambda reads `port` each time it is called, not when it is installed, so it follows
        // whatever `startBooth` last stored. A name other than `kBooth` resolves to nothing.
        client->setResolver([this](const QString& name) -> std::optional<LinkEndpoint> {
            if (name != kBooth) {
                return std::nullopt;
            }
            return LinkEndpoint{QStringLiteral("127.0.0.1"), port};
        });
    }
    // The client goes first because its resolver holds `this` and it may still be linked to the
    // booth. The backend is dropped only after the booth, and before the temporary directory it
    // writes to is removed with the fixture.
    void TearDown() override {
        client.reset();
        booth.reset();
        SecretStore::setBackend(nullptr);
        AdminPassword::resetAttemptState();
    }

    // The first start passes no port and keeps the one the server reports. A later start asks for
    // that same port, so a client that is reconnecting finds the booth where it was.
    bool startBooth() {
        const auto started =
            finish(booth->server->start(port == 0 ? std::nullopt : std::optional(port), false));
        // Two layers are checked: whether the task gave a result at all, then whether that result
        // holds a port. Only then is `**started` valid.
        if (!started || !*started) {
            return false;
        }
        port = **started;
        return true;
    }
    // Phases compare with the booth's name, and a failed one with its reason too, so this waits
    // for an exact state. It gives false once `kBound` has passed.
    bool waitForPhase(const Phase& phase) {
        return eventually([&] { return client->phase() == phase; }, kBound);
    }
    // Pairs with the code the booth shows and waits for the live link.
    bool pairAndGoLive() {
        booth->openPairing();
        client->connectTo(kBooth);
        if (!waitForPhase(Phase::pairing(kBooth)) || !booth->pairing.pending()) {
            return false;
        }
        // The check above guarantees a pending code here. A code of 123456 is submitted as
        // 12-34-56, so the client has to cope with the dashes.
        const QString code = booth->pairing.pending()->code;
        // Typed in pairs, as the booth shows it.
        client->submitCode(code.left(2) + u'-' + code.mid(2, 2) + u'-' + code.mid(4));
        return waitForPhase(Phase::live(kBooth));
    }
    // An empty result means no answer came in time; a refusal by the booth is an answer and
    // arrives as a failed response.
    std::optional<AdminResponse> perform(AdminRequest request) {
        return finish(client->perform(std::move(request)));
    }

    QTemporaryDir secrets;
    QTemporaryDir home;
    std::unique_ptr<ServerFixture> booth;
    // Zero until the first successful start.
    quint16 port = 0;
    std::shared_ptr<Platform::UserDefaults> defaults;
    // Shared with the client, so a test can read what the client stored or replace it behind the
    // client's back.
    std::shared_ptr<MemoryPairingVault> vault = std::make_shared<MemoryPairingVault>();
    std::unique_ptr<LinkClient> client;
};

} // namespace

TEST_F(ClientAndBooth, PairsWithTheCodeThenReconnectsWithThePinAfterTheBoothRestarts) {
    ASSERT_TRUE(pairAndGoLive());
    // A copy taken before the restart. Comparing it again at the end shows that reconnecting
    // changed neither token nor fingerprint.
    const auto stored = vault->stored(kBooth);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->fingerprint, boothFingerprint());
    EXPECT_EQ(stored->token.size(), 43);
    EXPECT_EQ(defaults->string(LinkClient::rememberedBoothKey), kBooth);
    EXPECT_EQ(client->pairingMessage(), std::nullopt);
    ASSERT_EQ(booth->server->consoles().size(), 1);

    booth->server->stop();
    // The drop must be seen before the booth starts again; otherwise the wait for live below could
    // be met by the old connection.
    ASSERT_TRUE(waitForPhase(Phase::reconnecting(kBooth)));
    ASSERT_TRUE(startBooth());
    // Back by its proof alone: the booth asks for no code.
    ASSERT_TRUE(waitForPhase(Phase::live(kBooth)));
    EXPECT_FALSE(booth->pairing.pending().has_value());
    EXPECT_EQ(vault->stored(kBooth), stored);
    EXPECT_FALSE(client->certificateMismatch());
}

TEST_F(ClientAndBooth, TheGuestModelFollowsTheBoothAndAPreviewFrameArrivesDecoded) {
    ASSERT_TRUE(pairAndGoLive());
    booth->engine.showScreen(BoothScreen::selectFormat);
    ASSERT_TRUE(
        eventually([&] { return client->model().state().screen == BoothScreen::selectFormat; }, kBound));

    ASSERT_TRUE(eventually(
        [&] {
            // Each poll moves the booth's time on by 200 ms and offers a fresh frame, so the test
            // does not depend on one particular offer getting through.
            booth->monotonic += std::chrono::milliseconds(200);
            LinkServer::TestAccess::offerPreview(*booth->server, QImage(640, 480, QImage::Format_RGB32));
            return !client->model().preview().isNull();
        },
        kBound));
    EXPECT_EQ(client->model().preview().size(), QSize(640, 480));
}

TEST_F(ClientAndBooth, UnlocksWithAProofThenEditsAnEventAndASettingOnTheBooth) {
    // `set` returns a value only when it fails, so an empty result is success.
    ASSERT_FALSE(AdminPassword::set(kPassword, *booth->engine.defaults).has_value());
    booth->server->setSettingsHost(std::make_unique<RemoteSettings>(
        booth->engine.engine.get(), booth->engine.defaults,
        [] { return QList<Omberly::BoothSettings::Option>{}; }, [](CameraManager&) {}, false));
    ASSERT_TRUE(pairAndGoLive());

    // Being paired and live is not enough for admin requests: until the unlock, the booth answers
    // them with a refusal.
    EXPECT_EQ(perform(AdminRequest::ListEvents{}),
              AdminResponse::failed(QStringLiteral("Enter the admin password first.")));
    EXPECT_EQ(finish(client->unlock(QStringLiteral("guess"))),
              AdminResponse::failed(QStringLiteral("That password didn't work.")));
    EXPECT_FALSE(client->adminUnlocked());
    EXPECT_EQ(finish(client->unlock(kPassword)), AdminResponse(AdminResponse::Unlocked{}));
    EXPECT_TRUE(client->adminUnlocked());

    const auto listed = perform(AdminRequest::ListEvents{});
    ASSERT_TRUE(listed && listed->is<AdminResponse::Events>());
    // The event is edited as a copy and sent back whole. Its id stays the same, which is how the
    // renamed event is found in the booth's own list below.
    Omberly::Event event = listed->as<AdminResponse::Events>()->list.events.first();
    event.name = QStringLiteral("Renamed from the Mac");
    const auto saved = perform(AdminRequest::SaveEvent{event});
    ASSERT_TRUE(saved && saved->is<AdminResponse::Events>()) << saved->caseName().toStdString();
    const QList<Omberly::Event> stored = booth->engine.engine->events().list();
    ASSERT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const Omberly::Event& e) {
        return e.id == event.id && e.name == event.name;
    }));

    // E-mail is reported as the booth's settings say: not set up until it has a sender and a key.
    EXPECT_FALSE(client->emailConfigured());
    // The key is put directly into the booth's fixture, while the sender travels in the settings
    // change. Both are needed before e-mail counts as configured.
    booth->engine.emailKey = QStringLiteral("re_test_key");
    Omberly::BoothSettingsChange change;
    change.countdown = 7;
    change.email = Omberly::BoothSettingsChange::EmailChange{
        QStringLiteral("resend"), QStringLiteral("booth@example.com"), QStringLiteral("Booth"),
        QStringLiteral("Your photo"), QStringLiteral("Here it is.")};
    const auto changed = perform(AdminRequest::SaveSettings{change});
    ASSERT_TRUE(changed && changed->is<AdminResponse::Settings>()) << changed->caseName().toStdString();
    EXPECT_EQ(changed->as<AdminResponse::Settings>()->settings.countdown, 7);
    // Read from the booth's stored defaults, because the answer alone would not show that the
    // change was saved.
    EXPECT_EQ(booth->engine.defaults->integer(QStringLiteral("countdown")), 7);
    // The booth's mailer takes its key in the background: asked again until it has.
    for (int i = 0; i < 600 && !client->emailConfigured(); ++i) {
        ASSERT_TRUE(perform(AdminRequest::Settings{}).has_value());
        // 600 rounds of 100 ms allow at least a minute before the check below decides.
        QThread::msleep(100);
    }
    EXPECT_TRUE(client->emailConfigured());

    // The unlock lives as long as its connection.
    booth->server->stop();
    ASSERT_TRUE(waitForPhase(Phase::reconnecting(kBooth)));
    EXPECT_FALSE(client->adminUnlocked());
}

TEST_F(ClientAndBooth, ABoothWithAnotherCertificateIsRefusedAndNotRetried) {
    ASSERT_TRUE(pairAndGoLive());
    // The real token is kept and only the fingerprint is replaced, so the certificate is the one
    // thing that can fail to match.
    vault->setPairing(BoothPairing{vault->stored(kBooth)->token, QString(64, u'a')}, kBooth);
    // Forgetting the booth clears the remembered name and the phase but leaves the vault alone, so
    // the altered fingerprint is still there for the next connection.
    client->forgetBooth();
    EXPECT_EQ(client->phase(), Phase::browsing());
    EXPECT_FALSE(defaults->contains(LinkClient::rememberedBoothKey));

    client->connectTo(kBooth);
    ASSERT_TRUE(waitForPhase(Phase::failed(kBooth, LinkClient::Texts::certificateMismatch(kBooth))));
    EXPECT_TRUE(client->certificateMismatch());
    // The pairing stays until the operator pairs again, and nothing retries by itself.
    EXPECT_EQ(vault->stored(kBooth)->fingerprint, QString(64, u'a'));
    EngineTest::spin(20);
    // Leaves more than a second for an automatic retry to show itself; the phase must still be the
    // same failure afterwards.
    QThread::msleep(1200);
    EngineTest::spin(20);
    EXPECT_EQ(client->phase(), Phase::failed(kBooth, LinkClient::Texts::certificateMismatch(kBooth)));

    // Pairing again forgets the pin and asks for the code.
    booth->openPairing();
    // No name is passed: the client returns to the booth that just failed.
    client->pairAgain();
    ASSERT_TRUE(waitForPhase(Phase::pairing(kBooth)));
    EXPECT_FALSE(client->certificateMismatch());
    // The old pairing is already gone while the code is still awaited, before a new one is stored.
    EXPECT_FALSE(vault->stored(kBooth).has_value());
}
