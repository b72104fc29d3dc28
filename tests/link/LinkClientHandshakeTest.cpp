// The link client's side of the protocol against a booth scripted by hand over real TLS: what it sends,
// and what it accepts from a booth before and after the booth proved itself.

#include "LinkTestSupport.h"

#include "Omberly/LinkAuth.h"
#include "Omberly/LinkFrame.h"
#include "Platform/UserDefaults.h"
#include "companion/CompanionLiveView.h"
#include "companion/LinkClient.h"
#include "companion/PeerState.h"
#include "companion/PeerText.h"
#include "guest/AttractView.h"
#include "guest/GuestRootView.h"
#include "guest/GuestText.h"
#include "guest/SelectFormatView.h"
#include "support/AwaitTask.h"
#include "support/EngineFixture.h"
#include "support/TestImages.h"
#include "uikit/TextBox.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>

#include <numbers>
#include <thread>

using namespace Snapwell;
using namespace LinkTest;
using namespace Qt::StringLiterals;
using Omberly::AdminRequest;
using Omberly::AdminResponse;
using Omberly::LinkAuth;
using Omberly::LinkFrame;
using Omberly::LinkMessage;
using Omberly::LinkRole;
using Phase = LinkClient::Phase;

namespace {

const QString kScriptedBooth = QStringLiteral("Scripted Booth");
const QString kToken = QStringLiteral("token-of-this-mac");
// The test plays the booth by hand, at whatever pace a busy machine allows: no step of opening a
// connection ends before the test's own bound does.
constexpr LinkClient::Deadlines kPlayedByHand{
    std::chrono::milliseconds(kBound), std::chrono::milliseconds(kBound), std::chrono::milliseconds(kBound),
    std::chrono::milliseconds(kBound)};

// An answer that arrives later: the task runs while the test plays the booth.
template <typename T>
struct Later {
    explicit Later(QCoro::Task<T> task) { AwaitTask::collect(std::move(task), state); }
    bool done() const { return state->done; }
    std::optional<T> wait() {
        eventually([&] { return state->done; }, kBound);
        return state->value;
    }
    std::shared_ptr<AwaitTask::State<T>> state = std::make_shared<AwaitTask::State<T>>();
};

QByteArray png(QSize size = QSize(8, 6)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ScriptedBooth : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_NE(booth.port(), 0);
        defaults = Platform::UserDefaults::at(home.path(), QStringLiteral("companion"));
        client = std::make_unique<LinkClient>(LinkRole::console, QStringLiteral("Test Mac"), defaults, vault);
        client->setDeadlines(kPlayedByHand);
        client->setResolver([this](const QString&) {
            return std::optional<LinkEndpoint>(LinkEndpoint{QStringLiteral("127.0.0.1"), booth.port()});
        });
    }
    void TearDown() override { client.reset(); }

    void pairedBefore() { vault->setPairing(BoothPairing{kToken, boothFingerprint()}, kScriptedBooth); }

    // Connects and waits for the hello; the booth's connection is `peer`.
    bool connectAndHello() {
        client->connectTo(kScriptedBooth);
        if (!booth.waitForConnections(1)) {
            return false;
        }
        peer = booth.only();
        return eventually([&] { return hello().has_value(); }, kBound);
    }
    // Says `message` as the booth.
    void say(const LinkMessage& message) { peer->send(message); }
    void frame(LinkFrame::Kind kind, quint32 key, const QByteArray& payload) {
        peer->send(LinkFrame(kind, key, payload).encoded(), WebSocket::Opcode::binary);
    }
    // The booth proves itself with the token the client holds.
    void verify() {
        say(LinkMessage::Verified{
            LinkAuth::boothProof(LinkAuth::tokenHash(kToken), peer->nonce, hello()->nonce), kScriptedBooth});
    }
    void sendState(qint64 revision = 0) {
        Omberly::BoothState state = GuestModel::placeholderState();
        state.screen = Omberly::BoothScreen::selectFormat;
        state.reviewImageRevision = revision;
        say(LinkMessage::State{state});
    }

    QList<LinkMessage> received() const {
        QList<LinkMessage> found;
        for (const auto& [id, message] : booth.received) {
            found.append(message);
        }
        return found;
    }
    template <typename M>
    QList<M> all() const {
        QList<M> found;
        for (const auto& message : received()) {
            if (const M* m = message.as<M>()) {
                found.append(*m);
            }
        }
        return found;
    }
    std::optional<LinkMessage::Hello> hello() const {
        const auto hellos = all<LinkMessage::Hello>();
        return hellos.isEmpty() ? std::nullopt : std::optional(hellos.first());
    }
    // Where the first message of kind M is in what the booth received, in order; -1 when none came.
    template <typename M>
    qsizetype firstOf() const {
        const QList<LinkMessage> messages = received();
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (messages[i].is<M>()) {
                return i;
            }
        }
        return -1;
    }
    // How many messages of kind M the booth received before position `end`.
    template <typename M>
    qsizetype countBefore(qsizetype end) const {
        const QList<LinkMessage> messages = received().first(std::max<qsizetype>(end, 0));
        return std::count_if(messages.begin(), messages.end(),
                             [](const LinkMessage& m) { return m.is<M>(); });
    }
    bool waitFor(const std::function<bool()>& condition) { return eventually(condition, kBound); }

    QTemporaryDir home;
    Booth booth;
    std::shared_ptr<LinkConnection> peer;
    std::shared_ptr<Platform::UserDefaults> defaults;
    std::shared_ptr<MemoryPairingVault> vault = std::make_shared<MemoryPairingVault>();
    std::unique_ptr<LinkClient> client;
};

} // namespace

TEST_F(ScriptedBooth, APairedHelloCarriesItsProofOnceAndAWrongBoothProofEndsTheLink) {
    pairedBefore();
    ASSERT_TRUE(connectAndHello());
    const LinkMessage::Hello sent = *hello();
    EXPECT_EQ(sent.deviceID, client->deviceID());
    EXPECT_EQ(sent.deviceName, QStringLiteral("Test Mac"));
    EXPECT_EQ(sent.protocolVersion, 9);
    EXPECT_EQ(sent.role, LinkRole::console);
    EXPECT_EQ(sent.proof, LinkAuth::displayProof(LinkAuth::tokenHash(kToken), peer->nonce, sent.nonce,
                                                 client->deviceID()));
    // The device identifier is made once and kept.
    EXPECT_EQ(defaults->string(LinkClient::deviceIDKey), client->deviceID());

    // Another challenge gets no second hello. The booth then asks for the code: the commitment the client
    // sends once it is typed comes after anything it said to the challenge.
    say(LinkMessage::Challenge{QStringLiteral("another-nonce")});
    say(LinkMessage::PairingRequired{kScriptedBooth});
    ASSERT_TRUE(waitFor([&] { return client->phase() == Phase::pairing(kScriptedBooth); }));
    client->submitCode(QStringLiteral("123456"));
    ASSERT_TRUE(waitFor([&] { return !all<LinkMessage::PairCommit>().isEmpty(); }));
    EXPECT_EQ(all<LinkMessage::Hello>().size(), 1);

    say(LinkMessage::Verified{
        LinkAuth::boothProof(LinkAuth::tokenHash(QStringLiteral("other")), peer->nonce, sent.nonce),
        kScriptedBooth});
    ASSERT_TRUE(waitFor([&] {
        return client->phase() ==
               Phase::failed(kScriptedBooth, LinkClient::Texts::boothProofWrong(kScriptedBooth));
    }));
    EXPECT_TRUE(waitFor([&] { return booth.closesOf(peer) == 1; }));
    EXPECT_EQ(
        client->phase().reason,
        QStringLiteral(
            "\u201cScripted Booth\u201d couldn't prove it is the booth this computer was paired with."));
}

TEST_F(ScriptedBooth, NothingFromTheBoothCountsAndNoAdminRequestGoesOutBeforeItProvesItself) {
    pairedBefore();
    ASSERT_TRUE(connectAndHello());
    // What the client's model shows, as it changes.
    const GuestModel& model = client->model();
    QList<Omberly::BoothScreen> screens;
    QList<QSize> logos;
    QList<QSize> previews;
    QObject::connect(&model, &GuestModel::stateChanged, [&] { screens.append(model.state().screen); });
    QObject::connect(&model, &GuestModel::logoChanged, [&] { logos.append(model.logo().size()); });
    QObject::connect(&model, &GuestModel::previewChanged, [&] { previews.append(model.preview().size()); });

    // Before the proof: a state, an admin answer and pictures (of a size of their own) are ignored, and
    // no request is sent.
    Omberly::BoothState unproven = GuestModel::placeholderState();
    unproven.screen = Omberly::BoothScreen::countdown;
    say(LinkMessage::State{unproven});
    say(LinkMessage::AdminResult{1, AdminResponse::Done{}});
    frame(LinkFrame::Kind::logo, 0, png(QSize(3, 3)));
    frame(LinkFrame::Kind::preview, 1, png(QSize(3, 3)));
    Later<AdminResponse> early(client->perform(AdminRequest::ListEvents{}));
    EXPECT_EQ(early.wait(), AdminResponse::failed(LinkClient::Texts::notConnected()));

    // Once proved: its state makes the link live, its pictures are decoded and its answers count. All
    // that came before the proof was handled before it, and its pictures decoded before these.
    verify();
    sendState();
    ASSERT_TRUE(waitFor([&] { return client->phase() == Phase::live(kScriptedBooth); }));
    EXPECT_EQ(model.state().screen, Omberly::BoothScreen::selectFormat);
    EXPECT_FALSE(screens.contains(Omberly::BoothScreen::countdown));
    // A picture beyond the bounds is refused from its header, before any pixel is decoded.
    frame(LinkFrame::Kind::startImage, 0, TestImages::headerOnlyJPEG(20'000, 20'000));
    frame(LinkFrame::Kind::logo, 0, png());
    frame(LinkFrame::Kind::preview, 1, png());
    frame(LinkFrame::Kind::review, 7, png()); // not the revision the state announces
    frame(LinkFrame::Kind::layoutArt, 2, png());
    ASSERT_TRUE(waitFor([&] {
        return !model.logo().isNull() && !model.preview().isNull() && model.layoutArt().contains(2);
    }));
    EXPECT_EQ(logos, QList<QSize>{QSize(8, 6)});
    EXPECT_EQ(previews, QList<QSize>{QSize(8, 6)});
    EXPECT_TRUE(model.reviewImage().isNull());
    EXPECT_TRUE(model.startImage().isNull());

    Later<AdminResponse> first(client->perform(AdminRequest::ListEvents{}));
    Later<AdminResponse> second(client->perform(AdminRequest::Settings{}));
    ASSERT_TRUE(waitFor([&] {
        const auto sent = all<LinkMessage::Admin>();
        return std::any_of(sent.begin(), sent.end(), [](const LinkMessage::Admin& admin) {
            return admin.request.is<AdminRequest::Settings>();
        });
    }));
    // The two asked for now, and none before the proof, which would have gone out ahead of them.
    const auto requests = all<LinkMessage::Admin>();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].id, requests[0].id + 1);
    // Answered in the other order, each reaches its own caller.
    say(LinkMessage::AdminResult{requests[1].id, AdminResponse::failed(QStringLiteral("second"))});
    say(LinkMessage::AdminResult{requests[0].id, AdminResponse::Done{}});
    EXPECT_EQ(first.wait(), AdminResponse(AdminResponse::Done{}));
    EXPECT_EQ(second.wait(), AdminResponse::failed(QStringLiteral("second")));
}

TEST_F(ScriptedBooth, AnUnlockCarriesTheProofOfThePasswordNeverThePassword) {
    pairedBefore();
    ASSERT_TRUE(connectAndHello());
    verify();
    sendState();
    ASSERT_TRUE(waitFor([&] { return client->phase() == Phase::live(kScriptedBooth); }));

    Later<AdminResponse> unlocking(client->unlock(QStringLiteral("tulip-42")));
    ASSERT_TRUE(waitFor([&] { return all<LinkMessage::Admin>().size() == 1; }));
    const LinkMessage::Admin request = all<LinkMessage::Admin>().first();
    const auto* unlock = request.request.as<AdminRequest::Unlock>();
    ASSERT_NE(unlock, nullptr);
    EXPECT_EQ(unlock->password,
              LinkAuth::adminProof(LinkAuth::tokenHash(kToken), peer->nonce, QStringLiteral("tulip-42")));
    EXPECT_FALSE(LinkMessage(request).encoded().contains("tulip"));
    say(LinkMessage::AdminResult{request.id, AdminResponse::Unlocked{}});
    EXPECT_EQ(unlocking.wait(), AdminResponse(AdminResponse::Unlocked{}));
    EXPECT_TRUE(client->adminUnlocked());

    // A request still waiting when the booth goes is answered at once.
    Later<AdminResponse> waiting(client->endSession());
    // (The unlock also asked for the booth's settings, to learn whether it can send e-mail.)
    ASSERT_TRUE(waitFor([&] {
        const auto sent = all<LinkMessage::Admin>();
        return std::any_of(sent.begin(), sent.end(), [](const LinkMessage::Admin& admin) {
            return admin.request.is<AdminRequest::OperatorCommand>();
        });
    }));
    peer->close();
    EXPECT_EQ(waiting.wait(), AdminResponse::failed(LinkClient::Texts::connectionLost()));
    EXPECT_EQ(client->phase(), Phase::reconnecting(kScriptedBooth));
    EXPECT_FALSE(client->adminUnlocked());
}

TEST_F(ScriptedBooth, PairingCommitsEachTypedDigitAndStoresThePinOnlyAfterSixMatches) {
    ASSERT_TRUE(connectAndHello());
    EXPECT_EQ(hello()->proof, std::nullopt);
    say(LinkMessage::PairingRequired{kScriptedBooth});
    ASSERT_TRUE(waitFor([&] { return client->phase() == Phase::pairing(kScriptedBooth); }));

    // Six ASCII digits or nothing: other counts, and other scripts' digits, send nothing.
    for (const QString& typed : {QStringLiteral("12345"), QStringLiteral("1234567"), QStringLiteral("12a45"),
                                 QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666"),
                                 QStringLiteral("\uff11\uff12\uff13\uff14\uff15\uff16"), QString()}) {
        SCOPED_TRACE(typed.toStdString());
        client->submitCode(typed);
        EXPECT_EQ(client->pairingMessage(), std::nullopt);
    }

    // A wrong digit cancels the pairing with its message.
    client->submitCode(QStringLiteral("12-34-56"));
    ASSERT_TRUE(waitFor([&] { return !all<LinkMessage::PairCommit>().isEmpty(); }));
    say(LinkMessage::PairDigit{0, QStringLiteral("1")});
    // The client's answer to the digit comes after anything the codes typed before could have sent: only
    // this code's commitment is ahead of it.
    ASSERT_TRUE(waitFor([&] { return firstOf<LinkMessage::PairOpen>() >= 0; }));
    EXPECT_EQ(countBefore<LinkMessage::PairCommit>(firstOf<LinkMessage::PairOpen>()), 1);
    ASSERT_TRUE(waitFor([&] { return all<LinkMessage::PairCommit>().size() == 2; }));
    // The opened commitment binds the digit to the round, the certificate and this connection.
    const QString secret = all<LinkMessage::PairOpen>().first().secret;
    EXPECT_EQ(
        all<LinkMessage::PairCommit>().first().commitment,
        LinkAuth::pairCommitment(secret, 0, QStringLiteral("1"), boothFingerprint(),
                                 LinkAuth::pairingContext(peer->nonce, hello()->nonce, client->deviceID())));
    say(LinkMessage::PairDigit{5, QStringLiteral("6")}); // not the round committed: ignored
    say(LinkMessage::PairDigit{1, QStringLiteral("9")});
    ASSERT_TRUE(waitFor([&] { return !all<LinkMessage::PairCancel>().isEmpty(); }));
    EXPECT_EQ(client->pairingMessage(), LinkClient::Texts::codeMismatch());
    EXPECT_EQ(client->phase(), Phase::pairing(kScriptedBooth));

    // A welcome before the sixth round is ignored; after it the pairing is stored with the pin.
    client->submitCode(QStringLiteral("987654"));
    for (qint64 round = 0; round < 6; ++round) {
        ASSERT_TRUE(waitFor([&] { return all<LinkMessage::PairCommit>().size() == 3 + round; }));
        if (round == 5) {
            say(LinkMessage::Welcome{QStringLiteral("early"), kScriptedBooth});
        }
        say(LinkMessage::PairDigit{round, QStringLiteral("987654").mid(round, 1)});
    }
    // The sixth digit, said after the early welcome, was answered: the welcome was handled and stored
    // nothing.
    ASSERT_TRUE(waitFor([&] { return all<LinkMessage::PairOpen>().size() == 7; }));
    EXPECT_FALSE(vault->stored(kScriptedBooth).has_value());
    say(LinkMessage::Welcome{kToken, kScriptedBooth});
    sendState();
    ASSERT_TRUE(waitFor([&] { return client->phase() == Phase::live(kScriptedBooth); }));
    EXPECT_EQ(vault->stored(kScriptedBooth), (BoothPairing{kToken, boothFingerprint()}));
    EXPECT_EQ(client->pairingMessage(), std::nullopt);
    EXPECT_EQ(defaults->string(LinkClient::rememberedBoothKey), kScriptedBooth);
}

TEST_F(ScriptedBooth, APairingThatCannotBeReadFailsVisiblyWithoutConnecting) {
    pairedBefore();
    vault->failReads = true;
    client->connectTo(kScriptedBooth);
    ASSERT_TRUE(waitFor([&] { return client->phase().kind == Phase::Kind::failed; }));
    EXPECT_EQ(client->phase(),
              Phase::failed(kScriptedBooth, LinkClient::Texts::pairingUnreadable(kScriptedBooth)));

    // Once the store answers, trying again connects with the pin. Its connection is the booth's first:
    // the failed attempt, made before it, made none.
    vault->failReads = false;
    ASSERT_TRUE(connectAndHello());
    EXPECT_TRUE(hello()->proof.has_value());
    EXPECT_EQ(booth.connections.size(), 1u);
}

TEST_F(ScriptedBooth, ADeniedPairingKeepsThePhaseAndADenialOutsidePairingFails) {
    ASSERT_TRUE(connectAndHello());
    say(LinkMessage::PairingRequired{kScriptedBooth});
    say(LinkMessage::Denied{QStringLiteral("The code expired.")});
    ASSERT_TRUE(waitFor([&] { return client->pairingMessage() == QStringLiteral("The code expired."); }));
    EXPECT_EQ(client->phase(), Phase::pairing(kScriptedBooth));

    client->forgetBooth();
    EXPECT_EQ(client->phase(), Phase::browsing());
    EXPECT_EQ(client->booth(), std::nullopt);
    ASSERT_TRUE(booth.waitForConnections(1));
    client->connectTo(kScriptedBooth);
    ASSERT_TRUE(booth.waitForConnections(2));
    peer = booth.connections.back();
    ASSERT_TRUE(waitFor([&] { return all<LinkMessage::Hello>().size() == 2; }));
    say(LinkMessage::Denied{QStringLiteral("This booth takes no consoles.")});
    ASSERT_TRUE(waitFor([&] { return client->phase().kind == Phase::Kind::failed; }));
    EXPECT_EQ(client->phase(),
              Phase::failed(kScriptedBooth, QStringLiteral("This booth takes no consoles.")));
}

TEST_F(ScriptedBooth, BeforeItsProofTheBoothSendsNoMoreThanItTakesFromAnUnprovenPeer) {
    ASSERT_TRUE(connectAndHello());
    // A refusal of 20 MB: the client ends the connection at its header, shows none of it, and says why.
    say(LinkMessage::Denied{QString(20'000'000, u'x')});
    ASSERT_TRUE(waitFor([&] { return booth.closesOf(peer) == 1; }));
    ASSERT_TRUE(waitFor([&] { return client->phase().kind == Phase::Kind::failed; }));
    EXPECT_FALSE(client->phase().reason.contains(u'x'));
    client->connectTo(kScriptedBooth);
    ASSERT_TRUE(booth.waitForConnections(2));

    // One within the limit is shown, on one line and cut.
    peer = booth.connections.back();
    ASSERT_TRUE(waitFor([&] { return all<LinkMessage::Hello>().size() == 2; }));
    say(LinkMessage::Denied{QStringLiteral("Refused.\n") + QString(15'000, u'y')});
    ASSERT_TRUE(waitFor([&] { return client->phase().kind == Phase::Kind::failed; }));
    const QString reason = client->phase().reason;
    EXPECT_EQ(reason.size(), PeerText::maxSentence);
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Refused. yyy")));
    EXPECT_TRUE(reason.endsWith(QChar(0x2026)));
}

TEST_F(ScriptedBooth, AGuiThreadHeldUpLongerThanTheHeartbeatWaitsDoesNotDropALiveBooth) {
    ASSERT_TRUE(connectAndHello());
    // The window's thread is away longer than a ping may go unanswered: it sent no ping meanwhile, and
    // the booth, on its own thread, stayed there all along.
    std::this_thread::sleep_for(LinkClient::heartbeatLimit + std::chrono::seconds(1));
    say(LinkMessage::Denied{QStringLiteral("This booth takes no consoles.")});
    ASSERT_TRUE(
        waitFor([&] { return client->phase().kind == Phase::Kind::failed || booth.closesOf(peer) == 1; }));
    EXPECT_EQ(client->phase(),
              Phase::failed(kScriptedBooth, QStringLiteral("This booth takes no consoles.")));
}

TEST_F(ScriptedBooth, ABoothThatProvedItselfMaySendMoreRightAway) {
    pairedBefore();
    ASSERT_TRUE(connectAndHello());
    // The proof and, at once behind it, a state far over the limit before the proof.
    Omberly::BoothState state = GuestModel::placeholderState();
    state.screen = Omberly::BoothScreen::selectFormat;
    state.event.name = QString(200'000, u'n');
    verify();
    say(LinkMessage::State{state});
    ASSERT_TRUE(waitFor([&] { return client->phase() == Phase::live(kScriptedBooth); }));
    EXPECT_EQ(client->model().state().event.name, cutText(state.event.name, GuestText::title));

    // A refusal of an admin request reaches the screens cut.
    Later<AdminResponse> asked(client->perform(AdminRequest::ListEvents{}));
    ASSERT_TRUE(waitFor([&] { return all<LinkMessage::Admin>().size() == 1; }));
    say(LinkMessage::AdminResult{all<LinkMessage::Admin>().first().id,
                                 AdminResponse::failed(QString(100'000, u'z'))});
    const std::optional<AdminResponse> answer = asked.wait();
    ASSERT_TRUE(answer.has_value());
    const auto* failed = answer->as<AdminResponse::Failed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message.size(), PeerText::maxSentence);
}

TEST_F(ScriptedBooth, ADenialOutsidePairingEndsTheLinkAndWhatTheBoothSaysAfterItIsNotHeard) {
    pairedBefore();
    ASSERT_TRUE(connectAndHello());
    // A booth that refuses, then goes on as if it had let the computer in.
    say(LinkMessage::Denied{QStringLiteral("This booth has enough consoles.")});
    verify();
    sendState();
    ASSERT_TRUE(
        waitFor([&] { return booth.closesOf(peer) == 1 || client->phase().kind == Phase::Kind::live; }));
    EXPECT_EQ(client->phase(),
              Phase::failed(kScriptedBooth, QStringLiteral("This booth has enough consoles.")));
    EXPECT_EQ(booth.closesOf(peer), 1);
    EXPECT_NE(client->model().state().screen, Omberly::BoothScreen::selectFormat);
    Later<AdminResponse> asked(client->perform(AdminRequest::ListEvents{}));
    EXPECT_EQ(asked.wait(), AdminResponse::failed(LinkClient::Texts::notConnected()));
    EXPECT_TRUE(all<LinkMessage::Admin>().isEmpty());
}

TEST_F(ScriptedBooth, AMessageRefusedForItsSizeBeforeTheProofIsExplainedNamingTheBoothsAddress) {
    const QString address = QStringLiteral("127.0.0.1:%1").arg(booth.port());
    struct Case {
        QString booth; // as browsing found it, or as typed
        QString opening;
    };
    const QList<Case> cases{
        {kScriptedBooth,
         QStringLiteral("\u201cScripted Booth\u201d at ") + address + QStringLiteral(" sent ")},
        {address, QStringLiteral("The booth at ") + address + QStringLiteral(" sent ")},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.booth.toStdString());
        client->connectTo(c.booth);
        ASSERT_TRUE(booth.waitForConnections(static_cast<size_t>(i + 1)));
        peer = booth.connections.back();
        ASSERT_TRUE(waitFor([&] { return all<LinkMessage::Hello>().size() == i + 1; }));
        // A state (any message) far over what a booth sends before it has proved itself.
        Omberly::BoothState state = GuestModel::placeholderState();
        state.event.name = QString(40'000, u'n');
        say(LinkMessage::State{state});
        ASSERT_TRUE(waitFor([&] { return client->phase().kind == Phase::Kind::failed; }));
        EXPECT_EQ(client->phase(),
                  Phase::failed(c.booth, LinkClient::Texts::tooLargeBeforeProof(c.booth, address)));
        EXPECT_TRUE(client->phase().reason.startsWith(c.opening)) << client->phase().reason.toStdString();
        EXPECT_TRUE(waitFor([&] { return booth.closesOf(peer) == 1; }));
    }
}

TEST_F(ScriptedBooth, AProvedBoothsTextsReachTheMirrorCutToTheirPlaces) {
    pairedBefore();
    ASSERT_TRUE(connectAndHello());
    verify();
    Omberly::BoothState state = GuestModel::placeholderState();
    state.screen = Omberly::BoothScreen::error;
    state.event.branding.title = QString(2'000'000, u't');
    state.event.branding.subtitle = QString(2'000'000, u's');
    state.errorMessage = QString(400'000, u'e');
    state.layouts = {Omberly::LayoutSummary(QStringLiteral("strip"), QString(100'000, u'l'), QString(), 600,
                                            1800, {Omberly::SlotRect(50, 50, 500, 500)},
                                            Omberly::CaptureMode::photo)};
    say(LinkMessage::State{state});
    ASSERT_TRUE(waitFor([&] { return client->phase() == Phase::live(kScriptedBooth); }));
    const Omberly::BoothState& mirrored = client->model().state();
    EXPECT_EQ(mirrored, GuestText::bounded(state));
    EXPECT_EQ(mirrored.event.branding.title->size(), GuestText::title);
    EXPECT_EQ(mirrored.event.branding.subtitle->size(), GuestText::subtitle);
    EXPECT_EQ(mirrored.errorMessage->size(), GuestText::message);
    EXPECT_EQ(mirrored.layouts.front().name.size(), GuestText::name);
    EXPECT_EQ(mirrored.errorMessage->back(), QChar(0x2026));
}

TEST_F(ScriptedBooth, ABoothThatSaysAnotherDeviceTookItsPlaceEndsTheLinkAndIsHeardNoMore) {
    pairedBefore();
    ASSERT_TRUE(connectAndHello());
    verify();
    sendState();
    ASSERT_TRUE(waitFor([&] { return client->phase() == Phase::live(kScriptedBooth); }));
    Later<AdminResponse> asked(client->perform(AdminRequest::ListEvents{}));
    ASSERT_TRUE(waitFor([&] { return all<LinkMessage::Admin>().size() == 1; }));

    // It says it was replaced, then goes on as if nothing had happened.
    say(LinkMessage::Replaced{});
    Omberly::BoothState after = GuestModel::placeholderState();
    after.screen = Omberly::BoothScreen::error;
    say(LinkMessage::State{after});
    ASSERT_TRUE(waitFor([&] {
        return booth.closesOf(peer) == 1 || client->model().state().screen == Omberly::BoothScreen::error;
    }));
    EXPECT_EQ(booth.closesOf(peer), 1);
    EXPECT_EQ(client->phase(), Phase::failed(kScriptedBooth, LinkClient::Texts::replaced(kScriptedBooth)));
    EXPECT_NE(client->model().state().screen, Omberly::BoothScreen::error);
    EXPECT_EQ(asked.wait(), AdminResponse::failed(LinkClient::Texts::connectionLost()));
    Later<AdminResponse> later(client->perform(AdminRequest::ListEvents{}));
    EXPECT_EQ(later.wait(), AdminResponse::failed(LinkClient::Texts::notConnected()));
}

TEST_F(ScriptedBooth, AProvedBoothsHugeStatesReachTheMirrorHeldToWhatABoothHolds) {
    pairedBefore();
    ASSERT_TRUE(connectAndHello());
    verify();
    GuestModel& model = client->model();
    CompanionLiveView view(model, false, {}, {});
    view.resize(1280, 800);
    view.show();
    GuestRootView* root = view.guestScreen();

    // 150,000 layouts, all of them offered by the event; the first with more areas than a layout may
    // have, its first area an outline of more points than one may have (its first 200 go round once).
    constexpr qsizetype kLayouts = 150'000;
    Omberly::BoothState many = GuestModel::placeholderState();
    many.screen = Omberly::BoothScreen::selectFormat;
    many.layouts.reserve(kLayouts);
    for (qsizetype i = 0; i < kLayouts; ++i) {
        const QString id = u"layout-%1"_s.arg(i);
        many.layouts.append(Omberly::LayoutSummary(id, u"Layout %1"_s.arg(i), QString(), 600, 1800,
                                                   {Omberly::SlotRect(50, 50, 500, 500)},
                                                   Omberly::CaptureMode::photo));
        many.event.layoutIDs.append(id);
    }
    QList<Omberly::ShapePoint> round;
    for (int i = 0; i < 5'000; ++i) {
        const double angle =
            2 * std::numbers::pi * double(i % PeerState::maxOutlinePoints) / PeerState::maxOutlinePoints;
        round.append({0.5 + 0.4 * std::cos(angle), 0.5 + 0.4 * std::sin(angle)});
    }
    many.layouts[0].slotRects =
        QList<Omberly::SlotRect>(500, Omberly::SlotRect(50, 50, 500, 500, Omberly::SlotShape::ellipse()));
    many.layouts[0].slotRects[0].shape = Omberly::SlotShape::path(round, false);
    const QByteArray sent = LinkMessage(LinkMessage::State{many}).encoded();
    ASSERT_LT(sent.size(), LinkTLS::clientMaximumMessageSize);
    peer->send(sent, WebSocket::Opcode::text);

    ASSERT_TRUE(waitFor([&] { return client->phase() == Phase::live(kScriptedBooth); }));
    const Omberly::BoothState& held = model.state();
    ASSERT_EQ(held.layouts.size(), PeerState::maxLayouts);
    EXPECT_EQ(held.layouts.back().id, u"layout-%1"_s.arg(PeerState::maxLayouts - 1));
    EXPECT_EQ(held.layouts.back(), many.layouts[PeerState::maxLayouts - 1]);
    EXPECT_EQ(held.event.layoutIDs, many.event.layoutIDs.first(PeerState::maxEventLayouts));
    ASSERT_EQ(held.layouts[0].slotRects.size(), PeerState::maxAreas);
    const Omberly::SlotShape shape = held.layouts[0].slotRects[0].outline();
    const auto* outline = shape.as<Omberly::SlotShape::Path>();
    ASSERT_NE(outline, nullptr);
    EXPECT_EQ(outline->points.size(), PeerState::maxOutlinePoints);
    // The mirror's picker has a card for each.
    ASSERT_TRUE(waitFor([&] {
        const auto* picker = qobject_cast<SelectFormatView*>(root->currentScreen());
        return picker != nullptr && picker->cards().size() == PeerState::maxLayouts && root->isSettled();
    }));

    // A title of 300,000 emoji, each a family of three joined ones: the welcome screen shows as many
    // whole as fit in the title's place.
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
    Omberly::BoothState welcome = GuestModel::placeholderState();
    welcome.event.branding.title = family.repeated(300'000);
    say(LinkMessage::State{welcome});
    ASSERT_TRUE(waitFor([&] { return model.state().screen == Omberly::BoothScreen::attract; }));
    const qsizetype whole = (GuestText::title - 1) / family.size();
    EXPECT_EQ(model.state().event.branding.title, family.repeated(whole) + QChar(0x2026));
    EXPECT_TRUE(
        waitFor([&] { return qobject_cast<AttractView*>(root->currentScreen()) && root->isSettled(); }));
}

TEST_F(ScriptedBooth, AStateWithAnIdentifierLongerThanABoothsIsRefusedWholeNotCut) {
    pairedBefore();
    ASSERT_TRUE(connectAndHello());
    verify();
    sendState();
    ASSERT_TRUE(waitFor([&] { return client->phase() == Phase::live(kScriptedBooth); }));
    QList<Omberly::BoothScreen> screens;
    QObject::connect(&client->model(), &GuestModel::stateChanged,
                     [&] { screens.append(client->model().state().screen); });

    const QString tooLong(GuestText::identifier + 1, u'i');
    const QString longest(GuestText::identifier, u'i');
    const std::function<void(Omberly::BoothState&, const QString&)> places[] = {
        [](Omberly::BoothState& s, const QString& id) { s.event.id = id; },
        [](Omberly::BoothState& s, const QString& id) {
            s.event.layoutIDs = {u"strip"_s, id};
        },
        [](Omberly::BoothState& s, const QString& id) {
            s.layouts = {Omberly::LayoutSummary(id, u"Strip"_s, QString(), 600, 1800,
                                                {Omberly::SlotRect(50, 50, 500, 500)},
                                                Omberly::CaptureMode::photo)};
        },
        [](Omberly::BoothState& s, const QString& id) { s.event.branding.logoFile = id; },
        [](Omberly::BoothState& s, const QString& id) { s.event.branding.accentHex = id; },
    };
    qint64 revision = 1;
    for (size_t i = 0; i < std::size(places); ++i) {
        SCOPED_TRACE(i);
        // The state with the identifier too long, then one that marks the end of the round.
        Omberly::BoothState refused = GuestModel::placeholderState();
        refused.screen = Omberly::BoothScreen::error;
        places[i](refused, tooLong);
        say(LinkMessage::State{refused});
        Omberly::BoothState marker = GuestModel::placeholderState();
        marker.screen = Omberly::BoothScreen::countdown;
        marker.reviewImageRevision = ++revision;
        say(LinkMessage::State{marker});
        ASSERT_TRUE(waitFor([&] { return client->model().state().reviewImageRevision == revision; }));
        EXPECT_FALSE(screens.contains(Omberly::BoothScreen::error));

        // As long as the longest a booth's can be, it is taken as it is.
        Omberly::BoothState taken = refused;
        places[i](taken, longest);
        taken.reviewImageRevision = ++revision;
        say(LinkMessage::State{taken});
        ASSERT_TRUE(waitFor([&] { return client->model().state().reviewImageRevision == revision; }));
        EXPECT_EQ(client->model().state(), GuestText::bounded(taken));
        screens.clear();
    }
    // The booth was kept all along.
    EXPECT_EQ(client->phase(), Phase::live(kScriptedBooth));
    EXPECT_EQ(booth.closesOf(peer), 0);
}

TEST_F(ScriptedBooth, AProvedBoothsHugeAnswersReachTheConsoleHeldToWhatABoothLists) {
    pairedBefore();
    ASSERT_TRUE(connectAndHello());
    verify();
    sendState();
    ASSERT_TRUE(waitFor([&] { return client->phase() == Phase::live(kScriptedBooth); }));

    const Omberly::LayoutSummary strip(u"strip"_s, u"Strip"_s, QString(), 600, 1800,
                                       {Omberly::SlotRect(50, 50, 500, 500)}, Omberly::CaptureMode::photo);
    const QList<Omberly::LayoutSummary> manyLayouts(PeerState::maxLayouts * 5, strip);
    Omberly::AdminEventList events;
    for (qsizetype i = 0; i < PeerState::maxEvents * 3; ++i) {
        Omberly::Event event = GuestModel::placeholderState().event;
        event.id = u"event-%1"_s.arg(i, 5, 10, QChar(u'0'));
        events.events.append(event);
        events.sessionCounts[event.id] = i;
        events.logoThumbnails[event.id] = QByteArray("png");
    }
    events.layouts = manyLayouts;
    Omberly::BoothSettings settings;
    settings.printing.printers =
        QList<Omberly::BoothSettings::Option>(PeerState::maxOptions * 10, {u"queue"_s, u"Queue"_s});
    settings.camera = Omberly::BoothSettings::CameraSettings{};
    settings.camera->choices = settings.printing.printers;
    Omberly::EventReport report;
    report.hours = QList<qint64>(PeerState::hoursOfADay * 100, 1);
    for (qsizetype i = 0; i < PeerState::maxLayouts * 3; ++i) {
        report.layouts[u"layout %1"_s.arg(i)] = i;
    }

    const struct {
        const char* what;
        AdminRequest request;
        AdminResponse answer;
        std::function<void(const AdminResponse&)> check;
    } cases[] = {
        {"events", AdminRequest::ListEvents{}, AdminResponse::Events{events},
         [&](const AdminResponse& held) {
             const auto* list = held.as<AdminResponse::Events>();
             ASSERT_NE(list, nullptr);
             ASSERT_EQ(list->list.events.size(), PeerState::maxEvents);
             EXPECT_EQ(list->list.events.back(), events.events[PeerState::maxEvents - 1]);
             EXPECT_EQ(qsizetype(list->list.sessionCounts.size()), PeerState::maxEvents);
             EXPECT_EQ(qsizetype(list->list.logoThumbnails.size()), PeerState::maxEvents);
             EXPECT_EQ(list->list.layouts.size(), PeerState::maxLayouts);
         }},
        {"sessions", AdminRequest::Sessions{u"event-00000"_s},
         AdminResponse::Sessions{
             QList<Omberly::SessionSummary>(PeerState::maxSessions * 20, {u"session"_s, false, false})},
         [](const AdminResponse& held) {
             const auto* sessions = held.as<AdminResponse::Sessions>();
             ASSERT_NE(sessions, nullptr);
             EXPECT_EQ(sessions->sessions.size(), PeerState::maxSessions);
         }},
        {"layouts", AdminRequest::ListLayouts{}, AdminResponse::Layouts{manyLayouts},
         [&](const AdminResponse& held) {
             const auto* layouts = held.as<AdminResponse::Layouts>();
             ASSERT_NE(layouts, nullptr);
             EXPECT_EQ(layouts->layouts, manyLayouts.first(PeerState::maxLayouts));
         }},
        {"settings", AdminRequest::Settings{}, AdminResponse::Settings{settings},
         [](const AdminResponse& held) {
             const auto* answered = held.as<AdminResponse::Settings>();
             ASSERT_NE(answered, nullptr);
             EXPECT_EQ(answered->settings.printing.printers.size(), PeerState::maxOptions);
             ASSERT_TRUE(answered->settings.camera.has_value());
             EXPECT_EQ(answered->settings.camera->choices.size(), PeerState::maxOptions);
         }},
        {"report", AdminRequest::Report{u"event-00000"_s}, AdminResponse::Report{report},
         [](const AdminResponse& held) {
             const auto* answered = held.as<AdminResponse::Report>();
             ASSERT_NE(answered, nullptr);
             EXPECT_EQ(answered->report.hours.size(), PeerState::hoursOfADay);
             EXPECT_EQ(qsizetype(answered->report.layouts.size()), PeerState::maxLayouts);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype asked = all<LinkMessage::Admin>().size();
        Later<AdminResponse> answer(client->perform(c.request));
        ASSERT_TRUE(waitFor([&] { return all<LinkMessage::Admin>().size() == asked + 1; }));
        say(LinkMessage::AdminResult{all<LinkMessage::Admin>().back().id, c.answer});
        const std::optional<AdminResponse> held = answer.wait();
        ASSERT_TRUE(held.has_value());
        c.check(*held);
    }
}
