/*
 * Builds the camera, the stores and the engine, ties them together and starts the services.
 * Creation is a coroutine because choosing the camera source is awaited; the engine is made last,
 * from plain pointers to objects this class owns. boot needs the finished engine, so it may run
 * only on a booth that create has returned.
 */
#include "booth/engine/RuzOveza.h"

#include "Platform/UserDefaults.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "camera/CameraSourceSelection.h"
#include "delivery/GalleryServer.h"
#include "delivery/PhotoPrinter.h"
#include "imaging/TemplateStore.h"
#include "online/OnlineSharing.h"
#include "storage/SessionStore.h"

#include <QDir>

namespace Snapwell {

QCoro::Task<std::unique_ptr<RuzOveza>> RuzOveza::create() {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<RuzOveza> booth(new RuzOveza());
    auto selection = macSource(CameraPreferences());
    MacSource made = co_await selection;
    booth->m_camera = std::make_unique<CameraManager>(made.source, made.kind);
    booth->m_session = std::make_unique<SessionStore>(SessionStore::defaultBaseDir());
    // The templates live under the session store's base folder, so that store must exist first.
    booth->m_templates = std::make_unique<TemplateStore>(
        QDir(booth->m_session->baseDir()).filePath(QStringLiteral("templates")));

    AppState::Services services;
    services.camera = booth->m_camera.get();
    services.session = booth->m_session.get();
    services.templates = booth->m_templates.get();
    // Printing arrives with its own work; until then the booth behaves as if no printer were attached.
    services.printer = std::make_shared<NoPrinter>();
    services.defaults = Platform::UserDefaults::standard();
    booth->m_state = std::make_unique<AppState>(std::move(services));
    co_return booth;
}

// Defined here because the header only forward-declares the owned types, and unique_ptr needs them
// complete to delete them.
RuzOveza::~RuzOveza() {
    // The engine refers to the camera and the stores; it goes first.
    m_state.reset();
}

void RuzOveza::boot() {
    m_state->reloadTemplates();
    m_state->refreshPrinter();
    m_state->startCamera();
    m_state->gallery().start(&m_state->events());
    m_state->resumePendingOutbox();
    if (m_state->usesOnline()) {
        m_state->online().start();
    }
}

} // namespace Snapwell
