#pragma once

#include <QCoroTask>

#include <memory>

namespace Snapwell {

class AppState;
class CameraManager;
class SessionStore;
class TemplateStore;

// The composition root of booth mode: builds the booth's objects in a fixed order and starts its
// services. The link server, the guest model and remote settings join it with their own work.
class RuzOveza {
public:
    // Builds the camera chosen by the stored settings, the stores on the data folder and the engine.
    static QCoro::Task<std::unique_ptr<RuzOveza>> create();
    ~RuzOveza();

    AppState& state() const { return *m_state; }
    CameraManager& camera() const { return *m_camera; }

    // Starts the booth's services; safe to run again.
    void boot();

private:
    RuzOveza() = default;

    std::unique_ptr<CameraManager> m_camera;
    std::unique_ptr<SessionStore> m_session;
    std::unique_ptr<TemplateStore> m_templates;
    std::unique_ptr<AppState> m_state;
};

} // namespace Snapwell
