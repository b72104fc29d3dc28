// The second half of a guest session: keep or retake on review, the serial chain of file writes, the
// collage or animation, and the hand-over to the result screen.

#include "booth/engine/AppState.h"

#include "booth/engine/SessionFiles.h"
#include "imaging/Animator.h"
#include "imaging/Collage.h"
#include "imaging/ImageIOUtil.h"
#include "storage/SessionStore.h"

#include <QCoroFuture>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <exception>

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

// A build's result is taken only on the processing screen of the session it was started for.
bool stillBuilding(const AppState& state, qint64 token) {
    return state.screen() == BoothScreen::processing && state.sessionToken == token;
}

bool goesOn(const AppState& state, const std::shared_ptr<AppState::Flow>& flow, qint64 token) {
    return flow && !flow->isCancelled() && stillBuilding(state, token);
}

// A build writes its files into a folder of its own beside the work folder (so a move into it is one
// rename), and they are moved into the work folder only when the build's session is still the
// current one. An abandoned build thus never leaves a picture where a later guest's session would
// pick it up; its folder goes with the build.
std::shared_ptr<QTemporaryDir> makeStaging(const QString& baseDir) {
    auto staging = std::make_shared<QTemporaryDir>(baseDir + QStringLiteral("/.build-XXXXXX"));
    if (!staging->isValid()) {
        qWarning().noquote() << QStringLiteral("AppState: can't make a build folder: ") +
                                    staging->errorString();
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
            qWarning().noquote() << QStringLiteral("AppState: can't move ") + name +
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

void AppState::keep(FilterPreset filter) {
    const bool perShotReview = sessionRetakeEach || shotsRequired() < 2;
    if (!perShotReview) {
        if (filter != FilterPreset::none) {
            const QStringList files = capturedURLs;
            enqueueFileWork([files, filter] {
                for (const QString& file : files) {
                    refilter(file, filter);
                }
            });
        }
        startCollage();
        return;
    }

    if (filter != FilterPreset::none && lastShotImage) {
        const QImage reviewed = *lastShotImage;
        const QString file = SessionFiles::shotFile(session().tmpDir(), shotIndex);
        enqueueFileWork([reviewed, filter, file] {
            ImageIOUtil::writeJPEG(apply(filter, reviewed), file, kJPEGQuality);
        });
    }
    if (shotIndex + 1 < shotsRequired()) {
        ++shotIndex;
        markChanged();
        beginCountdown(std::nullopt);
    } else {
        startCollage();
    }
}

QFuture<void> AppState::enqueueFileWork(std::function<void()> job) {
    const std::optional<QFuture<void>> previous = m_fileWork;
    QFuture<void> next = QtConcurrent::run([previous, job = std::move(job)] {
        if (previous) {
            QFuture<void> predecessor = *previous;
            predecessor.waitForFinished();
        }
        // A job that throws must not stop the chain: the next one waits on this one's future.
        try {
            job();
        } catch (const std::exception& error) {
            qWarning().noquote() << QStringLiteral("AppState: a file job failed: ") +
                                        QString::fromLocal8Bit(error.what());
        } catch (...) {
            qWarning().noquote() << QStringLiteral("AppState: a file job failed");
        }
    });
    m_fileWork = next;
    return next;
}

QCoro::Task<> AppState::drainFileWork() {
    const QPointer<AppState> self(this);
    // Jobs finish in the order they were enqueued, so the chain is drained once its newest job is.
    while (self && m_fileWork && !m_fileWork->isFinished()) {
        const QFuture<void> newest = *m_fileWork;
        co_await newest;
    }
}

void AppState::startCollage() {
    setScreen(BoothScreen::processing);
    const std::shared_ptr<Flow> flow = replaceFlow(false);
    buildCollage(flow);
}

QCoro::Task<> AppState::buildCollage(std::shared_ptr<Flow> flow) {
    const QPointer<AppState> self(this);
    const qint64 token = sessionToken;
    setScreen(BoothScreen::processing);
    if (!sessionTemplate) {
        fail(kNoCollage, false);
        co_return;
    }
    const Template layout = *sessionTemplate;
    const QStringList shots = capturedURLs;
    const std::optional<Collage::Art> art = sessionArt;

    auto drained = drainFileWork();
    co_await drained;
    if (!self || !goesOn(*this, flow, token)) {
        co_return;
    }

    const std::shared_ptr<QTemporaryDir> staging = makeStaging(session().baseDir());
    if (!staging) {
        fail(kNoCollage, false);
        co_return;
    }
    const QString output = staging->filePath(kCollageFile);
    auto composing = QtConcurrent::run(
        [layout, shots, output, art] { return Collage::compose(layout, shots, output, art); });
    const std::optional<QImage> collage = co_await composing;
    if (!self || !goesOn(*this, flow, token)) {
        co_return;
    }
    if (!collage || !adopt(*staging, session().tmpDir(), {kCollageFile, kPrintSheetFile})) {
        fail(kNoCollage, false);
        co_return;
    }
    collageImage = *collage;
    ++collageRevision;
    markChanged();
    showResult();
}

QCoro::Task<> AppState::buildAnimation(QList<QImage> frames, double delay,
                                       std::optional<QString> posterShot) {
    const QPointer<AppState> self(this);
    const qint64 token = sessionToken;
    setScreen(BoothScreen::processing);

    const std::shared_ptr<QTemporaryDir> staging = makeStaging(session().baseDir());
    if (!staging) {
        fail(kNoAnimation, false);
        co_return;
    }
    const QString animation = staging->filePath(kAnimationFile);
    const QString poster = staging->filePath(kCollageFile);
    auto writing = QtConcurrent::run([frames, delay, animation, poster, posterShot] {
        const QList<QImage> reduced = QtConcurrent::blockingMapped<QList<QImage>>(frames, reducedFrame);
        // The poster is written while the GIF is: it stays in the build folder unless the GIF is written.
        std::optional<QFuture<bool>> posterWritten;
        if (!frames.isEmpty()) {
            const QImage first = frames.first();
            posterWritten = QtConcurrent::run([first, posterShot, poster] {
                // No picture within the decoder's bounds is longer than its longest side: none is reduced.
                const QImage full =
                    posterShot ? ImageIOUtil::decodeFile(*posterShot, Platform::maxImageSide).value_or(first)
                               : first;
                return ImageIOUtil::writeJPEG(full, poster, kJPEGQuality);
            });
        }
        const bool written = Animator::writeGIF(reduced, delay, kAnimationMaxPixel, animation);
        if (posterWritten) {
            posterWritten->waitForFinished();
        }
        return written ? reduced : QList<QImage>{};
    });
    const QList<QImage> reduced = co_await writing;
    if (!self || !stillBuilding(*this, token)) {
        co_return;
    }
    if (reduced.isEmpty() || !adopt(*staging, session().tmpDir(), {kAnimationFile, kCollageFile})) {
        fail(kNoAnimation, false);
        co_return;
    }
    animationFrames = reduced;
    animationDelay = delay;
    ++animationRevision;
    collageImage = reduced.first();
    ++collageRevision;
    markChanged();
    showResult();
}

void AppState::showResult() {
    qrImage.reset();
    shareURL.reset();
    printCount = 0;
    sessionCopies = 0;
    inFlightSessionCopies = 0;
    chosenCopies.reset();
    printError.reset();
    markChanged();

    archiveSession();
    setScreen(BoothScreen::result);
    logSession();
    if (liveSettings().shareEnabled) {
        publishLink();
    }
    autoPrintIfWanted();
}

} // namespace Snapwell
