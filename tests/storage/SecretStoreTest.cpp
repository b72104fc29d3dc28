/*
 * Drives the secret store's static functions against a file backend in a temporary folder or a
 * fake that can be told to misbehave. The backend is state shared by the whole process, so every
 * test calls setBackend before anything else and the fixture drops the backend afterwards. Secrets
 * go in through set and come back through get as an optional, while read adds a status that tells
 * an absent item from a failed read. The result of set has to describe what is stored, not just
 * that a write was attempted.
 */
#include "storage/SecretStore.h"
#include "support/FakeSecretBackend.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using Snapwell::SecretStore;

namespace {

class SecretStoreTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so no later test inherits a backend whose temporary folder
    // is already deleted.
    void TearDown() override { SecretStore::setBackend(nullptr); }
};

} // namespace

TEST_F(SecretStoreTest, SetGetAndRemoveUnderTheOneService) {
    QTemporaryDir dir;
    auto file = std::make_shared<Platform::FileSecretBackend>(dir.path());
    SecretStore::setBackend(file);
    const QString account = SecretStore::emailAPIKeyAccount;

    EXPECT_EQ(SecretStore::get(account), std::nullopt); // never written: none, no error
    ASSERT_TRUE(SecretStore::set(QStringLiteral("first"), account));
    ASSERT_TRUE(SecretStore::set(QStringLiteral("ключ-🔑"), account));
    EXPECT_EQ(SecretStore::get(account), QStringLiteral("ключ-🔑"));
    // Asks the file backend directly to pin the service and item names: if either changed, secrets
    // stored earlier would no longer be found.
    EXPECT_EQ(file->read(QStringLiteral("Snapwell.secrets"), QStringLiteral("email-api-key")).secret,
              QStringLiteral("ключ-🔑"));

    // Both none and the empty text remove the item.
    for (const std::optional<QString>& removal :
         {std::optional<QString>(), std::optional<QString>(QString())}) {
        // Written anew each round, because the round before left nothing to remove.
        ASSERT_TRUE(SecretStore::set(QStringLiteral("again"), account));
        EXPECT_TRUE(SecretStore::set(removal, account));
        EXPECT_EQ(SecretStore::get(account), std::nullopt);
        EXPECT_EQ(SecretStore::read(account).status, Platform::SecretStatus::absent);
    }
    EXPECT_TRUE(SecretStore::set(std::nullopt, account)); // removing nothing succeeds too
}

TEST_F(SecretStoreTest, ARefusedWriteKeepsThePreviousSecret) {
    auto fake = std::make_shared<FakeSecretBackend>();
    SecretStore::setBackend(fake);
    ASSERT_TRUE(SecretStore::set(QStringLiteral("old"), QStringLiteral("admin-password")));
    // Forgets the calls of the successful write, so that the check at the end sees only the
    // refused one.
    fake->calls.clear();
    fake->failWrites = true;

    EXPECT_FALSE(SecretStore::set(QStringLiteral("new"), QStringLiteral("admin-password")));
    EXPECT_EQ(SecretStore::get(QStringLiteral("admin-password")), QStringLiteral("old"));
    EXPECT_FALSE(
        fake->calls.contains(QStringLiteral("remove admin-password"))); // replaced, never deleted first
}

TEST_F(SecretStoreTest, SetReportsWhatTheStoreReallyHolds) {
    auto fake = std::make_shared<FakeSecretBackend>();
    SecretStore::setBackend(fake);

    fake->storeInstead = QStringLiteral("garbled");
    EXPECT_FALSE(SecretStore::set(QStringLiteral("token"), SecretStore::cloudTokenAccount));
    fake->storeInstead.reset();

    ASSERT_TRUE(SecretStore::set(QStringLiteral("token"), SecretStore::cloudTokenAccount));
    fake->failRemoves = true;
    EXPECT_FALSE(SecretStore::set(std::nullopt, SecretStore::cloudTokenAccount));
    fake->failRemoves = false;

    // The write is not told to fail here, but set cannot confirm it without reading and so must
    // report false.
    fake->failReads = true;
    EXPECT_FALSE(SecretStore::set(QStringLiteral("token2"), SecretStore::cloudTokenAccount));
    EXPECT_EQ(SecretStore::get(SecretStore::cloudTokenAccount), std::nullopt); // unreadable reads as none
    EXPECT_EQ(SecretStore::read(SecretStore::cloudTokenAccount).status, Platform::SecretStatus::failed);
}

TEST_F(SecretStoreTest, TheBackendIsChosenOnceOnFirstUse) {
    qputenv("LUMABO_SECRET_BACKEND", "file");
    // Clears any chosen backend, so the next backend() call has to choose again and sees the
    // variable set above.
    SecretStore::setBackend(nullptr);
    const auto first = SecretStore::backend();
    qunsetenv("LUMABO_SECRET_BACKEND");
    EXPECT_NE(std::dynamic_pointer_cast<Platform::FileSecretBackend>(first), nullptr);
    // The variable is gone by now, so getting the same object shows that the choice was kept, not
    // made again.
    EXPECT_EQ(SecretStore::backend(), first);
}
