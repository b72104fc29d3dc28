#include "shell/RuzOveza.h"
#include "Platform/UserDefaults.h"
#include "Platform/WorkerPool.h"
#include "admin/AdminWork.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "delivery/Mailer.h"
#include "guest/GuestModel.h"
#include "link/LinkServer.h"
#include "shell/MacShell.h"
#include "storage/EventStore.h"
#include "support/AwaitTask.h"
#include "support/EngineTestAccess.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <semaphore>

using namespace Snapwell;
using Platform::UserDefaults;

namespace {

const QString kMigratedKey = QStringLiteral("migratedLegacyDefaults");

// A booth built by the real composition root, with the demo camera, on folders of its own.
struct BoothFixture {
    QTemporaryDir dir;
    ScopedEnvironment demo{"SNAPWELL_DEMO_CAMERA", "1"};
    ScopedEnvironment data{"LUMABO_DATA_DIR", QFile::encodeName(dir.filePath(QStringLiteral("data")))};
    std::shared_ptr<UserDefaults> defaults =
        UserDefaults::at(dir.filePath(QStringLiteral("config")), QStringLiteral("Lumabo"));
};

std::unique_ptr<RuzOveza> build(const std::shared_ptr<UserDefaults>& defaults) {
    return QCoro::waitFor(RuzOveza::create(defaults));
}

// An e-mail provider that takes the first e-mail and never answers for the next.
class FirstSentThenSilent : public HTTPTransport {
public:
    QStringList recipients;

    QCoro::Task<HTTPResponse> data(HTTPRequest request) override {
        recipients.append(QString::fromUtf8(request.body.value_or(QByteArray())));
        if (recipients.size() > 1) {
            co_await QCoro::sleepFor(std::chrono::hours(1));
        }
        co_return HTTPResponse{200, {}, "{}"};
    }
    QCoro::Task<HTTPResponse> upload(HTTPRequest request, QString) override {
        return data(std::move(request));
    }
};

EmailConfig senderConfig() {
    EmailConfig config;
    config.fromAddress = QStringLiteral("booth@example.com");
    return config;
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
    // The guest screens follow the engine (a reading the start began may land in between).
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return booth->guest().state() == booth->state().boothState(); }, 60000));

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
    // A build begins within start(), so the count is exact at once; a second booth would only show
    // when its build ends, which may be long after.
    int builds = 0;
    shell.setBoothBuilder([&builds](std::shared_ptr<UserDefaults> defaults) {
        ++builds;
        return RuzOveza::create(std::move(defaults));
    });
    int published = 0;
    QObject::connect(&shell, &MacShell::boothChanged, [&] { ++published; });
    shell.start();
    shell.start(); // while the booth is still being built
    EXPECT_EQ(builds, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.booth() != nullptr; }, 60000));
    RuzOveza* first = shell.booth();
    shell.start();
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(shell.booth(), first);
    EXPECT_EQ(published, 1);
    shell.shutDown();
}

// Quitting while admin work never ends: the process is ended at the quit limit, and the e-mail the
// provider took must be off the outbox on disk by then, or it is sent again after the restart. Runs in a
// child process, which the end of quitting ends; the child repeats the test's start, so the folder is
// handed to it in the environment.
TEST(RuzOvezaDeathTest, AQuitCutShortByAdminWorkLeavesTheMailersSentStateOnDisk) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr char kFolderVariable[] = "LUMABO_TEST_QUIT_FOLDER";
    std::optional<QTemporaryDir> made;
    QString folder = qEnvironmentVariable(kFolderVariable);
    if (folder.isEmpty()) {
        made.emplace();
        ASSERT_TRUE(made->isValid());
        folder = made->path();
    }
    const ScopedEnvironment handed(kFolderVariable, QFile::encodeName(folder));
    const QString mail = folder + QStringLiteral("/mail");
    const QString photo = folder + QStringLiteral("/collage.jpg");

    EXPECT_EXIT(
        {
            const ScopedEnvironment demo("SNAPWELL_DEMO_CAMERA", "1");
            const ScopedEnvironment data("LUMABO_DATA_DIR",
                                         QFile::encodeName(folder + QStringLiteral("/data")));
            std::unique_ptr<RuzOveza> booth =
                build(UserDefaults::at(folder + QStringLiteral("/config"), QStringLiteral("Lumabo")));
            QDir().mkpath(mail);
            QFile file(photo);
            if (!booth || !file.open(QIODevice::WriteOnly) || file.write("\xff\xd8 a photo \xff\xd9") <= 0) {
                std::_Exit(2);
            }
            file.close();
            auto provider = std::make_shared<FirstSentThenSilent>();
            // No key until both are queued: the runs their queueing starts send nothing.
            auto keyGiven = std::make_shared<std::atomic<bool>>(false);
            Mailer mailer(
                mail, senderConfig(),
                [keyGiven] {
                    return *keyGiven ? std::optional<QString>(QStringLiteral("key")) : std::nullopt;
                },
                provider, false);
            for (const char* to : {"first@example.com", "second@example.com"}) {
                if (finish(mailer.enqueue(QString::fromLatin1(to), photo, QStringLiteral("Gala"),
                                          std::nullopt, std::nullopt)) != std::optional<bool>(true)) {
                    std::_Exit(3);
                }
            }
            // The provider takes the first e-mail; the run waits for its answer about the second.
            *keyGiven = true;
            // Asked again until a run takes the key: a run the queueing started may still be reading it,
            // and a run asked for meanwhile is no second run.
            if (!eventually([&] {
                    if (provider->recipients.isEmpty()) {
                        mailer.sendDue(QDateTime::currentDateTimeUtc());
                    }
                    return provider->recipients.size() == 2 && mailer.outbox().size() == 1;
                })) {
                std::_Exit(4);
            }
            // Admin work that never ends (an export to a stick that stopped answering).
            auto never = std::make_shared<std::binary_semaphore>(0);
            adminWorkers().start([never] { never->acquire(); });
            Platform::beginQuitting(0);
            booth->shutDown();
            std::_Exit(5); // the wait for the admin work ends the process first
        },
        ::testing::ExitedWithCode(0), "");

    const QList<OutboxItem> left = Mailer::readOutbox(mail + u'/' + Mailer::outboxFileName).items;
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].to, QStringLiteral("second@example.com"));
}
