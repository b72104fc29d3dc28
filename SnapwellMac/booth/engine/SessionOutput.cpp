#include "booth/engine/SessionOutput.h"

#include "imaging/ImageWorkers.h"

#include "Platform/AtomicFile.h"
#include "booth/engine/EngineLog.h"
#include "booth/engine/SessionFiles.h"
#include "imaging/Animator.h"
#include "imaging/Collage.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/StripedJPEG.h"
#include "storage/SessionStore.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QPromise>
#include <QTemporaryDir>

#include <vector>

namespace Snapwell {

namespace {

constexpr double kJPEGQuality = 0.9;
// The same quality on the encoder's scale of 0 to 100.
constexpr int kStripedJPEGQuality = 90;
// glibc's malloc maps each block above this afresh and hands it back when it is freed.
constexpr qint64 kAllocatorReuseBytes = qint64{32} << 20;
// Animation frames are shown and sent at this size; only the poster frame keeps the shot's size.
constexpr qint64 kAnimationMaxPixel = 900;

const QString kCollageFile = QStringLiteral("collage.jpg");
const QString kPrintSheetFile = QStringLiteral("collage_print.jpg");
const QString kAnimationFile = QStringLiteral("collage.gif");

const QString kNoCollage = QStringLiteral("Could not build the collage.");
const QString kNoAnimation = QStringLiteral("Could not make the animation.");

// A build writes its files into a folder of its own beside the work folder (so a move into it is one
// rename), and they are moved into the work folder only when the build's session is still the
// current one. An abandoned build thus never leaves a picture where a later guest's session would
// pick it up; its folder goes with the build. The build's job holds the folder too: a session reset
// while the job runs stops the wait for it, and the folder must not go under the job's writes.
std::shared_ptr<QTemporaryDir> makeStaging(const QString& baseDir) {
    auto staging = std::make_shared<QTemporaryDir>(baseDir + QStringLiteral("/.build-XXXXXX"));
    if (!staging->isValid()) {
        qCWarning(lcEngine).noquote()
            << QStringLiteral("AppState: can't make a build folder: ") + staging->errorString();
        return nullptr;
    }
    return staging;
}

// Moves each named file of the build into the work folder; a name the build did not make is removed
// there, so no earlier session's file stands in for it.
bool adopt(const QTemporaryDir& staging, const QString& tmpDir, const QStringList& names) {
    for (const QString& name : names) {
        const QString built = staging.filePath(name);
        const QString target = tmpDir + u'/' + name;
        if (!QFileInfo::exists(built)) {
            QFile::remove(target);
            continue;
        }
        if (const std::optional<QString> error = SessionFiles::moveReplacing(built, target)) {
            qCWarning(lcEngine).noquote() << QStringLiteral("AppState: can't move ") + name +
                                                 QStringLiteral(" into the session: ") + *error;
            return false;
        }
    }
    return true;
}

using Animation = SessionOutput::Animation;

void writeEncoded(const QByteArray& encoded, const QString& path) {
    if (const std::optional<QString> error = Platform::writeFileAtomically(path, encoded)) {
        qCWarning(lcEngine).noquote()
            << QStringLiteral("AppState: can't write ") + path + QStringLiteral(": ") + *error;
    }
}

// Encoded in strips side by side; Qt's writer takes what the strips do not.
void writeLargeJPEG(const QImage& image, const QString& path) {
    if (const std::optional<QByteArray> encoded = StripedJPEG::encode(image, kStripedJPEGQuality)) {
        writeEncoded(*encoded, path);
        return;
    }
    ImageIOUtil::writeJPEG(image, path, kJPEGQuality);
}

// The first-frame picture, written while the frames are made: the first of `shots` that decodes at full
// size, else `fallback`, cut to `cropAspect`. It stays in the build folder unless the GIF is written.
void writePoster(const QStringList& shots, const QImage& fallback, std::optional<double> cropAspect,
                 const QString& poster) {
    QImage full = fallback;
    for (const QString& shot : shots) {
        // An uncut JPEG shot is encoded as it is decoded, never held whole.
        if (!cropAspect) {
            if (const std::optional<QByteArray> encoded = StripedJPEG::reencode(shot, kStripedJPEGQuality)) {
                writeEncoded(*encoded, poster);
                return;
            }
        }
        // No picture within the decoder's bounds is longer than its longest side: none is reduced.
        if (std::optional<QImage> decoded = ImageIOUtil::decodeFile(shot, Platform::maxImageSide)) {
            full = std::move(*decoded);
            break;
        }
    }
    if (!full.isNull()) {
        writeLargeJPEG(cropAspect ? ImageIOUtil::centerCrop(full, *cropAspect) : full, poster);
    }
}

Animation writeAnimation(const QList<QImage>& frames, double delay, const QString& animation) {
    Animation made;
    made.frames = frames;
    made.written = !frames.isEmpty() && Animator::writeGIF(frames, delay, kAnimationMaxPixel, animation);
    return made;
}

QImage reducedFrame(const QImage& frame) {
    const std::optional<QImage> small = ImageIOUtil::thumbnail(frame, kAnimationMaxPixel);
    return small ? *small : frame;
}

// Full-size decode, filter, and a one-image JPEG over the same file; failures leave the file as it was.
// A picture the allocator would take fresh memory for anyway (beyond its ceiling for reuse) is read into
// memory that is quicker to fault in; a smaller one with a plain read, whose memory the allocator hands
// to shot after shot, where fresh huge-page memory has the kernel compact memory on a busy machine,
// which on a single core cost more than the filtering.
void refilter(const QString& file, FilterPreset filter) {
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const QImage image = qint64(stored.width()) * stored.height() * 4 > kAllocatorReuseBytes
                             ? ImageIOUtil::readLarge(reader)
                             : reader.read();
    if (image.isNull()) {
        return;
    }
    ImageIOUtil::writeJPEG(apply(filter, image), file, kJPEGQuality);
}

} // namespace

SessionOutput::SessionOutput(SessionHost& engine, OutputState& state) : m_engine(engine), m_state(state) {}

bool SessionOutput::stillBuilding(qint64 token) const {
    return m_engine.booth().screen == BoothScreen::processing && m_engine.setup().sessionToken == token;
}

void SessionOutput::buildFailed(const QString& sentence) {
    m_state.buildFailed = true;
    m_engine.fail(sentence, false);
}

std::shared_ptr<QTemporaryDir> SessionOutput::stageAnimation() {
    m_engine.setScreen(BoothScreen::processing);
    std::shared_ptr<QTemporaryDir> staging = makeStaging(m_engine.session().baseDir());
    if (!staging) {
        buildFailed(kNoAnimation);
    }
    return staging;
}

void SessionOutput::filterShots(const QStringList& files, FilterPreset filter) {
    if (filter == FilterPreset::none) {
        return;
    }
    m_engine.enqueueFileWork([files, filter] {
        // Side by side: the guest waits for the slowest shot, not for all of them in turn.
        sideBySide(files.size(), [&](qsizetype i) { refilter(files[i], filter); });
    });
}

void SessionOutput::filterReviewed(const QImage& reviewed, const QString& file, FilterPreset filter) {
    if (filter == FilterPreset::none) {
        return;
    }
    m_engine.enqueueFileWork(
        [reviewed, filter, file] { ImageIOUtil::writeJPEG(apply(filter, reviewed), file, kJPEGQuality); });
}

void SessionOutput::startCollage(const QStringList& shots) {
    m_engine.setScreen(BoothScreen::processing);
    const std::shared_ptr<Flow> flow = m_engine.replaceFlow(false);
    buildCollage(flow, shots);
}

QCoro::Task<> SessionOutput::buildCollage(std::shared_ptr<Flow> flow, QStringList shots) {
    const QPointer<QObject> self(m_engine.lifetime());
    const qint64 token = m_engine.setup().sessionToken;
    m_engine.setScreen(BoothScreen::processing);
    if (!m_engine.setup().sessionTemplate) {
        buildFailed(kNoCollage);
        co_return;
    }
    const Template layout = *m_engine.setup().sessionTemplate;
    const std::optional<Collage::Art> art = m_engine.setup().sessionArt;

    auto drained = m_engine.drainFileWork();
    co_await drained;
    if (!self || Flow::isCancelled(flow) || !stillBuilding(token)) {
        co_return;
    }

    const std::shared_ptr<QTemporaryDir> staging = makeStaging(m_engine.session().baseDir());
    if (!staging) {
        buildFailed(kNoCollage);
        co_return;
    }
    const QString output = staging->filePath(kCollageFile);
    auto composing = m_builder.run(
        [layout, shots, output, art, staging] { return Collage::compose(layout, shots, output, art); });
    const std::optional<QImage> collage = co_await composing;
    if (!self || Flow::isCancelled(flow) || !stillBuilding(token)) {
        co_return;
    }
    if (!collage || !adopt(*staging, m_engine.session().tmpDir(), {kCollageFile, kPrintSheetFile})) {
        buildFailed(kNoCollage);
        co_return;
    }
    m_state.collageImage = *collage;
    ++m_state.collageRevision;
    m_engine.markChanged();
    m_engine.resultReady();
}

QCoro::Task<> SessionOutput::buildAnimation(QList<QImage> frames, double delay,
                                            std::optional<QString> posterShot,
                                            std::optional<double> cropAspect, bool bounce) {
    // While the animation is made, the processing screen shows its first frame.
    if (!frames.isEmpty()) {
        m_engine.showProcessingFrame(frames.first());
    }
    const std::shared_ptr<QTemporaryDir> staging = stageAnimation();
    if (!staging) {
        co_return;
    }
    const QString animation = staging->filePath(kAnimationFile);
    const QString poster = staging->filePath(kCollageFile);
    const QStringList posterShots = posterShot ? QStringList{*posterShot} : QStringList();
    auto building =
        m_builder.run([frames, posterShots, cropAspect, bounce, delay, animation, poster, staging] {
            const QImage first = frames.value(0);
            SharedWork posterWork(frames.isEmpty() ? 0 : 1,
                                  [&](qsizetype) { writePoster(posterShots, first, cropAspect, poster); });
            posterWork.offer(0);
            std::vector<QImage> reduced(static_cast<size_t>(frames.size()));
            sideBySide(frames.size(), [&](qsizetype i) {
                const QImage& frame = frames[i];
                reduced[static_cast<size_t>(i)] =
                    reducedFrame(cropAspect ? ImageIOUtil::centerCrop(frame, *cropAspect) : frame);
            });
            QList<QImage> small(reduced.begin(), reduced.end());
            Animation made = writeAnimation(bounce ? Animator::boomerang(small) : small, delay, animation);
            posterWork.finish();
            return made;
        });
    auto finished = finishAnimation(building, staging, delay);
    co_await finished;
}

QCoro::Task<> SessionOutput::buildAnimationFromShots(QStringList shots, double delay,
                                                     std::shared_ptr<Flow> flow) {
    const QPointer<QObject> self(m_engine.lifetime());
    const qint64 token = m_engine.setup().sessionToken;

    // The shots' own rewrites are on disk before they are read.
    auto drained = m_engine.drainFileWork();
    co_await drained;
    if (!self || Flow::isCancelled(flow) || !stillBuilding(token)) {
        co_return;
    }
    const std::shared_ptr<QTemporaryDir> staging = stageAnimation();
    if (!staging) {
        co_return;
    }
    const QString animation = staging->filePath(kAnimationFile);
    const QString poster = staging->filePath(kCollageFile);
    // The first frame, for the processing screen, as soon as the shots are decoded.
    auto shown = std::make_shared<QPromise<QImage>>();
    const QFuture<QImage> firstFrame = shown->future();
    shown->start();
    auto building = m_builder.run([shots, delay, animation, poster, shown, staging, hook = m_buildHook] {
        // Each shot is reduced for the GIF as soon as it and those before it are decoded, while the
        // workers decode the next ones. Decoded straight at the animation's size: a fraction of the
        // work and memory of a full decode.
        std::vector<QImage> decoded(static_cast<size_t>(shots.size()));
        SharedWork decoding(shots.size(), [&](qsizetype i) {
            decoded[static_cast<size_t>(i)] =
                ImageIOUtil::decodeFile(shots[i], kAnimationMaxPixel).value_or(QImage());
        });
        // The longest piece of work, so offered first: a worker starts on it at once, and the frames
        // share the other threads.
        SharedWork posterWork(shots.isEmpty() ? 0 : 1,
                              [&](qsizetype) { writePoster(shots, QImage(), std::nullopt, poster); });
        posterWork.offer(0);
        for (qsizetype i = 0; i < shots.size(); ++i) {
            decoding.offer(i);
        }
        Animator::GIFWriter gif(shots.size(), delay, kAnimationMaxPixel);
        Animation made;
        for (qsizetype i = 0; i < shots.size(); ++i) {
            // Works on what no worker has taken yet instead of waiting for the shot.
            while (!decoding.isDone(i) && (decoding.runOffered() || gif.reduceOne())) {
            }
            decoding.wait(i);
            QImage& frame = decoded[static_cast<size_t>(i)];
            // Unreadable files are left out.
            if (frame.isNull()) {
                continue;
            }
            if (made.frames.isEmpty()) {
                if (hook) {
                    hook(BuildStep::firstFrame);
                }
                shown->addResult(frame);
                shown->finish();
            }
            made.frames.append(frame);
            gif.add(std::exchange(frame, QImage()));
        }
        shown->finish();
        if (hook) {
            hook(BuildStep::writing);
        }
        // What no worker has taken yet is done here, the frames first.
        while (gif.reduceOne()) {
        }
        posterWork.runOffered();
        made.written = !made.frames.isEmpty() && gif.finish(animation);
        posterWork.finish();
        return made;
    });
    const QFuture<void> decodedFirst(firstFrame);
    co_await decodedFirst;
    if (!self || Flow::isCancelled(flow) || !stillBuilding(token)) {
        co_return;
    }
    if (firstFrame.resultCount() > 0) {
        m_engine.showProcessingFrame(firstFrame.result());
    }
    auto finished = finishAnimation(building, staging, delay);
    co_await finished;
}

QCoro::Task<> SessionOutput::finishAnimation(QFuture<Animation> building,
                                             std::shared_ptr<QTemporaryDir> staging, double delay) {
    const QPointer<QObject> self(m_engine.lifetime());
    const qint64 token = m_engine.setup().sessionToken;
    const QFuture<void> built(building);
    co_await built;
    if (!self || !stillBuilding(token)) {
        co_return;
    }
    const Animation made = building.resultCount() > 0 ? building.result() : Animation();
    if (!made.written || made.frames.isEmpty() ||
        !adopt(*staging, m_engine.session().tmpDir(), {kAnimationFile, kCollageFile})) {
        buildFailed(kNoAnimation);
        co_return;
    }
    m_state.animationFrames = made.frames;
    m_state.animationDelay = delay;
    ++m_state.animationRevision;
    m_state.collageImage = made.frames.first();
    ++m_state.collageRevision;
    m_engine.markChanged();
    m_engine.resultReady();
}

} // namespace Snapwell
