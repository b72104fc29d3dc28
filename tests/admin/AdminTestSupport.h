#pragma once

// What the admin window's tests share: a secret store in memory that a test can hold (a locked
// keyring) or make refuse writes, an engine with the fake link server, and small waits.

#include "Platform/SecretBackend.h"
#include "admin/SettingsPane.h"
#include "storage/AdminPassword.h"
#include "storage/InstallationSettings.h"
#include "storage/SecretStore.h"
#include "support/EngineFixture.h"
#include "ui/FakeLink.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QHash>
#include <QTest>
#include <QWidget>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace AdminTest {

inline constexpr int kHangBoundMs = 60000;

inline QString initialPassword() {
    return QString::fromLatin1(Snapwell::InstallationSettings::initialAdminPassword);
}

// A secret store in memory. While `hold()` is in force every call waits, as with a keyring that asks
// for its password; `refuseWrites` makes writes fail and leave the old secret.
class MemorySecrets : public Platform::SecretBackend {
public:
    QString name() const override { return QStringLiteral("memory"); }
    Platform::SecretRead read(const QString& service, const QString& account) override {
        std::unique_lock lock(m_mutex);
        waitWhileHeld(lock);
        ++m_calls;
        const auto found = m_items.constFind(service + u'/' + account);
        if (found == m_items.constEnd()) {
            return {Platform::SecretStatus::absent, {}};
        }
        return {Platform::SecretStatus::found, *found};
    }
    bool write(const QString& service, const QString& account, const QString& secret) override {
        std::unique_lock lock(m_mutex);
        waitWhileHeld(lock);
        ++m_calls;
        if (refuseWrites) {
            return false;
        }
        m_items.insert(service + u'/' + account, secret);
        return true;
    }
    bool remove(const QString& service, const QString& account) override {
        std::unique_lock lock(m_mutex);
        waitWhileHeld(lock);
        ++m_calls;
        if (refuseWrites) {
            return false;
        }
        m_items.remove(service + u'/' + account);
        return true;
    }

    void hold() {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }
    std::optional<QString> stored(const QString& account) {
        std::lock_guard lock(m_mutex);
        const auto found = m_items.constFind(Snapwell::SecretStore::service + u'/' + account);
        return found == m_items.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
    void put(const QString& account, const QString& secret) {
        std::lock_guard lock(m_mutex);
        m_items.insert(Snapwell::SecretStore::service + u'/' + account, secret);
    }
    int calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    std::atomic<bool> refuseWrites{false};

private:
    void waitWhileHeld(std::unique_lock<std::mutex>& lock) {
        m_released.wait(lock, [this] { return !m_held; });
    }
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    int m_calls = 0;
    QHash<QString, QString> m_items;
};

// Waits until the General pane has built all its sections (they come one per turn of the event loop).
inline bool built(Snapwell::SettingsPane& pane) {
    return QTest::qWaitFor([&] { return pane.isBuilt(); }, kHangBoundMs);
}

// The print system of the tests: two queues, listed by the engine's printer check.
inline QList<Snapwell::PrintQueue> twoQueues() {
    return {{QStringLiteral("Photo_4x6"), QStringLiteral("Photo printer 4x6"), true},
            {QStringLiteral("Office"), QString(), false}};
}

// The booth engine with fakes, the fake link server and the secret store above, installed for the
// test and taken away after it.
struct AdminFixture {
    // `prepare` may change the engine's parts (its camera, say) before the engine is made.
    // `services` may change the engine's services before it is made.
    explicit AdminFixture(const std::function<void(EngineTest::EngineFixture&)>& prepare = {},
                          const std::function<void(Snapwell::AppState::Services&)>& services = {}) {
        Snapwell::SecretStore::setBackend(secrets);
        Snapwell::AdminPassword::resetAttemptState();
        if (prepare) {
            prepare(engine);
        }
        engine.printer->setQueues(twoQueues());
        if (services) {
            Snapwell::AppState::Services made = engine.services();
            services(made);
            engine.engine = std::make_unique<Snapwell::AppState>(std::move(made));
            EngineTest::layoutsRead(*engine.engine);
        } else {
            engine.makeEngine();
        }
    }
    ~AdminFixture() {
        // Whatever a test left held must not hang the workers at the end.
        secrets->release();
        EngineTest::spin(5);
        Snapwell::SecretStore::setBackend(nullptr);
        Snapwell::AdminPassword::resetAttemptState();
    }
    Snapwell::AppState& state() { return *engine.engine; }
    // A password of the operator's own is stored.
    void ownPassword(const QString& password = QStringLiteral("tulip-87")) {
        secrets->put(Snapwell::SecretStore::adminPasswordAccount, password);
    }

    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    EngineTest::EngineFixture engine;
    LinkTest::FakeLinkStatus link;
};

inline bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, kHangBoundMs);
}

// Showing or hiding a widget asks the layouts above it to lay out again one level at a time, each level's
// request posted after the one below is handled: sending the posted requests once per level up to the window
// leaves the whole window laid out before a test measures where something is.
inline void settleLayouts(QWidget* widget) {
    for (QWidget* level = widget; level != nullptr; level = level->parentWidget()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

inline void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// The controls a person can operate, shown under `root`, whose screen reader name is empty.
inline QStringList unnamedControls(const QWidget& root) {
    QStringList unnamed;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root) || widget->focusPolicy() == Qt::NoFocus) {
            continue;
        }
        const bool control = qobject_cast<QAbstractButton*>(widget) || widget->inherits("QLineEdit") ||
                             widget->inherits("QComboBox") || widget->inherits("QPlainTextEdit") ||
                             widget->inherits("QAbstractItemView");
        if (!control) {
            continue;
        }
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        const QString name = face ? face->text(QAccessible::Name) : QString();
        if (name.trimmed().isEmpty()) {
            unnamed << QStringLiteral("%1 \"%2\"")
                           .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
        }
    }
    return unnamed;
}

} // namespace AdminTest

#include "admin/AdminHooks.h"
#include "link/LinkServer.h"
#include "online/HTTPTransport.h"
#include "online/OnlineSharing.h"
#include "support/SyncFakes.h"

namespace AdminTest {

// Hooks that touch nothing outside the test: no video device, and recorders.
struct RecordingHooks {
    QList<Snapwell::VideoDeviceInfo> devices;
    int cameraApplies = 0;
    int linkStarts = 0;
    int companionProposals = 0;
    std::optional<bool> companion = false;
    QList<QUrl> opened;
    std::optional<QString> exportPath;

    Snapwell::AdminHooks hooks() {
        Snapwell::AdminHooks made;
        made.runsAsCompanion = [this] {
            return companion;
        };
        made.proposeCompanion = [this] {
            ++companionProposals;
        };
        made.startLink = [this] {
            ++linkStarts;
        };
        made.videoDevices = [list = devices] {
            return list;
        };
        made.applyCameraChoice = [this](Snapwell::CameraManager&) {
            ++cameraApplies;
        };
        made.canonSDKStatus = []() -> QCoro::Task<QString> {
            co_return QStringLiteral("no SDK library");
        };
        made.openURL = [this](const QUrl& url) {
            opened << url;
        };
        made.chooseExportPath = [this](const QString&) {
            return exportPath;
        };
        return made;
    }
};

// A gallery service that is never reached: requests are counted and refused.
class UnreachableTransport : public Snapwell::HTTPTransport {
public:
    QCoro::Task<Snapwell::HTTPResponse> data(Snapwell::HTTPRequest) override {
        ++requests;
        Snapwell::HTTPResponse refused;
        refused.status = 503;
        co_return refused;
    }
    QCoro::Task<Snapwell::HTTPResponse> upload(Snapwell::HTTPRequest request, QString) override {
        return data(std::move(request));
    }
    std::atomic<int> requests{0};
};

// Online sharing as an installation with the online gallery service set up, over a network that is
// off and a service that is never reached: nothing leaves the machine.
struct OnlineService {
    std::shared_ptr<UnreachableTransport> transport = std::make_shared<UnreachableTransport>();
    std::shared_ptr<FakeReachability> network = [] {
        auto made = std::make_shared<FakeReachability>();
        made->online = false;
        return made;
    }();

    // Set once the fixture is built, before the engine builds its online sharing.
    AdminFixture* fixture = nullptr;

    // For AdminFixture's `services`.
    std::function<void(Snapwell::AppState::Services&)> install() {
        return [this](Snapwell::AppState::Services& services) {
            services.makeOnline = [this] {
                Snapwell::OnlineSharing::Options options;
                options.baseDir = fixture->engine.dataDir();
                options.defaults = fixture->engine.defaults;
                options.transport = transport;
                options.reachability = network;
                options.cloudBaseURL = QUrl(QStringLiteral("https://cloud.invalid/api"));
                options.galleryBaseURL = QUrl(QStringLiteral("https://gallery.invalid"));
                return std::make_unique<Snapwell::OnlineSharing>(std::move(options),
                                                                 fixture->state().events());
            };
        };
    }
};

} // namespace AdminTest
