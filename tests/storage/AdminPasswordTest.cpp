/*
 * Follows the admin password through its sources and its lockouts: the built-in one, a copy left
 * under a legacy key in the user defaults, the one in the secret store, and the count of wrong
 * attempts. The fixture puts a fake backend under SecretStore and opens a defaults store in a
 * temporary folder. Backend and attempt state belong to the process and not to a test, so they are
 * reset before and after. Times are passed in as seconds from a fixed start, which lets lockouts
 * of many minutes run without waiting.
 */
#include "storage/AdminPassword.h"
#include "storage/InstallationSettings.h"
#include "storage/SecretStore.h"
#include "support/FakeSecretBackend.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace Snapwell;
using Attempt = AdminPassword::Attempt;

namespace {

const QString kInitial = QString::fromLatin1(InstallationSettings::initialAdminPassword);
// Has to match the account AdminPassword uses: stored() reads it directly, and the fake's call log
// is searched for the same name.
const QString kAccount = QStringLiteral("admin-password");
const QString kCouldNotSave = QStringLiteral("Couldn't save the password to the keyring.");

// The tests depend on differences from this instant, not on the clock of the machine.
const QDateTime kStart = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// Keeps fractions down to the millisecond: at(33.5) is 33,500 ms after kStart. The rounding of
// lockout times relies on that.
QDateTime at(double seconds) {
    return kStart.addMSecs(static_cast<qint64>(seconds * 1000));
}

std::string describe(const Attempt& a) {
    if (std::holds_alternative<Attempt::Success>(a.value)) {
        return "success";
    }
    if (std::holds_alternative<Attempt::Wrong>(a.value)) {
        return "wrong";
    }
    // Locked must be the one case left here, as std::get throws when the variant holds something
    // else.
    return "locked " + std::to_string(std::get<Attempt::Locked>(a.value).seconds);
}

class AdminPasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If the folder can't be made, the assertion ends SetUp before `defaults` is set;
        // googletest then skips the test body, which would dereference a null pointer.
        ASSERT_TRUE(dir.isValid());
        // The fixture keeps its own reference, so a test can switch failures on and off in the
        // very object SecretStore is using.
        secrets = std::make_shared<FakeSecretBackend>();
        SecretStore::setBackend(secrets);
        defaults = Platform::UserDefaults::at(dir.path(), QStringLiteral("booth"));
        AdminPassword::resetAttemptState();
    }
    // Keeps the fake backend and a lockout from carrying over into the next test of the process.
    void TearDown() override {
        SecretStore::setBackend(nullptr);
        AdminPassword::resetAttemptState();
    }

    // Goes past AdminPassword, which lets a test tell what is in the store from what current()
    // works out.
    std::optional<QString> stored() { return SecretStore::get(kAccount); }

    // Five wrong attempts at `time`; returns the last result.
    Attempt fiveWrong(double time) {
        Attempt last;
        for (int i = 0; i < 5; ++i) {
            // The fifth one sets off the lock. As the five share one time, the length of the lock
            // counts from `time`.
            last = AdminPassword::attempt(QStringLiteral("wrong"), at(time), *defaults);
        }
        return last;
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeSecretBackend> secrets;
    std::shared_ptr<Platform::UserDefaults> defaults;
};

} // namespace

TEST_F(AdminPasswordTest, InitialPasswordIsFourDigitsAndInForceWhenNothingIsStored) {
    ASSERT_EQ(kInitial.size(), 4);
    for (const QChar c : kInitial) {
        EXPECT_TRUE(c >= u'0' && c <= u'9');
    }
    // Neither a legacy key nor a stored item exists here, so current() falls back to the built-in
    // password.
    EXPECT_EQ(AdminPassword::current(*defaults), kInitial);
    EXPECT_TRUE(AdminPassword::isInitial(*defaults));
    EXPECT_EQ(AdminPassword::attempt(kInitial, at(0), *defaults), Attempt::Success{});
}

TEST_F(AdminPasswordTest, LegacyPasswordIsMovedIntoTheSecretStoreAndStaysInForce) {
    ASSERT_TRUE(defaults->set(AdminPassword::legacyKey, QStringLiteral("old secret")));
    // Reading does the move: this one call writes the text to the secret store and then drops the
    // key.
    EXPECT_EQ(AdminPassword::current(*defaults), QStringLiteral("old secret"));
    EXPECT_EQ(stored(), QStringLiteral("old secret"));
    EXPECT_FALSE(defaults->contains(AdminPassword::legacyKey));

    // A legacy password takes the built-in one out of force. The wrong attempt counts, but one is
    // short of the five that lock, so the right password still passes next.
    EXPECT_EQ(AdminPassword::attempt(kInitial, at(0), *defaults), Attempt::Wrong{});
    EXPECT_EQ(AdminPassword::attempt(QStringLiteral("old secret"), at(0), *defaults), Attempt::Success{});
    EXPECT_FALSE(AdminPassword::isInitial(*defaults));
}

// However the move fails, the legacy text must stay in force and stay under its key, or the
// password would be lost.
TEST_F(AdminPasswordTest, LegacyPasswordStaysInUserDefaultsWhenTheMoveFails) {
    struct Case {
        const char* what;
        bool failReads;
        bool failWrites;
        // Makes the fake keep another text than the one it is given, so the write itself succeeds
        // and the damage shows when the item is read back.
        std::optional<QString> storeInstead;
    };
    const Case cases[] = {
        {"refused write", false, true, std::nullopt},
        {"write that reads back differently", false, false, QStringLiteral("garbled")},
        // An unreadable item may hold a newer password: nothing is written over it.
        {"unreadable store", true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // One fake serves the whole loop, so its items, log and switches are set anew; otherwise
        // the garbled item of the second case would still be there for the third.
        secrets->items.clear();
        secrets->calls.clear();
        secrets->failReads = c.failReads;
        secrets->failWrites = c.failWrites;
        secrets->storeInstead = c.storeInstead;
        ASSERT_TRUE(defaults->set(AdminPassword::legacyKey, QStringLiteral("legacy")));

        EXPECT_EQ(AdminPassword::current(*defaults), QStringLiteral("legacy")) << c.what;
        EXPECT_EQ(defaults->string(AdminPassword::legacyKey), QStringLiteral("legacy")) << c.what;
        if (c.failReads) {
            EXPECT_FALSE(secrets->calls.contains(QStringLiteral("write admin-password"))) << c.what;
        }
    }
}

// With both copies present the stored one takes precedence and isn't changed. The read also clears
// the legacy key, so the old text can't come back into force later.
TEST_F(AdminPasswordTest, StoredPasswordWinsAndAStaleLegacyCopyIsRemoved) {
    ASSERT_TRUE(SecretStore::set(QStringLiteral("stored one"), kAccount));
    ASSERT_TRUE(defaults->set(AdminPassword::legacyKey, QStringLiteral("stale")));
    EXPECT_EQ(AdminPassword::current(*defaults), QStringLiteral("stored one"));
    EXPECT_FALSE(defaults->contains(AdminPassword::legacyKey));
    EXPECT_EQ(stored(), QStringLiteral("stored one"));
}

// One attempt state runs through the steps, so their order and rising times matter. Seconds left
// are rounded up, which keeps a lock still in force from reading 0: at 33.5, half a second is left
// and the answer is 1.
TEST_F(AdminPasswordTest, FiveWrongAttemptsLockEvenTheRightPasswordOut) {
    struct Step {
        QString entered;
        double time;
        Attempt expected;
    };
    // Must differ from the initial password, or the first step would succeed.
    const QString wrong = QStringLiteral("1357");
    const Step steps[] = {
        {wrong, 0, Attempt::Wrong{}},         {wrong, 1, Attempt::Wrong{}},      {wrong, 2, Attempt::Wrong{}},
        {wrong, 3, Attempt::Wrong{}},         {wrong, 4, Attempt::Locked{30}},   // locked until 34
        {kInitial, 4.8, Attempt::Locked{30}},                                    // 29.2 s left rounds up
        {kInitial, 33.5, Attempt::Locked{1}}, {wrong, 33.9, Attempt::Locked{1}}, // not counted
        {kInitial, 34, Attempt::Success{}}, // the lockout ends exactly at its end
        {wrong, 35, Attempt::Wrong{}},      // counters cleared by the success
    };
    for (const Step& s : steps) {
        const Attempt result = AdminPassword::attempt(s.entered, at(s.time), *defaults);
        EXPECT_EQ(result, s.expected) << "at " << s.time << ": " << describe(result);
    }
}

// Each round starts at the moment the previous lock ends: 0, 30, 90, 210, 450, 930 and 1530 s.
// Doubling 480 would give 960, which is cut to 600. The success at 2130 s starts the series again
// at 30.
TEST_F(AdminPasswordTest, LockoutsDoubleUpToTenMinutesUntilASuccess) {
    double time = 0;
    for (const qint64 expected : {30, 60, 120, 240, 480, 600, 600}) {
        EXPECT_EQ(fiveWrong(time), Attempt::Locked{expected}) << "at " << time;
        time += static_cast<double>(expected);
    }
    ASSERT_EQ(AdminPassword::attempt(kInitial, at(time), *defaults), Attempt::Success{});
    EXPECT_EQ(fiveWrong(time), Attempt::Locked{30});
}

TEST_F(AdminPasswordTest, ProblemGivesTheFirstRuleBroken) {
    const QString tooShort = QStringLiteral("Use at least 4 characters.");
    const QString isDefault = QStringLiteral("Pick something other than the default.");
    const QString repeated = QStringLiteral("Don't repeat a single character.");
    struct Case {
        QString candidate;
        std::optional<QString> expected;
    };
    // Length is counted in characters as a reader sees them: three thumbs with a skin tone are 12
    // UTF-16 units and still too short. They also repeat a single character, so they show that the
    // length rule is reported before the repetition rule.
    const Case cases[] = {
        {QString(), tooShort},
        {QStringLiteral("abc"), tooShort},
        {QStringLiteral("👍🏽👍🏽👍🏽"), tooShort}, // three characters, many more code units
        {QStringLiteral("e\u0301e\u0301e\u0301"), tooShort},    // decomposed letters count once
        {kInitial, isDefault},
        {QStringLiteral("aaaa"), repeated},
        {QStringLiteral("    "), repeated}, // no trimming: spaces are characters
        {QStringLiteral("\u00e9\u00e9\u00e9\u00e9"), repeated},
        {QStringLiteral("aaab"), std::nullopt},
        {QStringLiteral("ab  "), std::nullopt},
        {QStringLiteral("pässwörd"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AdminPassword::problem(c.candidate), c.expected) << c.candidate.toStdString();
    }
}

TEST_F(AdminPasswordTest, SetStoresTheNewPasswordAndDropsTheLegacyKey) {
    ASSERT_TRUE(defaults->set(AdminPassword::legacyKey, QStringLiteral("")));
    ASSERT_EQ(AdminPassword::current(*defaults), QString()); // an empty legacy text is a password too

    EXPECT_EQ(AdminPassword::set(QStringLiteral("aaaa"), *defaults),
              QStringLiteral("Don't repeat a single character."));
    // The refused call changed neither side: nothing reached the secret store, and the legacy key
    // is still there for current() to use.
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_TRUE(defaults->contains(AdminPassword::legacyKey));

    EXPECT_EQ(AdminPassword::set(QStringLiteral("new pass"), *defaults), std::nullopt);
    EXPECT_EQ(AdminPassword::current(*defaults), QStringLiteral("new pass"));
    EXPECT_FALSE(defaults->contains(AdminPassword::legacyKey));
    EXPECT_EQ(AdminPassword::attempt(QStringLiteral("new pass"), at(0), *defaults), Attempt::Success{});
}

TEST_F(AdminPasswordTest, AFailedSaveKeepsThePreviousPasswordInForce) {
    ASSERT_EQ(AdminPassword::set(QStringLiteral("first pass"), *defaults), std::nullopt);
    // Planted after the first save, so that a wrong fall back to the legacy key would show.
    ASSERT_TRUE(defaults->set(AdminPassword::legacyKey, QStringLiteral("legacy")));
    secrets->failWrites = true;

    EXPECT_EQ(AdminPassword::set(QStringLiteral("second pass"), *defaults), kCouldNotSave);
    // Never the initial password, and never the legacy one.
    EXPECT_EQ(SecretStore::get(kAccount), QStringLiteral("first pass"));
    secrets->failWrites = false;
    EXPECT_EQ(AdminPassword::current(*defaults), QStringLiteral("first pass"));
}

// Changing the password is no way out of a lock: locked for 30 s at 0, an attempt at 10 s has 20 s
// left, even with the new password.
TEST_F(AdminPasswordTest, SetLeavesTheAttemptStateAlone) {
    ASSERT_EQ(fiveWrong(0), Attempt::Locked{30});
    ASSERT_EQ(AdminPassword::set(QStringLiteral("new pass"), *defaults), std::nullopt);
    EXPECT_EQ(AdminPassword::attempt(QStringLiteral("new pass"), at(10), *defaults), Attempt::Locked{20});
}

// The file backend replaces the fake one within the fixture's folder. TearDown takes it out before
// the folder goes, and the texts beyond ASCII must survive the trip through the file.
TEST_F(AdminPasswordTest, WorksOverTheFileBackend) {
    SecretStore::setBackend(
        std::make_shared<Platform::FileSecretBackend>(dir.filePath(QStringLiteral("secrets"))));
    ASSERT_TRUE(defaults->set(AdminPassword::legacyKey, QStringLiteral("légacy ✓")));
    EXPECT_EQ(AdminPassword::current(*defaults), QStringLiteral("légacy ✓"));
    EXPECT_FALSE(defaults->contains(AdminPassword::legacyKey));
    EXPECT_EQ(AdminPassword::set(QStringLiteral("nouveau ✓"), *defaults), std::nullopt);
    EXPECT_EQ(AdminPassword::current(*defaults), QStringLiteral("nouveau ✓"));
}
