#pragma once

#include "booth/engine/EngineState.h"
#include "booth/engine/SerialWorkQueue.h"
#include "booth/engine/SessionHost.h"
#include "imaging/FilterPreset.h"

#include <QCoroTask>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryDir;

namespace Snapwell {

// The second half of a guest session: the filters kept on review, the collage or animation, and the
// hand-over to the engine once the result is in the work folder. A build's result is taken only on the
// processing screen of the session it was started for. Part of the engine; GUI thread.
class SessionOutput {
public:
    SessionOutput(SessionHost& engine, OutputState& state);

    // Applies `filter` to every kept shot file, side by side, in the file work.
    void filterShots(const QStringList& files, FilterPreset filter);
    // Writes the reviewed picture, with `filter` applied, over its shot file, in the file work.
    void filterReviewed(const QImage& reviewed, const QString& file, FilterPreset filter);
    // Shows the processing screen and starts composing the collage of `shots`.
    void startCollage(const QStringList& shots);
    // Writes the animation of `frames` and its poster, then shows the result.
    // `posterShot`: the file the first-frame picture is decoded from at full size while the GIF is
    // written; without it, that picture is the first frame. `cropAspect`: each frame is first cut to
    // this aspect at its centre, on the workers. `bounce`: played forward then back (a boomerang);
    // only the frames given are reduced.
    QCoro::Task<> buildAnimation(QList<QImage> frames, double delay,
                                 std::optional<QString> posterShot = std::nullopt,
                                 std::optional<double> cropAspect = std::nullopt, bool bounce = false);
    // The animation of the GIF mode from its shot files, once the shots' file work is done: the
    // readable ones are decoded at the frames' size, the first of them at full size for the first-frame
    // picture; `flow` is the assembly's.
    QCoro::Task<> buildAnimationFromShots(QStringList shots, double delay, std::shared_ptr<Flow> flow);

    // What an animation build hands back: the frames as shown and written, and whether the GIF was.
    struct Animation {
        QList<QImage> frames;
        bool written = false;
    };

    // The points of a GIF build from shots, on the build's thread, that a test can hold it at.
    enum class BuildStep {
        // The first readable shot is decoded; its frame is not handed over yet.
        firstFrame,
        // The first frame is handed over; the GIF is not written yet, nor the first-frame picture unless
        // a picture worker took it.
        writing,
    };
    // For tests that order a build against the session around it: called at each step of the GIF builds
    // from shots started from now on.
    void setBuildHook(std::function<void(BuildStep)> hook) { m_buildHook = std::move(hook); }

private:
    QCoro::Task<> buildCollage(std::shared_ptr<Flow> flow, QStringList shots);
    // Takes the build's files and shows the result, when its session still waits for it.
    QCoro::Task<> finishAnimation(QFuture<Animation> building, std::shared_ptr<QTemporaryDir> staging,
                                  double delay);
    bool stillBuilding(qint64 token) const;
    // Shows the error for a result that could not be made; the reset keeps the session's shots.
    void buildFailed(const QString& sentence);
    // Shows the processing screen and makes an animation build's staging folder; none, and the build
    // failed, when it cannot be made.
    std::shared_ptr<QTemporaryDir> stageAnimation();

    SessionHost& m_engine;
    OutputState& m_state;
    // Collages and animations are made on a thread of their own, outside the picture workers: it shares
    // the work with them instead of waiting for them, so a machine with one worker still makes a result
    // on two threads.
    SerialWorkQueue m_builder{QStringLiteral("results")};
    std::function<void(BuildStep)> m_buildHook;
};

} // namespace Snapwell
