/*
 * Checks that camera settings keep their meaning on the way between typed values and a key-value
 * store. The fixture tests hold the store and a CameraPreferences built over it, so one side can
 * write raw texts while the other reads choices, or the reverse. The store lives in a temporary
 * directory made anew for each fixture test, so tests can't see one another's settings. The last
 * test uses no store and watches the signal sent through the static notifier.
 */
#include "camera/CameraPreferences.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

using Platform::UserDefaults;
using Snapwell::CameraChoice;
using Snapwell::CameraPreferences;

namespace {

class CameraPreferencesTest : public ::testing::Test {
protected:
    // The members are constructed before SetUp runs, so the store already has its path here. A
    // fatal failure at this point keeps the test body from running over an unusable directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Declaration order matters: the store needs the directory's path and prefs needs the store.
    // Destruction runs in reverse, so the directory goes last.
    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::at(dir.path(), QStringLiteral("prefs"));
    CameraPreferences prefs{defaults};
};

TEST_F(CameraPreferencesTest, StoredTextsReadAsChoices) {
    struct Case {
        std::optional<QString> raw;
        std::optional<QString> name;
        CameraChoice expected;
    };
    // Only the first colon ends the tag, so an identifier may contain colons itself. Tags are
    // case-sensitive, and unknown ones fall back to automatic. A missing name reads as an empty
    // string.
    const Case cases[] = {
        {std::nullopt, std::nullopt, CameraChoice::automatic()},
        {QStringLiteral("auto"), QStringLiteral("ignored"), CameraChoice::automatic()},
        {QStringLiteral("tether:ptp:04a9:32d1:Canon EOS R6"), QStringLiteral("Canon EOS R6"),
         CameraChoice::tethered(QStringLiteral("ptp:04a9:32d1:Canon EOS R6"),
                                QStringLiteral("Canon EOS R6"))},
        {QStringLiteral("tether:"), std::nullopt, CameraChoice::tethered(QString(), QString())},
        {QStringLiteral("video:0x1234"), QStringLiteral("Cam Link"),
         CameraChoice::video(QStringLiteral("0x1234"), QStringLiteral("Cam Link"))},
        {QStringLiteral("video:"), QStringLiteral("X"), CameraChoice::video(QString(), QStringLiteral("X"))},
        {QStringLiteral("Tether:abc"), QStringLiteral("X"), CameraChoice::automatic()},
        {QStringLiteral("VIDEO:abc"), QStringLiteral("X"), CameraChoice::automatic()},
        {QStringLiteral("webcam"), std::nullopt, CameraChoice::automatic()},
    };
    for (const Case& c : cases) {
        // Both keys are written on every pass because the store is shared by the cases; a name
        // left from the previous case would otherwise be read with the next one.
        defaults->set(CameraPreferences::Keys::cameraChoice, c.raw ? QJsonValue(*c.raw) : QJsonValue());
        defaults->set(CameraPreferences::Keys::cameraChoiceName, c.name ? QJsonValue(*c.name) : QJsonValue());
        EXPECT_EQ(prefs.choice(), c.expected) << qPrintable(c.raw.value_or(QStringLiteral("<absent>")));
    }
}

TEST_F(CameraPreferencesTest, WritingAChoiceStoresItsTagAndName) {
    ASSERT_TRUE(prefs.setChoice(
        CameraChoice::tethered(QStringLiteral("ptp:04b0:0441:Nikon Z 6"), QStringLiteral("Nikon Z 6"))));
    // Literal keys are used here instead of the Keys constants, so changing a constant fails the
    // test before it orphans settings already stored.
    EXPECT_EQ(defaults->string(QStringLiteral("cameraChoice")),
              QStringLiteral("tether:ptp:04b0:0441:Nikon Z 6"));
    EXPECT_EQ(defaults->string(QStringLiteral("cameraChoiceName")), QStringLiteral("Nikon Z 6"));

    ASSERT_TRUE(prefs.setChoice(CameraChoice::automatic()));
    EXPECT_EQ(defaults->string(QStringLiteral("cameraChoice")), QStringLiteral("auto"));
    // The tethered choice above stored a name, so this proves that choosing automatic removes it.
    EXPECT_FALSE(defaults->contains(QStringLiteral("cameraChoiceName")));

    const CameraChoice video =
        CameraChoice::video(QStringLiteral("usb-0000:00:14.0-2"), QStringLiteral("Webcam"));
    ASSERT_TRUE(prefs.setChoice(video));
    EXPECT_EQ(defaults->string(QStringLiteral("cameraChoice")), QStringLiteral("video:usb-0000:00:14.0-2"));
    EXPECT_EQ(defaults->string(QStringLiteral("cameraChoiceName")), QStringLiteral("Webcam"));
    EXPECT_EQ(CameraPreferences(UserDefaults::at(dir.path(), QStringLiteral("prefs"))).choice(), video);
}

TEST_F(CameraPreferencesTest, OtherSettingsUseTheirKeysAndFallbacks) {
    // The fallbacks have to be checked before the writes below fill the same keys.
    EXPECT_EQ(prefs.previewID(), std::nullopt);
    EXPECT_FALSE(prefs.upsideDown());
    EXPECT_FALSE(prefs.vendorLiveView());
    EXPECT_FALSE(prefs.deleteAfterDownload());

    prefs.setPreviewID(QStringLiteral("dev-1"));
    prefs.setUpsideDown(true);
    prefs.setVendorLiveView(true);
    prefs.setDeleteAfterDownload(true);
    EXPECT_EQ(defaults->string(QStringLiteral("cameraPreviewID")), QStringLiteral("dev-1"));
    EXPECT_EQ(defaults->object(QStringLiteral("cameraUpsideDown")), QJsonValue(true));
    EXPECT_EQ(defaults->object(QStringLiteral("tetherVendorLiveView")), QJsonValue(true));
    EXPECT_EQ(defaults->object(QStringLiteral("tetherDeleteAfterDownload")), QJsonValue(true));

    prefs.setPreviewID(std::nullopt);
    EXPECT_FALSE(defaults->contains(QStringLiteral("cameraPreviewID")));
}

TEST(CameraPreferencesNotifier, OrientationChangeReachesEveryListener) {
    EXPECT_EQ(QString(CameraPreferences::orientationChangedName),
              QStringLiteral("CameraPreferences.orientationChanged"));
    // A spy counts only what is emitted after its construction, so both must exist before the
    // post.
    QSignalSpy first(CameraPreferences::notifier(), &Snapwell::CameraPreferencesNotifier::orientationChanged);
    QSignalSpy second(CameraPreferences::notifier(),
                      &Snapwell::CameraPreferencesNotifier::orientationChanged);
    CameraPreferences::postOrientationChanged();
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(second.count(), 1);
}

} // namespace
