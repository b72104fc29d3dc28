/*
 * Runs the bridge where no SDK library can be found and checks that availability, status, start
 * and capture still answer instead of failing or staying silent.
 */
#include "EDSDKBridge/KXEDSDKBridge.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <atomic>

namespace {

class MissingSDKTest : public ::testing::Test {
protected:
    // Has to be in place before the bridge first looks for its library.
    void SetUp() override { qputenv("LUMABO_EDSDK_LIBRARY", "/nonexistent/libEDSDK.so"); }
};

} // namespace

TEST_F(MissingSDKTest, TheBridgeReportsItselfUnavailable) {
    EXPECT_FALSE(QCoro::waitFor(KXEDSDKBridge::isAvailable()));
    EXPECT_EQ(QCoro::waitFor(KXEDSDKBridge::sdkStatus()),
              QStringLiteral("EDSDK not installed (no Canon SDK library found)"));
}

TEST_F(MissingSDKTest, StartAndCaptureAnswerNo) {
    auto bridge = KXEDSDKBridge::create();
    // The -1 means not answered yet, so the 0 expected below is a real refusal.
    std::atomic<int> opened = -1;
    std::atomic<int> captured = -1;
    bridge->startWithFrameHandler({}, [&](bool open) { opened = open ? 1 : 0; });
    bridge->captureWithCompletion([&](const std::optional<QImage>& image) { captured = image ? 1 : 0; });
    ASSERT_TRUE(eventually([&] { return opened >= 0 && captured >= 0; }));
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(captured, 0);
    EXPECT_EQ(bridge->deviceName(), std::nullopt);
    bridge->stop();
}
