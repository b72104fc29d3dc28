#pragma once

#include "shell/MacMode.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class LinkClient;
class RuzOveza;

// The owner of the running mode for the application's whole run: builds the booth (or the companion's
// link client) when the window first shows, and switches modes by restarting.
class MacShell : public QObject {
    Q_OBJECT
public:
    // Starts a new instance of the program; the reason when it could not be started.
    using Launcher = std::function<std::optional<QString>(const QString& program)>;
    // Builds the booth's objects on the settings given.
    using BoothBuilder =
        std::function<QCoro::Task<std::unique_ptr<RuzOveza>>(std::shared_ptr<Platform::UserDefaults>)>;

    // Reads the mode from `defaults` ("macMode") and becomes `current()`.
    explicit MacShell(std::shared_ptr<Platform::UserDefaults> defaults, QObject* parent = nullptr);
    ~MacShell() override;

    // The shell of this process, for the controls elsewhere that offer the mode switch.
    static MacShell* current();

    MacMode mode() const { return m_mode; }
    // Set once by the first start in booth mode, when the booth's objects are built.
    RuzOveza* booth() const { return m_booth.get(); }
    // Set once by the first start in companion mode: the link client (console role) the companion's
    // window shows; it lives as long as the shell.
    LinkClient* companion() const { return m_companion.get(); }

    // A mode the operator asked to switch to, awaiting confirmation.
    const std::optional<MacMode>& proposed() const { return m_proposed; }
    void setProposed(std::optional<MacMode> mode);

    // Builds the objects of the running mode unless built, then (booth mode) boots the booth. Runs each
    // time the window's content is shown.
    void start();

    // Stores the mode, starts a new instance of the program and quits this one. When the new instance
    // cannot be started this one keeps running and reports `relaunchFailed`.
    void switchMode(MacMode to);

    // For quitting: the booth releases its camera and finishes its writes; nothing starts afterwards.
    void shutDown();

    void setLauncher(Launcher launcher) { m_launcher = std::move(launcher); }
    void setBoothBuilder(BoothBuilder builder) { m_buildBooth = std::move(builder); }
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }
    // The real launcher: the program's own executable as a detached process, without arguments.
    static std::optional<QString> launchDetached(const QString& program);

signals:
    void boothChanged();
    void companionChanged();
    void proposedChanged();
    // `modeStored`: the new mode is in the settings and applies at the next start.
    void relaunchFailed(const QString& reason, bool modeStored);

private:
    QCoro::Task<> createBooth();

    std::shared_ptr<Platform::UserDefaults> m_defaults;
    MacMode m_mode;
    std::unique_ptr<RuzOveza> m_booth;
    std::unique_ptr<LinkClient> m_companion;
    std::optional<MacMode> m_proposed;
    bool m_creatingBooth = false;
    bool m_shuttingDown = false;
    Launcher m_launcher;
    BoothBuilder m_buildBooth;
    std::function<void()> m_quit;
};

} // namespace Snapwell
