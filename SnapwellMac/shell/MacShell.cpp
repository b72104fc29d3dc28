/*
 * Reads the mode once, builds the matching objects on the first start(), and changes mode only by
 * way of the settings and a new process. The companion's client is made at once, while the booth
 * comes from a coroutine that may finish much later, with m_creatingBooth keeping further starts
 * from building a second one. shutDown() raises a flag that both start() and an unfinished build
 * check, so nothing begins after it.
 */
#include "shell/MacShell.h"

#include "Platform/UserDefaults.h"
#include "camera/CameraManager.h"
#include "companion/LinkClient.h"
#include "shell/RuzOveza.h"
#include "shell/ShellLog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QSysInfo>

namespace Snapwell {

namespace {
// Becomes null by itself when the shell is destroyed, so current() never returns a dangling
// pointer.
QPointer<MacShell> currentShell;
} // namespace

// m_mode is read through m_defaults, which works because members are initialised in declaration
// order: m_defaults must stay declared before m_mode.
MacShell::MacShell(std::shared_ptr<Platform::UserDefaults> defaults, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_mode(MacModes::saved(*m_defaults)),
      m_launcher(&MacShell::launchDetached), m_buildBooth(&RuzOveza::create),
      m_quit([] { QCoreApplication::quit(); }) {
    currentShell = this;
}

MacShell::~MacShell() {
    shutDown();
}

MacShell* MacShell::current() {
    return currentShell.data();
}

void MacShell::setProposed(std::optional<MacMode> mode) {
    // Proposing the same mode again, or clearing when nothing is proposed, emits no signal.
    if (mode == m_proposed) {
        return;
    }
    m_proposed = mode;
    emit proposedChanged();
}

void MacShell::start() {
    if (m_shuttingDown) {
        return;
    }
    if (m_mode == MacMode::companion) {
        if (!m_companion) {
            // Named after this computer in the booth's list of devices ("Computer" when it has no name).
            m_companion = std::make_unique<LinkClient>(Omberly::LinkRole::console,
                                                       QSysInfo::machineHostName(), m_defaults);
            emit companionChanged();
            qCInfo(lcShell).noquote() << QStringLiteral("Lumabo: companion started");
        }
        return;
    }
    if (m_booth) {
        // Later starts land here each time the window's content is shown, so boot() has to bear
        // being repeated.
        m_booth->boot();
        return;
    }
    // A start while the booth is being built needs nothing more: it boots when it is ready.
    if (!m_creatingBooth) {
        m_creatingBooth = true;
        createBooth();
    }
}

QCoro::Task<> MacShell::createBooth() {
    // The shell may be destroyed while the build is suspended; after the co_await, members may be
    // touched only once this pointer has been checked.
    const QPointer<MacShell> self(this);
    auto creation = m_buildBooth(m_defaults);
    std::unique_ptr<RuzOveza> booth = co_await creation;
    // Built after the shell began to quit: it is dropped unbooted.
    if (!self || m_shuttingDown) {
        // m_creatingBooth stays set here, which does no harm as start() already refuses to run.
        co_return;
    }
    m_creatingBooth = false;
    m_booth = std::move(booth);
    // m_booth is set before the signal, so a listener finds the booth through booth(), though not
    // yet booted.
    emit boothChanged();
    m_booth->boot();
    qCInfo(lcShell).noquote()
        << QStringLiteral("Lumabo: booth started (camera: %1)").arg(m_booth->camera().kind());
}

void MacShell::switchMode(MacMode to) {
    // Storing comes before launching because the new process reads its mode from the settings as
    // it starts.
    if (!MacModes::save(*m_defaults, to)) {
        const QString reason = tr("The new mode could not be stored in the settings.");
        qCWarning(lcShell).noquote() << QStringLiteral("Couldn't relaunch Lumabo: ") + reason;
        emit relaunchFailed(reason, false);
        return;
    }
    if (const std::optional<QString> error = m_launcher(QCoreApplication::applicationFilePath())) {
        qCWarning(lcShell).noquote() << QStringLiteral("Couldn't relaunch Lumabo: ") + *error;
        emit relaunchFailed(*error, true);
        return;
    }
    // Queued, so quitting begins from the event loop after the caller of switchMode() has
    // returned, not in the middle of its work.
    QMetaObject::invokeMethod(
        this, [this] { m_quit(); }, Qt::QueuedConnection);
}

void MacShell::shutDown() {
    m_shuttingDown = true;
    if (m_booth) {
        m_booth->shutDown();
    }
}

std::optional<QString> MacShell::launchDetached(const QString& program) {
    QProcess process;
    process.setProgram(program);
    process.setArguments({});
    if (!process.startDetached()) {
        return process.errorString();
    }
    return std::nullopt;
}

} // namespace Snapwell
