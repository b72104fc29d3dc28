#pragma once

#include "booth/engine/EngineState.h"
#include "booth/engine/SessionHost.h"

#include <QCoroTask>
#include <QImage>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Snapwell {

// The capture half of a guest session: the countdown, the flash, the shot (or the boomerang burst),
// moving the shot into the work folder with the session's backdrop and smoothing, and what comes next.
// Each step that waited goes on only while its flow runs, the screen is the one it belongs to and its
// session is still the current one. A GIF's last shot and a boomerang's burst go back to the engine,
// which has them made into an animation. Part of the engine; GUI thread.
class SessionCapture {
public:
    using SkinSmootherHook = std::function<std::optional<QImage>(const QImage&, Omberly::SkinSmoothing)>;

    SessionCapture(SessionHost& engine, CaptureState& state, SkinSmootherHook skinSmoother);

    // The booth's own skin smoothing, the hook's initial value.
    static SkinSmootherHook defaultSkinSmoother();

    // Shows the countdown of `seconds` (none: the session's own) and takes the shot after it.
    void beginCountdown(std::optional<qint64> seconds);
    // The next shot of a series reviewed shot by shot.
    void nextShot();
    // A retake: a series reviewed as a whole starts over from its first shot, else the shot is taken again.
    void retake();
    // Clears the shots of an earlier session and counts down to the first shot.
    void startSession();
    // Stops the countdown, the flash and the recording where they are (the flow was cancelled).
    void stop();
    // What the review and processing screens show; the review revision stays.
    void show(const QImage& picture);

private:
    QCoro::Task<> runCountdown(std::shared_ptr<Flow> flow);
    QCoro::Task<> recordBoomerang(std::shared_ptr<Flow> flow);
    QCoro::Task<> captureCurrentShot(std::shared_ptr<Flow> flow);
    bool goesOn(const std::shared_ptr<Flow>& flow, Omberly::BoothScreen screen, qint64 token) const;

    SessionHost& m_engine;
    CaptureState& m_state;
    const SkinSmootherHook m_skinSmoother;
};

} // namespace Snapwell
