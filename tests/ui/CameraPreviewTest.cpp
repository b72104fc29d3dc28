#include "camera/CameraManager.h"
#include "camera/DemoCameraSource.h"
#include "shell/CameraPreviewWidget.h"

#include <gtest/gtest.h>

#include <QTest>

using namespace Snapwell;

// The preview shows the demo camera's live preview as it arrives.
TEST(CameraPreview, ShowsTheDemoCamerasFrames) {
    CameraManager camera(std::make_shared<DemoCameraSource>(), QStringLiteral("Demo camera"));
    CameraPreviewWidget preview(&camera);
    preview.resize(1280, 720);
    preview.show();
    bool ready = false;
    QObject::connect(&camera, &CameraManager::startFinished, [&](bool ok) { ready = ok; });
    camera.start();

    ASSERT_TRUE(QTest::qWaitFor([&] { return camera.previewImage().has_value(); }, 60000));
    EXPECT_TRUE(ready);

    const QImage shot = preview.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The demo picture is colourful; a black window means no frame was drawn.
    int lit = 0;
    for (int y = 0; y < shot.height(); y += 37) {
        for (int x = 0; x < shot.width(); x += 37) {
            lit += qGray(shot.pixel(x, y)) > 40 ? 1 : 0;
        }
    }
    EXPECT_GT(lit, 50);
    EXPECT_GT(preview.framesShown(), 0);
    camera.source()->stop();
}
