#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class AppState;
class CameraManager;
class GuestModel;
class LinkServer;
class PairingStore;
class SessionStore;
class TemplateStore;

// The composition root of booth mode: builds the booth's objects in a fixed order and starts its
// services, the device link's listener among them.
class RuzOveza {
public:
    // The settings domain of the program's earlier identity, copied once into the current one.
    static const QString legacyDomain;

    // Builds the camera chosen by the stored settings, the stores on the data folder, the engine, the
    // link server and the guest model, bound to the engine.
    static QCoro::Task<std::unique_ptr<RuzOveza>> create(std::shared_ptr<Platform::UserDefaults> defaults);
    ~RuzOveza();

    AppState& state() const { return *m_state; }
    LinkServer& link() const { return *m_link; }
    GuestModel& guest() const { return *m_guest; }
    CameraManager& camera() const { return *m_camera; }

    // Starts the booth's services; runs each time the window's content is shown, so every step
    // tolerates repetition.
    void boot();

    // For quitting: writes the changes that wait for a batched write first, releases the camera and
    // waits until the session's pending file writes and the admin window's work are done. The booth is
    // not booted again afterwards.
    void shutDown();

    // Starts the device link's listener as this run does: the link's port, advertised; in a booth
    // built by a test, loopback on any free port.
    static void startLink(LinkServer& link);

    // The one-time copy of settings from the legacy domain, which lies beside `defaults`' own file.
    static void migrateLegacyDefaults(Platform::UserDefaults& defaults);

private:
    RuzOveza() = default;

    std::unique_ptr<CameraManager> m_camera;
    std::unique_ptr<SessionStore> m_session;
    std::unique_ptr<TemplateStore> m_templates;
    std::shared_ptr<Platform::UserDefaults> m_defaults;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<PairingStore> m_pairing;
    std::unique_ptr<LinkServer> m_link;
    std::unique_ptr<GuestModel> m_guest;
    bool m_shutDown = false;
};

} // namespace Snapwell
