/*
 * Checks which camera source macSource builds from the demo environment variable, the stored
 * choice and an asynchronous question about SDK availability. The select helper stores a choice,
 * runs the coroutine to its end and returns the source together with how often the question was
 * asked. Tests set the environment variable before calling select, because it is part of the
 * decision. The last test also starts and stops the chosen source to read its diagnostics.
 */
#include "camera/CameraSourceSelection.h"
#include "camera/DemoCameraSource.h"
#include "camera/FallbackCameraSource.h"
#include "camera/TetheredCameraSource.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTemporaryDir>

using namespace Snapwell;

namespace {

struct Selection {
    MacSource made;
    int availabilityAsked = 0;
};

Selection select(const CameraChoice& choice, bool sdkAvailable) {
    // The directory is static and so shared by all calls in the process. Results don't leak
    // between them because the choice is overwritten before macSource reads it.
    static QTemporaryDir dir;
    CameraPreferences preferences(Platform::UserDefaults::at(dir.path(), QStringLiteral("camera")));
    preferences.setChoice(choice);
    Selection result;
    // The count is held through a shared pointer, so copies of the callback increment the same
    // number that is read below.
    auto asked = std::make_shared<int>(0);
    auto task = macSource(preferences, [asked, sdkAvailable]() -> QCoro::Task<bool> {
        ++*asked;
        co_return sdkAvailable;
    });
    // The count is meaningful only after the task has finished, so waiting comes first.
    result.made = QCoro::waitFor(task);
    result.availabilityAsked = *asked;
    return result;
}

} // namespace

TEST(CameraSourceSelection, DemoCameraOnlyForExactlyOne) {
    // Only the exact text "1" turns the demo camera on; "01" and "true" don't count.
    for (const char* value : {"1", "true", "yes", "01"}) {
        ScopedEnvironment env("SNAPWELL_DEMO_CAMERA", value);
        const Selection s = select(CameraChoice::automatic(), false);
        const bool demo = std::string(value) == "1";
        EXPECT_EQ(s.made.kind, demo ? QStringLiteral("Demo camera") : QStringLiteral("Camera")) << value;
        EXPECT_EQ(dynamic_cast<DemoCameraSource*>(s.made.source.get()) != nullptr, demo) << value;
    }
}

TEST(CameraSourceSelection, CanonSDKOnlyWhenWantedAndAvailable) {
    // Setting "0" explicitly keeps a value from the surrounding environment from switching the
    // demo camera on.
    ScopedEnvironment env("SNAPWELL_DEMO_CAMERA", "0");
    struct Case {
        CameraChoice choice;
        bool available;
        const char* kind;
        int asked;
    };
    // The last column shows that availability is asked only when the choice could be a Canon body.
    // The name matches in any case, and "04a9" in the identifier is enough without a name. A video
    // device called "Canon webcam" doesn't qualify.
    const Case cases[] = {
        {CameraChoice::automatic(), true, "Canon SDK", 1},
        {CameraChoice::automatic(), false, "Camera", 1},
        {CameraChoice::tethered(QStringLiteral("x"), QStringLiteral("CANON EOS R6")), true, "Canon SDK", 1},
        {CameraChoice::tethered(QStringLiteral("ptp:04a9:32b4:EOS"), QString()), true, "Canon SDK", 1},
        {CameraChoice::tethered(QStringLiteral("ptp:04b0:0441:Z6"), QStringLiteral("Nikon Z 6")), true,
         "Camera", 0},
        {CameraChoice::video(QStringLiteral("usb-canon"), QStringLiteral("Canon webcam")), true, "Camera", 0},
    };
    for (const Case& c : cases) {
        const Selection s = select(c.choice, c.available);
        EXPECT_EQ(s.made.kind, QString::fromLatin1(c.kind));
        EXPECT_EQ(s.availabilityAsked, c.asked);
        const bool canon = s.made.kind == QStringLiteral("Canon SDK");
        EXPECT_EQ(dynamic_cast<FallbackCameraSource*>(s.made.source.get()) != nullptr, canon);
        EXPECT_EQ(dynamic_cast<TetheredCameraSource*>(s.made.source.get()) != nullptr, !canon);
    }
}

TEST(CameraSourceSelection, CanonLabelNamesTheCamera) {
    EXPECT_EQ(canonSDKLabel(std::nullopt), QString::fromUtf8("Canon camera \u00b7 Canon SDK"));
    EXPECT_EQ(canonSDKLabel(QStringLiteral("EOS R6")), QString::fromUtf8("EOS R6 \u00b7 Canon SDK"));
}

TEST(CameraSourceSelection, TheTetheredSourceLooksForUSBBodies) {
    ScopedEnvironment env("SNAPWELL_DEMO_CAMERA", "0");
    const Selection s = select(
        CameraChoice::tethered(QStringLiteral("ptp:04b0:0441:Z6"), QStringLiteral("Nikon Z 6")), false);
    auto* tethered = dynamic_cast<TetheredCameraSource*>(s.made.source.get());
    ASSERT_NE(tethered, nullptr);
    QStringList diagnostics;
    // A new status replaces the previous list, so the check sees the last one reported. No event
    // loop runs here, so it has to arrive during start() or stop().
    QObject::connect(tethered, &CameraSource::statusChanged,
                     [&](const CameraStatus& status) { diagnostics = status.diagnostics; });
    tethered->start();
    tethered->stop();
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("Looking for USB camera bodies: yes")))
        << diagnostics.join(u'\n').toStdString();
}
