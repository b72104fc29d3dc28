// The booth's own event administration as the admin window's backend, over a temporary event store.

#include "AdminTestSupport.h"
#include "StorageTestSupport.h"
#include "support/FakeSecretBackend.h"

#include "booth/admin/EventAdmin.h"
#include "delivery/EmailConfig.h"
#include "online/GoogleDriveConfig.h"
#include "storage/AppSettings.h"
#include "storage/EventStore.h"
#include "storage/SecretStore.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace Snapwell;
using namespace Qt::Literals::StringLiterals;
using EngineTest::EngineFixture;
using R = Omberly::AdminRequest;
using A = Omberly::AdminResponse;

namespace {

constexpr int kHangBoundMs = 60000;

QCoro::Task<> keep(QCoro::Task<A> task, std::optional<A>* out) {
    *out = co_await task;
}

// The answer of a backend task, once the event loop has run it.
A finish(QCoro::Task<A> task) {
    std::optional<A> answer;
    keep(std::move(task), &answer);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kHangBoundMs));
    return answer.value_or(A::failed(u"(no answer)"_s));
}

class EventAdminBackendTest : public ::testing::Test {
protected:
    EventAdminBackendTest() {
        SecretStore::setBackend(secrets);
        f.addStandardLayouts();
        f.makeEngine();
        admin = std::make_shared<EventAdmin>(*f.engine);
        backend = admin;
    }
    ~EventAdminBackendTest() override { SecretStore::setBackend(nullptr); }

    EventStore& store() { return f.engine->events(); }

    std::shared_ptr<FakeSecretBackend> secrets = std::make_shared<FakeSecretBackend>();
    EngineFixture f;
    std::shared_ptr<EventAdmin> admin;
    std::shared_ptr<EventAdminBackend> backend;
};

} // namespace

TEST_F(EventAdminBackendTest, PerformAnswersAsTheBoothsOwnHandler) {
    const A listed = finish(backend->perform(R::ListEvents{}));
    ASSERT_TRUE(listed.is<A::Events>());
    EXPECT_EQ(listed.as<A::Events>()->list, admin->list());

    Omberly::Event renamed = *store().event(f.event().id);
    renamed.name = u"  Renamed  "_s;
    const A saved = finish(backend->perform(R::SaveEvent{renamed}));
    ASSERT_TRUE(saved.is<A::Events>()) << AdminTest::failure(saved).toStdString();
    EXPECT_EQ(store().event(f.event().id)->name, u"Renamed"_s);

    EXPECT_EQ(AdminTest::failure(finish(backend->perform(R::DeleteEvent{u"gone"_s}))),
              u"That event no longer exists."_s);
    // Layout art is made off the GUI thread and still answers.
    const A art = finish(backend->perform(R::LayoutArt{u"strip"_s}));
    EXPECT_TRUE(art.is<A::LayoutArt>()) << AdminTest::failure(art).toStdString();
}

TEST_F(EventAdminBackendTest, DuplicateCopiesTheStoredEventWithItsPictures) {
    Omberly::Event source = *store().event(f.event().id);
    source = *store().setLogo(AdminTest::encodedImage(QSize(100, 100)), source);
    const Omberly::Event copyName =
        *store().create(source.name + u" copy"_s, QDateTime::currentDateTimeUtc());
    // What the screen passes may be out of date: the booth copies what it stores.
    Omberly::Event passed = source;
    passed.name = u"Stale name"_s;
    const A answer = finish(backend->duplicate(passed));
    ASSERT_TRUE(answer.is<A::Events>()) << AdminTest::failure(answer).toStdString();
    std::optional<Omberly::Event> copy;
    for (const Omberly::Event& event : answer.as<A::Events>()->list.events) {
        if (event.name == source.name + u" copy 2"_s) {
            copy = event;
        }
    }
    ASSERT_TRUE(copy.has_value());
    EXPECT_NE(copy->id, copyName.id);
    EXPECT_TRUE(store().logoURL(*copy).has_value());
}

TEST_F(EventAdminBackendTest, KnowsTheBoothDefaultsAndHasNoAddressesWithoutAGalleryOrUploads) {
    f.setDefault(AppSettings::Keys::countdown, 7);
    const std::optional<Omberly::ResolvedSettings> defaults = backend->boothDefaults();
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->countdown, 7);
    EXPECT_EQ(*defaults, AppSettings::defaults(*f.defaults));
    // The booth's gallery is not running in this test: no LAN address, no slideshow address.
    EXPECT_FALSE(backend->slideshowURL(f.event().id).has_value());
    EXPECT_EQ(backend->onlineLinks(f.event().id), OnlineLinks());
    EXPECT_EQ(backend->driveConfigured(), GoogleDriveConfig::fromInstallation().isUsable());
}

TEST_F(EventAdminBackendTest, EmailIsConfiguredWithASenderAndAStoredKey) {
    EXPECT_FALSE(backend->emailConfigured());
    struct Case {
        QString sender;
        std::optional<QString> key;
        bool configured;
    };
    const QList<Case> cases{
        {u"host.example.com"_s, u"re_123"_s, false},
        {u"host@example.com"_s, u"re_123"_s, true},
        {u"host@example.com"_s, std::nullopt, false},
        {u"host@example.com"_s, QString(), false},
    };
    for (const Case& c : cases) {
        EmailConfig config;
        config.fromAddress = c.sender;
        ASSERT_TRUE(config.save(*f.defaults));
        ASSERT_TRUE(SecretStore::set(c.key, SecretStore::emailAPIKeyAccount) || !c.key);
        finish(backend->perform(R::ListEvents{}));
        // The store's thread takes jobs in turn: once a later one ran, the refresh has ended. Polled, not
        // waited for: a wait may run the job on this thread at once.
        const QFuture<bool> later = SecretStore::later([] { return true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return later.isFinished(); }, kHangBoundMs));
        EXPECT_EQ(backend->emailConfigured(), c.configured) << c.sender.toStdString();
    }
}
