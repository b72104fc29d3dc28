// A keyring that takes its time (locked, waiting for its password, or just slow) must never hold up the
// GUI thread: the e-mail key check of every event reload, the console's key change and the settings
// read go to the secret store's thread, and the booth keeps turning meanwhile.

#include "support/EngineFixture.h"

#include "booth/admin/RemoteSettings.h"
#include "delivery/EmailConfig.h"
#include "delivery/Mailer.h"
#include "storage/SecretStore.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QNetworkReply>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace EngineTest;
using Snapwell::AppState;
using Snapwell::Mailer;
using Snapwell::SecretStore;

namespace {

// Answers every call only once the test lets it, or after a minute at the latest, as a locked keyring
// waiting for its password would.
class SlowSecretBackend final : public Platform::SecretBackend {
public:
    std::atomic<int> waiting{0};
    std::atomic<int> calls{0};

    void release() {
        {
            const std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_answer.notify_all();
    }

    QString name() const override { return QStringLiteral("slow"); }
    Platform::SecretRead read(const QString& service, const QString& account) override {
        std::unique_lock lock = wait();
        const auto found = m_items.constFind(service + u'/' + account);
        if (found == m_items.constEnd()) {
            return {Platform::SecretStatus::absent};
        }
        return {Platform::SecretStatus::found, *found};
    }
    bool write(const QString& service, const QString& account, const QString& secret) override {
        std::unique_lock lock = wait();
        m_items.insert(service + u'/' + account, secret);
        return true;
    }
    bool remove(const QString& service, const QString& account) override {
        std::unique_lock lock = wait();
        m_items.remove(service + u'/' + account);
        return true;
    }
    void put(const QString& account, const QString& secret) {
        const std::lock_guard lock(m_mutex);
        m_items.insert(SecretStore::service + u'/' + account, secret);
    }

private:
    std::unique_lock<std::mutex> wait() {
        ++calls;
        ++waiting;
        std::unique_lock lock(m_mutex);
        m_answer.wait_for(lock, std::chrono::minutes(1), [this] { return m_released; });
        --waiting;
        return lock;
    }

    std::mutex m_mutex;
    std::condition_variable m_answer;
    bool m_released = false;
    QHash<QString, QString> m_items;
};

class NoProvider final : public Snapwell::HTTPTransport {
public:
    QCoro::Task<Snapwell::HTTPResponse> data(Snapwell::HTTPRequest) override {
        throw Snapwell::TransportError(Snapwell::TransportError::Code::network,
                                       QNetworkReply::HostNotFoundError, QStringLiteral("offline"));
        co_return Snapwell::HTTPResponse{};
    }
    QCoro::Task<Snapwell::HTTPResponse> upload(Snapwell::HTTPRequest request, QString) override {
        return data(std::move(request));
    }
};

// Runs the event loop while the keyring holds a call, and counts the ticks of a timer on the GUI thread
// meanwhile: false when the keyring stopped waiting before the timer ticked `ticks` times.
bool turnsWhileWaiting(const SlowSecretBackend& keyring, int ticks) {
    int ticked = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&ticked] { ++ticked; });
    timer.start();
    const bool turned = settle([&] { return ticked >= ticks || keyring.waiting.load() == 0; });
    return turned && ticked >= ticks && keyring.waiting.load() > 0;
}

// The booth's secret store for one test; whatever happens, the keyring lets go and the store's thread
// is idle before the store goes back to the booth's own.
struct KeyringInUse {
    std::shared_ptr<SlowSecretBackend> keyring = std::make_shared<SlowSecretBackend>();
    KeyringInUse() { SecretStore::setBackend(keyring); }
    ~KeyringInUse() {
        keyring->release();
        SecretStore::pool().waitForDone(kHangBoundMs);
        SecretStore::setBackend(nullptr);
    }
};

} // namespace

TEST(SlowKeyring, TheBoothKeepsTurningWhileTheKeyringTakesItsTime) {
    KeyringInUse store;
    SlowSecretBackend* keyring = store.keyring.get();
    keyring->put(SecretStore::emailAPIKeyAccount, QStringLiteral("re_key"));

    EngineFixture f;
    f.configureEmail(QStringLiteral("booth@example.com"), std::nullopt);
    f.editEvent([](Omberly::Event& event) { event.settings.emailEnabled = true; });
    AppState::Services services = f.services();
    services.makeMailer = [&f] {
        return std::make_unique<Mailer>(f.dataDir(), Snapwell::EmailConfig::load(*f.defaults),
                                        Mailer::keychainKey(), std::make_shared<NoProvider>(), false);
    };
    // The engine is made, with its mailer and its key check, while the keyring has not answered.
    f.engine = std::make_unique<AppState>(std::move(services));
    AppState& engine = *f.engine;
    ASSERT_TRUE(settle([&] { return keyring->waiting.load() > 0; }));
    EXPECT_FALSE(Access::state(engine).booth.emailEnabled);
    EXPECT_TRUE(turnsWhileWaiting(*keyring, 20));

    // Every reload checks the key again, and returns at once.
    engine.reloadActiveEvent();
    engine.reloadActiveEvent();
    EXPECT_TRUE(turnsWhileWaiting(*keyring, 20));

    // A console stores a new key: the change waits for the keyring, the booth does not.
    auto settings = Snapwell::RemoteSettings::forBooth(engine, f.defaults);
    Omberly::BoothSettingsChange change;
    change.emailKey = Omberly::BoothSettingsChange::SecretChange::Set{QStringLiteral("re_new")};
    auto saving = std::make_shared<std::optional<std::optional<QString>>>();
    [](QCoro::Task<std::optional<QString>> task,
       std::shared_ptr<std::optional<std::optional<QString>>> into) -> QCoro::Task<> {
        *into = co_await std::move(task);
    }(settings->apply(change), saving);
    EXPECT_FALSE(saving->has_value());
    EXPECT_TRUE(turnsWhileWaiting(*keyring, 20));
    // Reading the settings asks nothing of the keyring.
    EXPECT_FALSE(settings->snapshot().email.hasKey);

    keyring->release();
    ASSERT_TRUE(settle([&] { return saving->has_value(); }));
    EXPECT_EQ(**saving, std::nullopt);
    ASSERT_TRUE(settle([&] { return Access::state(engine).booth.emailEnabled; }));
    EXPECT_TRUE(settle([&] { return settings->snapshot().email.hasKey; }));
    EXPECT_EQ(SecretStore::get(SecretStore::emailAPIKeyAccount), QStringLiteral("re_new"));
}
