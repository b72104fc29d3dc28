#include "shell/RuzOveza.h"
#include "Platform/UserDefaults.h"
#include "admin/AdminWork.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "guest/GuestModel.h"
#include "link/LinkServer.h"
#include "shell/MacShell.h"
#include "storage/EventStore.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace Snapwell;
using Platform::UserDefaults;

namespace {

const QString kMigratedKey = QStringLiteral("migratedLegacyDefaults");

// Sets an environment variable for one test and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// A booth built by the real composition root, with the demo camera, on folders of its own.
struct BoothFixture {
    QTemporaryDir dir;
    ScopedEnv demo{"SNAPWELL_DEMO_CAMERA", "1"};
    ScopedEnv data{"LUMABO_DATA_DIR", QFile::encodeName(dir.filePath(QStringLiteral("data")))};
    std::shared_ptr<UserDefaults> defaults =
        UserDefaults::at(dir.filePath(QStringLiteral("config")), QStringLiteral("Lumabo"));
};

std::unique_ptr<RuzOveza> build(const std::shared_ptr<UserDefaults>& defaults) {
    return QCoro::waitFor(RuzOveza::create(defaults));
}

} // namespace

TEST(LegacyDefaults, CopiesOnlyKeysTheCurrentSettingsLackAndOnlyOnce) {
    QTemporaryDir config;
    auto current = UserDefaults::at(config.path(), QStringLiteral("Lumabo"));
    auto legacy = UserDefaults::at(config.path(), RuzOveza::legacyDomain);
    current->set(QStringLiteral("countdown"), 5);
    legacy->set(QStringLiteral("countdown"), 3);
    legacy->set(QStringLiteral("copies"), 2);

    RuzOveza::migrateLegacyDefaults(*current);
    EXPECT_EQ(current->integer(QStringLiteral("countdown")), 5);
    EXPECT_EQ(current->integer(QStringLiteral("copies")), 2);
    EXPECT_EQ(current->object(kMigratedKey), QJsonValue(true));

    // A later change of the legacy domain is not copied again.
    legacy->set(QStringLiteral("idleTimeout"), 30);
    current->remove(QStringLiteral("copies"));
    RuzOveza::migrateLegacyDefaults(*current);
    EXPECT_FALSE(current->contains(QStringLiteral("idleTimeout")));
    EXPECT_FALSE(current->contains(QStringLiteral("copies")));
}

TEST(LegacyDefaults, AMissingOrEmptyLegacyDomainStillSetsTheFlag) {
    QTemporaryDir config;
    auto current = UserDefaults::at(config.path(), QStringLiteral("Lumabo"));
    RuzOveza::migrateLegacyDefaults(*current);
    EXPECT_EQ(current->keys(), QStringList{kMigratedKey});

    QTemporaryDir other;
    auto fresh = UserDefaults::at(other.path(), QStringLiteral("Lumabo"));
    UserDefaults::at(other.path(), RuzOveza::legacyDomain)->set(QStringLiteral("gone"), 1);
    UserDefaults::at(other.path(), RuzOveza::legacyDomain)->remove(QStringLiteral("gone"));
    RuzOveza::migrateLegacyDefaults(*fresh);
    EXPECT_EQ(fresh->keys(), QStringList{kMigratedKey});
}

TEST(LegacyDefaults, TheLegacyDomainItselfIsNotCopiedIntoItself) {
    QTemporaryDir config;
    auto legacy = UserDefaults::at(config.path(), RuzOveza::legacyDomain);
    legacy->set(QStringLiteral("countdown"), 3);
    RuzOveza::migrateLegacyDefaults(*legacy);
    EXPECT_EQ(legacy->integer(QStringLiteral("countdown")), 3);
    EXPECT_TRUE(legacy->boolean(kMigratedKey));
}

TEST(RuzOveza, BuildsTheBoothAfterMigratingAndWiresTheAdminGearToTheGate) {
    BoothFixture f;
    UserDefaults::at(f.dir.filePath(QStringLiteral("config")), RuzOveza::legacyDomain)
        ->set(QStringLiteral("countdown"), 7);
    std::unique_ptr<RuzOveza> booth = build(f.defaults);
    ASSERT_NE(booth, nullptr);
    // The legacy settings were in place before the engine read them.
    EXPECT_EQ(f.defaults->integer(QStringLiteral("countdown")), 7);
    EXPECT_EQ(booth->state().liveSettings().countdown, 7);
    EXPECT_EQ(booth->camera().kind(), QStringLiteral("Demo camera"));
    EXPECT_FALSE(booth->link().display().has_value());
    EXPECT_EQ(booth->guest().state(), booth->state().boothState());

    ASSERT_TRUE(booth->guest().adminOffered());
    EXPECT_FALSE(booth->state().presentingGate());
    booth->guest().requestAdmin();
    EXPECT_TRUE(booth->state().presentingGate());
    // As the program ends: the idle watch returns before the engine goes.
    booth->shutDown();
}

TEST(RuzOveza, BootRunsAgainWithoutHarmAndShutDownReleasesTheCamera) {
    BoothFixture f;
    std::unique_ptr<RuzOveza> booth = build(f.defaults);
    ASSERT_NE(booth, nullptr);
    booth->boot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return booth->camera().previewImage().has_value(); }, 60000));
    booth->boot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return booth->camera().previewImage().has_value(); }, 60000));

    // Count the frames that still arrive once the booth has shut down.
    int frames = 0;
    QObject::connect(&booth->camera(), &CameraManager::previewImageChanged, [&] { ++frames; });
    booth->shutDown();
    QTest::qWait(300);
    EXPECT_EQ(frames, 0);
    // Booting a shut-down booth does nothing.
    booth->boot();
    QTest::qWait(300);
    EXPECT_EQ(frames, 0);
}

TEST(RuzOveza, ShutDownWaitsForTheSessionsFileWrites) {
    BoothFixture f;
    std::unique_ptr<RuzOveza> booth = build(f.defaults);
    ASSERT_NE(booth, nullptr);
    const QString written = f.dir.filePath(QStringLiteral("written"));
    // A write still under way when the booth is asked to quit.
    Snapwell::AppState::TestAccess::enqueueFileWork(booth->state(), [written] {
        QThread::msleep(300);
        QFile file(written);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("shot");
        }
    });
    booth->shutDown();
    EXPECT_TRUE(QFile::exists(written));
}

TEST(RuzOveza, ShutDownLetsTheAdminWindowsWorkEndWhileTheStoresExist) {
    BoothFixture f;
    std::unique_ptr<RuzOveza> booth = build(f.defaults);
    ASSERT_NE(booth, nullptr);
    const auto read = std::make_shared<std::atomic<bool>>(false);
    // Work still under way when the booth is asked to quit, as a purge the operator confirmed.
    adminWorkers().start([held = booth->state().events().forWorkers(), read] {
        QThread::msleep(300);
        *read = held.use([](EventStore& events) { (void)events.list(); });
    });
    booth->shutDown();
    EXPECT_TRUE(*read);
}

TEST(MacShell, StartingAgainBootsTheSameBooth) {
    BoothFixture f;
    MacShell shell(f.defaults);
    int published = 0;
    QObject::connect(&shell, &MacShell::boothChanged, [&] { ++published; });
    shell.start();
    shell.start(); // while the booth is still being built
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.booth() != nullptr; }, 60000));
    RuzOveza* first = shell.booth();
    shell.start();
    QTest::qWait(50);
    EXPECT_EQ(shell.booth(), first);
    EXPECT_EQ(published, 1);
    shell.shutDown();
}
