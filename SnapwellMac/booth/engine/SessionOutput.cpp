#include "booth/engine/SessionOutput.h"

#include "imaging/ImageWorkers.h"

#include "booth/engine/EngineLog.h"
#include "booth/engine/ResultActions.h"
#include "booth/engine/SessionArchive.h"
#include "booth/engine/SessionCapture.h"
#include "booth/engine/SessionFiles.h"
#include "imaging/Animator.h"
#include "imaging/Collage.h"
#include "imaging/ImageIOUtil.h"
#include "storage/SessionStore.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QTemporaryDir>
#include <QtConcurrent>

namespace Snapwell {

namespace {

constexpr double kJPEGQuality = 0.9;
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
// pick it up; its folder goes with the build.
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

QImage reducedFrame(const QImage& frame) {
    const std::optional<QImage> small = ImageIOUtil::thumbnail(frame, kAnimationMaxPixel);
    return small ? *small : frame;
}

// Full-size decode, filter, and a one-image JPEG over the same file; failures leave the file as it was.
void refilter(const QString& file, FilterPreset filter) {
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        return;
    }
    ImageIOUtil::writeJPEG(apply(filter, image), file, kJPEGQuality);
}

} // namespace

SessionOutput::SessionOutput(AppState& engine, EngineState& state) : m_engine(engine), m_state(state) {}

bool SessionOutput::stillBuilding(qint64 token) const {
    return m_state.screen == BoothScreen::processing && m_state.sessionToken == token;
}

void SessionOutput::buildFailed(const QString& sentence) {
    m_state.buildFailed = true;
    m_engine.fail(sentence, false);
}

void SessionOutput::keep(FilterPreset filter) {
    const bool perShotReview = m_state.sessionRetakeEach || m_engine.shotsRequired() < 2;
    if (!perShotReview) {
        if (filter != FilterPreset::none) {
            const QStringList files = m_state.capturedURLs;
            m_engine.enqueueFileWork([files, filter] {
                for (const QString& file : files) {
                    refilter(file, filter);
                }
            });
        }
        startCollage();
        return;
    }

    if (filter != FilterPreset::none && m_state.lastShotImage) {
        const QImage reviewed = *m_state.lastShotImage;
        const QString file = SessionFiles::shotFile(m_engine.session().tmpDir(), m_state.shotIndex);
        m_engine.enqueueFileWork([reviewed, filter, file] {
            ImageIOUtil::writeJPEG(apply(filter, reviewed), file, kJPEGQuality);
        });
    }
    if (m_state.shotIndex + 1 < m_engine.shotsRequired()) {
        ++m_state.shotIndex;
        m_engine.markChanged();
        m_engine.m_capture->beginCountdown(std::nullopt);
    } else {
        startCollage();
    }
}

void SessionOutput::startCollage() {
    m_engine.setScreen(BoothScreen::processing);
    const std::shared_ptr<Flow> flow = m_engine.replaceFlow(false);
    buildCollage(flow);
}

QCoro::Task<> SessionOutput::buildCollage(std::shared_ptr<Flow> flow) {
    const QPointer<AppState> self(&m_engine);
    const qint64 token = m_state.sessionToken;
    m_engine.setScreen(BoothScreen::processing);
    if (!m_state.sessionTemplate) {
        buildFailed(kNoCollage);
        co_return;
    }
    const Template layout = *m_state.sessionTemplate;
    const QStringList shots = m_state.capturedURLs;
    const std::optional<Collage::Art> art = m_state.sessionArt;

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
    auto composing = QtConcurrent::run(&imageWorkers(), [layout, shots, output, art] {
        return Collage::compose(layout, shots, output, art);
    });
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
    showResult();
}

QCoro::Task<> SessionOutput::buildAnimation(QList<QImage> frames, double delay,
                                            std::optional<QString> posterShot,
                                            std::optional<double> cropAspect, bool bounce) {
    const QPointer<AppState> self(&m_engine);
    const qint64 token = m_state.sessionToken;
    // While the animation is made, the processing screen shows its first frame.
    if (!frames.isEmpty()) {
        m_state.lastShotImage = frames.first();
        m_engine.markChanged();
    }
    m_engine.setScreen(BoothScreen::processing);

    const std::shared_ptr<QTemporaryDir> staging = makeStaging(m_engine.session().baseDir());
    if (!staging) {
        buildFailed(kNoAnimation);
        co_return;
    }
    const QString animation = staging->filePath(kAnimationFile);
    const QString poster = staging->filePath(kCollageFile);

    // The frames are reduced side by side, and the poster is written while they are: it stays in the
    // build folder unless the GIF is written. Every wait is here, never on a worker.
    std::optional<QFuture<bool>> posterWritten;
    if (!frames.isEmpty()) {
        const QImage first = frames.first();
        posterWritten = QtConcurrent::run(&imageWorkers(), [first, posterShot, poster, cropAspect] {
            // No picture within the decoder's bounds is longer than its longest side: none is reduced.
            const QImage full =
                posterShot ? ImageIOUtil::decodeFile(*posterShot, Platform::maxImageSide).value_or(first)
                           : first;
            return ImageIOUtil::writeJPEG(cropAspect ? ImageIOUtil::centerCrop(full, *cropAspect) : full,
                                          poster, kJPEGQuality);
        });
    }
    const QFuture<QImage> reducing =
        QtConcurrent::mapped(&imageWorkers(), frames, [cropAspect](const QImage& frame) {
            return reducedFrame(cropAspect ? ImageIOUtil::centerCrop(frame, *cropAspect) : frame);
        });
    const QFuture<void> reduced(reducing);
    co_await reduced;
    if (!self) {
        co_return;
    }
    const QList<QImage> small = bounce ? Animator::boomerang(reducing.results()) : reducing.results();
    auto writing = m_encoder.run([small, delay, animation] {
        return Animator::writeGIF(small, delay, kAnimationMaxPixel, animation);
    });
    const bool written = co_await writing;
    if (posterWritten) {
        const QFuture<void> posterDone(*posterWritten);
        co_await posterDone;
    }
    if (!self || !stillBuilding(token)) {
        co_return;
    }
    if (!written || small.isEmpty() ||
        !adopt(*staging, m_engine.session().tmpDir(), {kAnimationFile, kCollageFile})) {
        buildFailed(kNoAnimation);
        co_return;
    }
    m_state.animationFrames = small;
    m_state.animationDelay = delay;
    ++m_state.animationRevision;
    m_state.collageImage = small.first();
    ++m_state.collageRevision;
    m_engine.markChanged();
    showResult();
}

void SessionOutput::showResult() {
    m_state.qrImage.reset();
    m_state.shareURL.reset();
    m_state.printCount = 0;
    m_state.sessionCopies = 0;
    m_state.inFlightSessionCopies = 0;
    m_state.chosenCopies.reset();
    m_state.printError.reset();
    m_engine.markChanged();

    m_engine.m_archive->archiveSession();
    m_engine.setScreen(BoothScreen::result);
    m_engine.m_archive->logSession();
    if (m_engine.liveSettings().shareEnabled) {
        m_engine.m_results->publishLink();
    }
    m_engine.m_results->autoPrintIfWanted();
}

} // namespace Snapwell
