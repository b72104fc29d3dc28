/*
 * Checks how AppSettings turns the JSON values in the user defaults into settings: what a missing
 * key gives, which stored values are taken as they are and which are replaced. The table test
 * gives each row a store of its own holding one value, then hands that store to the row's check.
 * The last test works on the standard store, which the process shares, and removes its keys
 * afterwards.
 */
#include "storage/AppSettings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace Snapwell;
using Platform::UserDefaults;

TEST(AppSettings, EmptyUserDefaultsGiveTheBoothDefaults) {
    QTemporaryDir dir;
    const auto store = UserDefaults::at(dir.path(), QStringLiteral("empty"));
    // Fields not named here take the initial values ResolvedSettings gives them, so a new default
    // that differs from the struct's has to be added.
    const ResolvedSettings expected{
        .countdown = 3,
        .copies = 1,
        .shareEnabled = true,
        .filtersEnabled = true,
        .printerName = std::nullopt,
        .printMode = PrintMode::manual,
        .skinSmoothing = SkinSmoothing::off,
    };
    EXPECT_EQ(AppSettings::defaults(*store), expected);
    // The idle timeout and the display link are read through functions of their own, not through
    // defaults().
    EXPECT_EQ(AppSettings::idleTimeoutSeconds(*store), 90);
    EXPECT_TRUE(AppSettings::displayLinkEnabled(*store));
}

// Replacement differs by key. A countdown or copy count of 0 gives way to the default, 3 or 1,
// while an idle timeout of 0 is kept as it is.
TEST(AppSettings, StoredValuesAndTheirFallbacks) {
    struct Case {
        QString key;
        QJsonValue stored;
        // Gives back a bool instead of asserting, so that the loop can name the key and the value
        // in the failure message.
        std::function<bool(const UserDefaults&)> holds;
    };
    // Rows that capture this hold it by reference, which works because the loop below runs before
    // it goes out of scope.
    const auto settings = [](const UserDefaults& d) {
        return AppSettings::defaults(d);
    };
    const Case cases[] = {
        {AppSettings::Keys::countdown, 0,
         [&](auto& d) {
             return settings(d).countdown == 3;
         }},
        {AppSettings::Keys::countdown, 7,
         [&](auto& d) {
             return settings(d).countdown == 7;
         }},
        {AppSettings::Keys::copies, 0,
         [&](auto& d) {
             return settings(d).copies == 1;
         }},
        {AppSettings::Keys::copies, 2,
         [&](auto& d) {
             return settings(d).copies == 2;
         }},
        {AppSettings::Keys::shareEnabled, false,
         [&](auto& d) {
             return !settings(d).shareEnabled;
         }},
        {AppSettings::Keys::filtersEnabled, false,
         [&](auto& d) {
             return !settings(d).filtersEnabled;
         }},
        {AppSettings::Keys::printerName, QString(),
         [&](auto& d) {
             return settings(d).printerName == QString();
         }},
        {AppSettings::Keys::printerName, QStringLiteral("Canon_SELPHY"),
         [&](auto& d) {
             return settings(d).printerName == QStringLiteral("Canon_SELPHY");
         }},
        {AppSettings::Keys::saveToPhotos, true,
         [&](auto& d) {
             return settings(d).saveToPhotos;
         }},
        {AppSettings::Keys::autoGif, true,
         [&](auto& d) {
             return settings(d).autoGif;
         }},
        {AppSettings::Keys::retakeEachPhoto, true,
         [&](auto& d) {
             return settings(d).retakeEachPhoto;
         }},
        {AppSettings::Keys::cloudUpload, true,
         [&](auto& d) {
             return settings(d).cloudUpload;
         }},
        {AppSettings::Keys::driveUpload, true,
         [&](auto& d) {
             return settings(d).driveUpload;
         }},
        {AppSettings::Keys::printMode, QStringLiteral("automatic"),
         [&](auto& d) {
             return settings(d).printMode == PrintMode::automatic;
         }},
        {AppSettings::Keys::printMode, QStringLiteral("Automatic"),
         [](auto& d) {
             // Modes are matched by exact case: the capital A makes this an unknown mode, and
             // those read as manual.
             return AppSettings::printMode(d) == PrintMode::manual;
         }},
        {AppSettings::Keys::printMode, QStringLiteral("off"),
         [](auto& d) {
             return AppSettings::printMode(d) == PrintMode::off;
         }},
        {AppSettings::Keys::skinSmoothing, QStringLiteral("strong"),
         [&](auto& d) {
             return settings(d).skinSmoothing == SkinSmoothing::strong;
         }},
        {AppSettings::Keys::skinSmoothing, QStringLiteral("medium"),
         [](auto& d) {
             // There is no such level, and an unknown one turns smoothing off instead of picking
             // the nearest.
             return AppSettings::skinSmoothing(d) == SkinSmoothing::off;
         }},
        {AppSettings::Keys::idleTimeout, 0,
         [](auto& d) {
             return AppSettings::idleTimeoutSeconds(d) == 0;
         }},
        {AppSettings::Keys::idleTimeout, -5,
         [](auto& d) {
             // A negative timeout is raised to 0 and not replaced by the default of 90.
             return AppSettings::idleTimeoutSeconds(d) == 0;
         }},
        {AppSettings::Keys::idleTimeout, 600,
         [](auto& d) {
             return AppSettings::idleTimeoutSeconds(d) == 600;
         }},
        {AppSettings::Keys::displayLinkEnabled, false,
         [](auto& d) {
             return !AppSettings::displayLinkEnabled(d);
         }},
    };
    for (const Case& c : cases) {
        // A new folder for each row keeps an earlier value from reaching a later check. `store` is
        // declared second and so is released first, while its folder still exists.
        QTemporaryDir dir;
        const auto store = UserDefaults::at(dir.path(), QStringLiteral("booth"));
        ASSERT_TRUE(store->set(c.key, c.stored));
        EXPECT_TRUE(c.holds(*store)) << c.key.toStdString() << " = "
                                     << c.stored.toVariant().toString().toStdString();
    }
}

// Without a store argument the functions read UserDefaults::standard(). Setting 30 and then 45
// would give 30 twice if the first reading were kept.
TEST(AppSettings, TheStandardStoreIsReadAtEveryCall) {
    const auto standard = UserDefaults::standard();
    ASSERT_TRUE(standard->set(AppSettings::Keys::idleTimeout, 30));
    EXPECT_EQ(AppSettings::idleTimeoutSeconds(), 30);
    ASSERT_TRUE(standard->set(AppSettings::Keys::idleTimeout, 45));
    EXPECT_EQ(AppSettings::idleTimeoutSeconds(), 45);
    ASSERT_TRUE(standard->set(AppSettings::Keys::countdown, 5));
    EXPECT_EQ(AppSettings::defaults().countdown, 5);
    // Other tests of the process see the same store, so the keys are taken out again; the 90 below
    // shows that the default is back.
    standard->remove(AppSettings::Keys::idleTimeout);
    standard->remove(AppSettings::Keys::countdown);
    EXPECT_EQ(AppSettings::idleTimeoutSeconds(), 90);
}
