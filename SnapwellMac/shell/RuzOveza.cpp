#include "shell/RuzOveza.h"

#include "Platform/DeferredFileWriter.h"
#include "Platform/UserDefaults.h"
#include "Platform/WorkerPool.h"
#include "admin/AdminWork.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "camera/CameraSourceSelection.h"
#include "delivery/CUPSPrinter.h"
#include "delivery/GalleryServer.h"
#include "guest/GuestModel.h"
#include "imaging/TemplateStore.h"
#include "link/LinkServer.h"
#include "online/OnlineSharing.h"
#include "shell/ShellLog.h"
#include "storage/SecretStore.h"
#include "storage/SessionStore.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace Snapwell {

namespace {
const QString kMigratedKey = QStringLiteral("migratedLegacyDefaults");
// How soon a paused or resumed print queue shows in what the booth offers.
constexpr std::chrono::seconds kPrinterWatchInterval{30};
const QString kDisplayLinkEnabledKey = QStringLiteral("displayLinkEnabled");

// A booth built by a test keeps its device link on loopback, on any free port and unadvertised.
bool linkLoopbackOnly() {
    return qEnvironmentVariable("LUMABO_LINK_LOOPBACK") == u"1";
}
} // namespace

const QString RuzOveza::legacyDomain = QStringLiteral("com.local.snapwellmac");

QCoro::Task<std::unique_ptr<RuzOveza>> RuzOveza::create(std::shared_ptr<Platform::UserDefaults> defaults) {
    migrateLegacyDefaults(*defaults);

    std::unique_ptr<RuzOveza> booth(new RuzOveza());
    booth->m_defaults = defaults;
    auto selection = macSource(CameraPreferences(defaults));
    MacSource made = co_await selection;
    booth->m_camera = std::make_unique<CameraManager>(made.source, made.kind);
    booth->m_session = std::make_unique<SessionStore>(SessionStore::defaultBaseDir());
    booth->m_templates = std::make_unique<TemplateStore>(
        QDir(booth->m_session->baseDir()).filePath(QStringLiteral("templates")));

    AppState::Services services;
    services.camera = booth->m_camera.get();
    services.session = booth->m_session.get();
    services.templates = booth->m_templates.get();
    services.printer = std::make_shared<CUPSPrinter>();
    services.defaults = defaults;
    // Online sharing with this installation's services; its queues drain by themselves. Built on first
    // use, after the engine that owns it.
    services.makeOnline = [root = booth.get(), defaults] {
        OnlineSharing::Options options =
            OnlineSharing::Options::installation(root->m_session->baseDir(), defaults);
        options.autoStart = true;
        return std::make_unique<OnlineSharing>(std::move(options), root->m_state->events());
    };
    booth->m_state = std::make_unique<AppState>(std::move(services));
    // The print system pauses a queue that runs out of paper and seldom resumes it by itself: asking
    // again now and then stops the booth offering prints that would not come out, and offers them
    // again once the queue takes jobs.
    auto* printerWatch = new QTimer(booth->m_state.get());
    QObject::connect(printerWatch, &QTimer::timeout, booth->m_state.get(), &AppState::refreshPrinter);
    printerWatch->start(kPrinterWatchInterval);

    // Choosing the secret store probes the desktop's keyring, which may take seconds to answer: on the
    // store's own thread, while the window keeps painting.
    const QFuture<std::shared_ptr<Platform::SecretBackend>> choosing = SecretStore::backendLater();
    const std::shared_ptr<Platform::SecretBackend> secrets = co_await choosing;
    booth->m_pairing = std::make_unique<PairingStore>(defaults, PairingStore::defaultsKey, secrets);
    LinkServer::Options linkOptions;
    if (linkLoopbackOnly()) {
        linkOptions.listenAddress = QHostAddress(QHostAddress::LocalHost);
    }
    booth->m_link = std::make_unique<LinkServer>(
        booth->m_state.get(), *booth->m_pairing, std::nullopt,
        QSet<Omberly::LinkRole>{Omberly::LinkRole::display, Omberly::LinkRole::console},
        LinkServer::Wording::mac(), std::move(linkOptions));
    booth->m_link->setSettingsHost(RemoteSettings::forBooth(*booth->m_state, defaults));

    booth->m_guest = GuestModel::local(*booth->m_state);
    booth->m_guest->bind(*booth->m_state);
    // The admin gear of the guest screens asks for the admin password gate.
    booth->m_guest->setAdminOffered(true);
    QObject::connect(booth->m_guest.get(), &GuestModel::adminRequested, booth->m_state.get(),
                     [engine = booth->m_state.get()] { engine->setPresentingGate(true); });
    co_return booth;
}

RuzOveza::~RuzOveza() {
    // The guest model and the link server refer to the engine, and the engine to the camera and the
    // stores: each goes before what it refers to.
    m_guest.reset();
    m_link.reset();
    m_pairing.reset();
    m_state.reset();
}

void RuzOveza::boot() {
    if (m_shutDown) {
        return;
    }
    m_state->reloadTemplates();
    m_state->refreshPrinter();
    m_state->startCamera();
    m_state->gallery().start(&m_state->events());
    m_state->resumePendingOutbox();
    if (m_state->usesOnline()) {
        m_state->online().start();
    }
    // An absent flag counts as on. A start while listening changes nothing.
    if (!m_defaults->contains(kDisplayLinkEnabledKey) || m_defaults->boolean(kDisplayLinkEnabledKey)) {
        startLink(*m_link);
    }
}

void RuzOveza::startLink(LinkServer& link) {
    if (linkLoopbackOnly()) {
        link.start(std::nullopt, false);
    } else {
        link.start(Omberly::LinkService::defaultPort, true);
    }
}

void RuzOveza::shutDown() {
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    // Changes whose writes wait a moment to be batched (the outbox, the upload queues and their counts)
    // reach the disk first: any later step may be cut short by the limit on quitting, and an e-mail
    // whose sending is not on disk would be sent again after the restart.
    Platform::DeferredFileWriter::writeAllPendingNow(Platform::quitWait);
    // A camera left running keeps the device open and its worker thread busy past the engine's end.
    if (const auto& source = m_camera->source()) {
        source->stop();
    }
    // Peers are dropped and starts still waiting for the listener learn it now, while everything they
    // refer to still exists.
    m_link->stop();
    // Shots and outputs already taken must reach the disk before the engine goes; they come first, as
    // quitting takes only so long.
    QCoro::waitFor(m_state->drainFileWork());
    QCoro::waitFor(m_state->stopIdleWatch());
    // And what the steps above changed. From here the event loop does not run again before the wait
    // below, which may end the process: nothing can change after this write.
    Platform::DeferredFileWriter::writeAllPendingNow(Platform::quitWait);
    // Work the admin window handed to its workers (a purge the operator confirmed, an export) ends
    // while the stores it uses exist. (Its answers went with the window: none adds file work.)
    Platform::finishPool(adminWorkers());
}

void RuzOveza::migrateLegacyDefaults(Platform::UserDefaults& defaults) {
    if (defaults.boolean(kMigratedKey)) {
        return;
    }
    // Set before copying, so the copy is tried once whatever happens next.
    defaults.set(kMigratedKey, true);
    const QString folder = QFileInfo(defaults.filePath()).absolutePath();
    const std::shared_ptr<Platform::UserDefaults> legacy = Platform::UserDefaults::at(folder, legacyDomain);
    // Running under the legacy identity itself: there is nothing to copy from.
    if (legacy->filePath() == defaults.filePath()) {
        return;
    }
    if (!QFileInfo::exists(legacy->filePath())) {
        return;
    }
    const QStringList keys = legacy->keys();
    if (keys.isEmpty()) {
        return;
    }
    for (const QString& key : keys) {
        if (!defaults.contains(key)) {
            defaults.set(key, legacy->object(key));
        }
    }
    qCInfo(lcShell).noquote()
        << QStringLiteral("Migrated %1 settings from %2").arg(keys.size()).arg(legacyDomain);
}

} // namespace Snapwell
