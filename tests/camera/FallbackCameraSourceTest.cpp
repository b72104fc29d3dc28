/*
 * Checks how FallbackCameraSource passes work to a primary source and, when that cannot open, to a
 * fallback it makes on demand. Most tests script both sides: they call start() on the wrapper,
 * send the primary's answer by hand with onReady, and read counters to see which source was used.
 * True keeps the primary and produces a status labelled with its name; false stops it, then makes
 * and starts the fallback, which gives the answer the caller sees. The closing tests use an
 * EDSDKCameraSource over the fake SDK as the primary.
 */
#include "camera/FallbackCameraSource.h"
#include "camera/EDSDKCameraSource.h"

#include "support/LogCapture.h"
#include "support/fake_edsdk/EDSDKTestSupport.h"

#include <QMetaMethod>
#include <QStringList>

using Snapwell::CameraSource;
using Snapwell::CameraStatus;
using Snapwell::FallbackCameraSource;
using namespace EDSDKTest;
using TestSupport::LogCapture;

namespace {

// A source whose answers the test sets and whose calls it counts.
class ScriptedSource : public CameraSource {
public:
    // Only counts. The answer is sent separately with onReady, so a test can choose when it comes,
    // or send it late.
    void start() override { ++starts; }
    void onReady(bool ready) { emit startFinished(ready); }
    void onFrame(const QImage& frame) { emit previewFrame(frame); }
    void stop() override { ++stops; }
    // Nothing is awaited, so the capture is complete as soon as it is called. The destination is
    // only recorded; no file is written.
    QCoro::Task<Snapwell::CaptureResult> capture(double, std::optional<QString> to) override {
        ++captures;
        lastDestination = std::move(to);
        // A still suppresses the error, so a result never carries both, even when a test has set
        // both fields.
        co_return Snapwell::CaptureResult{still, still ? std::nullopt : error};
    }
    bool previewMirrored() const override { return mirrored; }
    std::optional<QString> deviceName() const override { return name; }
    bool accessDenied() const override { return denied; }
    void cancelCapture() override { ++cancels; }

    int starts = 0;
    int stops = 0;
    int captures = 0;
    int cancels = 0;
    std::optional<QString> lastDestination;
    std::optional<QImage> still;
    bool mirrored = false;
    std::optional<QString> name;
    bool denied = false;
    std::optional<QString> error; // the reason a capture without a still gives
};

// The signals come from CameraSource. The two extra bases set this source apart from a plain
// ScriptedSource, which a later test uses as a fallback that cannot report.
class ReportingSource : public ScriptedSource,
                        public Snapwell::CameraDeviceReporting,
                        public Snapwell::CameraStatusReporting {
public:
    void onDevice(const std::optional<QString>& camera) { emit deviceChanged(camera); }
    void onStatus(const CameraStatus& status) { emit statusChanged(status); }
    void reselect() override { ++reselects; }

    // Whether anyone listens to the source's reports.
    bool reportsHeard() const {
        // isSignalConnected is protected in QObject, so the check has to live inside the class.
        // False means that neither signal has a listener.
        return isSignalConnected(QMetaMethod::fromSignal(&CameraSource::deviceChanged)) ||
               isSignalConnected(QMetaMethod::fromSignal(&CameraSource::statusChanged));
    }

    int reselects = 0;
};

// Given to the wrapper as its labelling function. With no name, the label becomes "Canon camera ·
// Canon SDK".
QString canonLabel(const std::optional<QString>& name) {
    return name.value_or(QStringLiteral("Canon camera")) + QStringLiteral(" · Canon SDK");
}

// Members are initialised in the order declared, so `source` must stay last: it takes `primary`,
// and its factory uses the other two. The factory holds `this`, so a Fixture must not be copied or
// moved. The fallback object exists from the start so that tests can prepare it; `fallbacksMade`
// tells whether the wrapper asked for it.
struct Fixture {
    std::shared_ptr<ReportingSource> primary = std::make_shared<ReportingSource>();
    std::shared_ptr<ReportingSource> fallback = std::make_shared<ReportingSource>();
    int fallbacksMade = 0;
    FallbackCameraSource source{primary, &canonLabel, [this] {
                                    ++fallbacksMade;
                                    return fallback;
                                }};
};

} // namespace

TEST(FallbackCameraSource, APrimaryThatOpensReportsTheCanonSDK) {
    struct Case {
        std::optional<QString> name;
        const char* stills;
    };
    const Case cases[] = {
        {QStringLiteral("Canon EOS R6"), "Canon EOS R6 · Canon SDK"},
        {std::nullopt, "Canon camera · Canon SDK"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.primary->name = c.name;
        QList<CameraStatus> statuses;
        QObject::connect(&f.source, &CameraSource::statusChanged,
                         [&](const CameraStatus& status) { statuses.append(status); });
        std::optional<bool> ready;
        QObject::connect(&f.source, &CameraSource::startFinished, [&](bool answer) { ready = answer; });
        f.source.start();
        f.primary->onReady(true);

        // No event loop runs in between, so the wrapper must pass the answer on while the primary
        // is still emitting it.
        EXPECT_EQ(ready, true);
        CameraStatus expected;
        expected.stills = QString::fromUtf8(c.stills);
        expected.usingCanonSDK = true;
        // Compares the whole list, so exactly one status may be sent, with every field but these
        // two left at its default.
        EXPECT_EQ(statuses, QList<CameraStatus>{expected});
        EXPECT_EQ(f.fallbacksMade, 0);
        // Even a primary that can report is not listened to, since the wrapper writes the status
        // itself.
        EXPECT_FALSE(f.primary->reportsHeard());
        // The Canon SDK has nothing to choose again.
        f.source.reselect();
        EXPECT_EQ(f.primary->reselects, 0);
    }
}

TEST(FallbackCameraSource, APrimaryThatCannotOpenGivesWayForGood) {
    Fixture f;
    // A starting value that is neither empty nor a camera name, so an untouched variable cannot
    // pass for a report.
    std::optional<QString> device = QStringLiteral("unset");
    QList<CameraStatus> statuses;
    QObject::connect(&f.source, &CameraSource::deviceChanged,
                     [&](const std::optional<QString>& name) { device = name; });
    QObject::connect(&f.source, &CameraSource::statusChanged,
                     [&](const CameraStatus& status) { statuses.append(status); });
    qint64 frames = 0;
    std::optional<bool> ready;
    QObject::connect(&f.source, &CameraSource::previewFrame, [&](const QImage&) { ++frames; });
    QObject::connect(&f.source, &CameraSource::startFinished, [&](bool answer) { ready = answer; });
    LogCapture log;
    f.source.start();
    f.primary->onReady(false);

    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral(
                  "Camera: the Canon SDK didn't open the camera; using the generic tethered path")});
    EXPECT_EQ(f.primary->stops, 1);
    EXPECT_EQ(f.fallbacksMade, 1);
    EXPECT_TRUE(f.source.usingFallback());
    EXPECT_FALSE(f.primary->reportsHeard());
    // The fallback answers the caller, and its reports reach the caller.
    ASSERT_EQ(f.fallback->starts, 1);
    // This checks that the optional is empty, not that it holds false. The primary's refusal must
    // not reach the caller, who is still waiting for the fallback.
    EXPECT_FALSE(ready);
    f.fallback->onReady(false);
    EXPECT_EQ(ready, false);
    f.fallback->onFrame(QImage(4, 4, QImage::Format_RGB32));
    EXPECT_EQ(frames, 1);
    f.fallback->onDevice(QStringLiteral("EOS 80D"));
    EXPECT_EQ(device, QStringLiteral("EOS 80D"));
    f.fallback->onStatus(CameraStatus{});
    // The one status is the fallback's own; the switch itself sent none.
    EXPECT_EQ(statuses.size(), 1);
    // The stopped primary's pictures no longer show.
    f.primary->onFrame(QImage(4, 4, QImage::Format_RGB32));
    EXPECT_EQ(frames, 1);

    // Later starts go straight to the fallback.
    f.source.start();
    f.fallback->onReady(true);
    EXPECT_EQ(ready, true);
    // Still 1: once the wrapper has switched, another start does not try the primary again.
    EXPECT_EQ(f.primary->starts, 1);
    EXPECT_EQ(f.fallbacksMade, 1);
    f.source.reselect();
    // While the primary was in use this call went nowhere; with the fallback in use it is
    // forwarded.
    EXPECT_EQ(f.fallback->reselects, 1);
}

TEST(FallbackCameraSource, EverythingGoesToTheSourceInUse) {
    Fixture f;
    f.primary->name = QStringLiteral("Canon EOS R6");
    // The two sources differ in every value checked below. The primary has a still and no error,
    // the fallback an error and no still, so an answer from the wrong one fails.
    f.primary->still = QImage(6, 4, QImage::Format_RGB32);
    f.fallback->name = QStringLiteral("Webcam");
    f.fallback->mirrored = true;
    f.fallback->denied = true;
    f.fallback->error = QStringLiteral("The camera was disconnected.");
    f.source.start();

    for (ReportingSource* expected : {f.primary.get(), f.fallback.get()}) {
        // The primary is refused only at the start of the second round, after its own checks, so
        // one loop body covers the wrapper before and after the switch.
        if (expected == f.fallback.get()) {
            f.primary->onReady(false);
        }
        EXPECT_EQ(f.source.deviceName(), expected->name);
        EXPECT_EQ(f.source.previewMirrored(), expected->mirrored);
        EXPECT_EQ(f.source.accessDenied(), expected->denied);
        const Snapwell::CaptureResult result =
            QCoro::waitFor(f.source.capture(1.5, QStringLiteral("/tmp/shot.jpg")));
        EXPECT_EQ(result.image.has_value(), expected->still.has_value());
        EXPECT_EQ(result.error, expected->error);
        EXPECT_EQ(expected->captures, 1);
        EXPECT_EQ(expected->lastDestination, QStringLiteral("/tmp/shot.jpg"));
        f.source.cancelCapture();
        EXPECT_EQ(expected->cancels, 1);
    }
    // The switch has already stopped the primary once, so the check compares with this count
    // instead of zero.
    const int primaryStops = f.primary->stops;
    f.source.stop();
    EXPECT_EQ(f.fallback->stops, 1);
    EXPECT_EQ(f.primary->stops, primaryStops);
}

TEST(FallbackCameraSource, AFallbackWithoutReportingStillWorks) {
    auto primary = std::make_shared<ScriptedSource>();
    auto plain = std::make_shared<ScriptedSource>();
    FallbackCameraSource source(primary, &canonLabel, [plain] { return plain; });
    std::optional<bool> ready;
    QObject::connect(&source, &CameraSource::startFinished, [&](bool answer) { ready = answer; });
    source.start();
    primary->onReady(false);
    plain->onReady(true);
    EXPECT_EQ(ready, true);
    // The plain fallback has nothing to reselect, so the call must do nothing; in particular it
    // must not start the source again.
    source.reselect();
    EXPECT_EQ(plain->starts, 1);
}

TEST(FallbackCameraSource, AnAnswerAfterTheSourceIsGoneDoesNothing) {
    auto primary = std::make_shared<ScriptedSource>();
    int fallbacksMade = 0;
    bool answered = false;
    {
        // The inner scope destroys the wrapper while its start is still unanswered. The test's own
        // pointer keeps the primary alive to answer afterwards.
        FallbackCameraSource source(primary, &canonLabel, [&] {
            ++fallbacksMade;
            return std::make_shared<ScriptedSource>();
        });
        QObject::connect(&source, &CameraSource::startFinished, [&](bool) { answered = true; });
        source.start();
    }
    primary->onReady(false);
    EXPECT_EQ(fallbacksMade, 0);
    EXPECT_FALSE(answered);
    // Zero also shows that destroying the wrapper does not stop the primary.
    EXPECT_EQ(primary->stops, 0);
}

TEST(FallbackCameraSource, AnEarlierStartAnsweredAfterTheSwitchIsAnsweredByTheFallback) {
    Fixture f;
    QList<bool> answers;
    QObject::connect(&f.source, &CameraSource::startFinished, [&](bool answer) { answers << answer; });
    f.source.start();
    f.source.start();
    f.primary->onReady(false); // switches
    f.primary->onReady(true);  // the other start's answer, late
    EXPECT_EQ(f.fallbacksMade, 1);
    // Two starts were waiting on the primary, so the fallback is started twice and each caller
    // still gets an answer. The primary's late true neither brings it back nor makes a second
    // fallback.
    ASSERT_EQ(f.fallback->starts, 2);
    EXPECT_TRUE(answers.isEmpty()); // the primary's own answers are not passed on
    f.fallback->onReady(true);
    f.fallback->onReady(false);
    EXPECT_EQ(answers, (QList<bool>{true, false})); // one answer for every start
}

// The empty subclass gives these tests a suite name of their own, because googletest does not
// allow TEST and TEST_F to share one.
class FallbackOverCanonSDKTest : public FakeSDKTest {};

TEST_F(FallbackOverCanonSDKTest, StopDuringAShotEndsTheCaptureAtOnce) {
    auto fallback = std::make_shared<ScriptedSource>();
    // With bounds of an hour, a capture that ends within the test's wait was ended by stop().
    auto canon = std::make_shared<Snapwell::EDSDKCameraSource>(
        KXEDSDKBridge::create(timing(3'600'000, 3'000)), std::chrono::hours(1));
    FallbackCameraSource source(canon, &canonLabel, [fallback] { return fallback; });
    std::optional<bool> ready;
    QObject::connect(&source, &CameraSource::startFinished, [&](bool answer) { ready = answer; });
    source.start();
    ASSERT_TRUE(eventually([&] { return ready.has_value(); }));
    ASSERT_EQ(ready, true);
    EXPECT_EQ(source.deviceName(), QStringLiteral("Canon EOS R6"));

    CaptureOutcome result;
    auto task = captureInto(source, 1.0, std::nullopt, &result);
    // Waiting for the command makes sure that stop() arrives with the shot under way, not before
    // it has begun.
    ASSERT_TRUE(eventually([] { return FakeEDSDK::count("EdsSendCommand 4 0x0") == 1; }));
    source.stop();
    ASSERT_TRUE(eventually([&] { return result.done; }));
    EXPECT_FALSE(result.image);
    EXPECT_EQ(FakeEDSDK::count("EdsCloseSession"), 1);
}

TEST_F(FallbackOverCanonSDKTest, NoCanonCameraRunsTheFallback) {
    FakeEDSDK::setCameraCount(0);
    auto fallback = std::make_shared<ScriptedSource>();
    FallbackCameraSource source(std::make_shared<Snapwell::EDSDKCameraSource>(), &canonLabel,
                                [fallback] { return fallback; });
    std::optional<bool> ready;
    QObject::connect(&source, &CameraSource::startFinished, [&](bool answer) { ready = answer; });
    source.start();
    // Unlike a scripted primary, this one does not refuse within the start() call, so the switch
    // has to be waited for.
    ASSERT_TRUE(eventually([&] { return fallback->starts == 1; }));
    fallback->onReady(true);
    EXPECT_EQ(ready, true);
    // Checked without a wait: the SDK has already been shut down by the time the fallback is
    // running.
    EXPECT_EQ(FakeEDSDK::count("EdsTerminateSDK"), 1);
}
