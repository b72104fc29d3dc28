#include "companion/LinkClient.h"

#include "Platform/SerialQueue.h"
#include "Platform/UserDefaults.h"

#include <QUuid>

namespace Snapwell {

using Omberly::AdminResponse;

QString LinkClient::Texts::codeMismatch() {
    return QStringLiteral("That code didn't match. The booth is showing a new code — try again.");
}
QString LinkClient::Texts::identityUnchecked() {
    return QStringLiteral("Couldn't check the booth's identity. Try again.");
}
QString LinkClient::Texts::boothProofWrong(const QString& booth) {
    return QStringLiteral("“%1” couldn't prove it is the booth this Mac was paired with.").arg(booth);
}
QString LinkClient::Texts::replaced(const QString& booth) {
    return QStringLiteral("Another iPad is now the guest screen for “%1”.").arg(booth);
}
QString LinkClient::Texts::secureLinkFailed(const QString& booth) {
    return QStringLiteral("Couldn't set up a secure link to “%1”. Update Lumabo on both devices to the same "
                          "version, then try again.")
        .arg(booth);
}
QString LinkClient::Texts::certificateMismatch(const QString& booth) {
    return QStringLiteral("The booth named “%1” isn't the one this Mac was paired with. It may be another "
                          "device using its name, or Lumabo on it was reinstalled or reset. If you trust it, "
                          "pair again.")
        .arg(booth);
}
QString LinkClient::Texts::pairingUnreadable(const QString& booth) {
    return QStringLiteral("Couldn't read this Mac's pairing with “%1” from the keyring. Unlock the keyring, "
                          "then try again.")
        .arg(booth);
}
QString LinkClient::Texts::notConnected() {
    return QStringLiteral("Not connected to the booth.");
}
QString LinkClient::Texts::noAnswer() {
    return QStringLiteral("The booth didn't answer. Check the connection.");
}
QString LinkClient::Texts::connectionLost() {
    return QStringLiteral("Lost the connection to the booth.");
}

struct LinkClient::Attempt {};
struct LinkClient::Pending {};

LinkClient::LinkClient(Omberly::LinkRole role, QString deviceName,
                       std::shared_ptr<Platform::UserDefaults> defaults,
                       std::shared_ptr<LinkPairingVault> vault, QObject* parent)
    : QObject(parent), m_role(role),
      m_deviceName(deviceName.isEmpty() ? QStringLiteral("Mac") : std::move(deviceName)),
      m_defaults(std::move(defaults)),
      m_vault(vault ? std::move(vault) : std::make_shared<SecretPairingVault>(role)) {
    if (const auto stored = m_defaults->string(deviceIDKey); stored && !stored->isEmpty()) {
        m_deviceID = *stored;
    } else {
        m_deviceID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_defaults->set(deviceIDKey, m_deviceID);
    }
    m_model =
        std::make_unique<GuestModel>(GuestModel::placeholderState(), [](const Omberly::BoothIntent&) {});
}

LinkClient::~LinkClient() = default;

void LinkClient::start() {}
void LinkClient::connectTo(const QString& name) {
    Q_UNUSED(name);
}
void LinkClient::submitCode(const QString& code) {
    Q_UNUSED(code);
}
void LinkClient::forgetBooth() {}
void LinkClient::pairAgain() {}

std::optional<LinkEndpoint> LinkClient::parseAddress(const QString& text) {
    Q_UNUSED(text);
    return std::nullopt;
}

QCoro::Task<AdminResponse> LinkClient::perform(Omberly::AdminRequest request) {
    if (m_standIn) {
        co_return m_standIn(request);
    }
    co_return AdminResponse::failed(Texts::notConnected());
}

QCoro::Task<AdminResponse> LinkClient::unlock(QString password) {
    Omberly::AdminRequest request = Omberly::AdminRequest::Unlock{std::move(password)};
    auto task = perform(std::move(request));
    co_return co_await task;
}

QCoro::Task<AdminResponse> LinkClient::endSession() {
    Omberly::AdminRequest request =
        Omberly::AdminRequest::OperatorCommand{Omberly::OperatorCommand::startOver};
    auto task = perform(std::move(request));
    co_return co_await task;
}

void LinkClient::setResolver(Resolver resolver) {
    m_resolver = std::move(resolver);
}

void LinkClient::setPhase(Phase phase) {
    if (phase == m_phase) {
        return;
    }
    m_phase = std::move(phase);
    emit phaseChanged();
}
void LinkClient::setBooths(QStringList booths) {
    if (booths == m_booths) {
        return;
    }
    m_booths = std::move(booths);
    emit boothsChanged();
}
void LinkClient::setBrowseProblem(std::optional<BrowseProblem> problem) {
    if (problem == m_browseProblem) {
        return;
    }
    m_browseProblem = problem;
    emit browseProblemChanged();
}
void LinkClient::setPairingMessage(std::optional<QString> message) {
    if (message == m_pairingMessage) {
        return;
    }
    m_pairingMessage = std::move(message);
    emit pairingMessageChanged();
}
void LinkClient::setCertificateMismatch(bool mismatch) {
    if (mismatch == m_certificateMismatch) {
        return;
    }
    m_certificateMismatch = mismatch;
    emit certificateMismatchChanged();
}
void LinkClient::setAdminUnlocked(bool unlocked) {
    if (unlocked == m_adminUnlocked) {
        return;
    }
    m_adminUnlocked = unlocked;
    emit adminUnlockedChanged();
}
void LinkClient::setBoothName(std::optional<QString> booth) {
    if (booth == m_booth) {
        return;
    }
    m_booth = std::move(booth);
    emit boothChanged();
}
void LinkClient::setEmailConfigured(bool configured) {
    if (configured == m_emailConfigured) {
        return;
    }
    m_emailConfigured = configured;
    emit emailConfiguredChanged();
}

void LinkClient::TestAccess::publish(LinkClient& client, const Published& published) {
    client.setBoothName(published.phase.kind == Phase::Kind::browsing ? std::nullopt
                                                                      : std::optional(published.phase.booth));
    client.setBooths(published.booths);
    client.setBrowseProblem(published.browseProblem);
    client.setPairingMessage(published.pairingMessage);
    client.setCertificateMismatch(published.certificateMismatch);
    client.setAdminUnlocked(published.adminUnlocked);
    client.setPhase(published.phase);
}

void LinkClient::TestAccess::answerAdmin(LinkClient& client,
                                         std::function<AdminResponse(const Omberly::AdminRequest&)> answer) {
    client.m_standIn = std::move(answer);
}

} // namespace Snapwell
