/*
 * Keeps a guest-facing copy of the booth engine and tells the screens by signals what changed in
 * it. After bind, each engine change schedules one resync, which reads the engine in one go,
 * compares that with the copy and calls the setter for what differs. Camera frames skip this path
 * and go straight to setPreview. Layout art and filter previews are made on worker threads; a
 * generation number per kind lets a finished job see whether newer work has replaced it, and a job
 * count per kind feeds isIdle. Intents travel the other way, through the two functions that local
 * installs.
 */
#include "guest/GuestModel.h"

#include "Platform/GuiThreadHop.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/QRCode.h"
#include "uikit/PreparedImage.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace Snapwell {

using Omberly::BoothIntent;
using Omberly::BoothState;

namespace {

// Filter previews are made from one small thumbnail, not from the full shot.
constexpr qint64 kFilterThumbnailSide = 200;
// Modules of the QR code are this many pixels; the screens scale it without smoothing.
constexpr double kQRScale = 12;

// ---- Every read of the engine, in one place ----------------------------------------------------

struct EngineImages {
    BoothState state;
    QImage lastShot;
    QImage collage;
    QList<QImage> frames;
    double delay = 0.1;
    QImage startImage;
    QImage logo;
    QString assetsStamp;
};

// Turns each absent picture into a null QImage, the model's single form of "none", so the later
// comparisons need no optionals. Copying the images is cheap because QImage shares its pixels.
EngineImages readEngine(const AppState& engine) {
    EngineImages out;
    out.state = engine.boothState();
    out.lastShot = engine.lastShotImage().value_or(QImage());
    out.collage = engine.collageImage().value_or(QImage());
    out.frames = engine.animationFrames();
    out.delay = engine.animationDelay();
    out.startImage = engine.eventStartImage().value_or(QImage());
    out.logo = engine.eventLogo().value_or(QImage());
    out.assetsStamp = engine.assetsStamp();
    return out;
}

// The art references of the engine's layouts, by index (absent or empty: no art).
QList<QString> engineArtReferences(const AppState& engine) {
    // One entry per layout, even when it has no art: the empty string keeps position i in this
    // list equal to layout index i, which refreshArt relies on.
    QList<QString> references;
    for (const auto& layout : engine.formats()) {
        references.append(layout.foreground.value_or(QString()));
    }
    return references;
}

// No value means the index was never cached, which refreshArt takes as a reason to load; a null
// image stored in the cache would still count as found.
std::optional<QImage> cachedArt(const AppState& engine, qint64 index) {
    const QHash<qint64, QImage>& cache = engine.previewCache();
    const auto found = cache.constFind(index);
    if (found == cache.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

void storeArt(AppState& engine, qint64 index, const QImage& art) {
    engine.cachePreview(index, art);
}

CameraManager& engineCamera(const AppState& engine) {
    return engine.camera();
}

QFuture<void> handOver(AppState& engine, const BoothIntent& intent) {
    return engine.handle(intent);
}

// ---- Helpers -----------------------------------------------------------------------------------

bool same(const QImage& a, const QImage& b) {
    // Null images are settled first: two nulls are the same, a null and a picture are not. Beyond
    // that only the cache key counts, so a separate copy with identical pixels is treated as a new
    // picture, at the cost of one extra update.
    if (a.isNull() || b.isNull()) {
        return a.isNull() == b.isNull();
    }
    return a.cacheKey() == b.cacheKey();
}

// A missing link and a failed generation both give a null image.
QImage qrFor(const std::optional<QString>& url) {
    if (!url) {
        return QImage();
    }
    return QRCode::generate(*url, kQRScale).value_or(QImage());
}

// Runs on a worker, so it works only on the picture it is handed. If the thumbnail can't be made,
// the filters are applied to the full picture, which is slower but still gives all six entries.
GuestModel::FilterPreviews makeFilterPreviews(const QImage& review) {
    const QImage thumbnail = ImageIOUtil::thumbnail(review, kFilterThumbnailSide).value_or(review);
    GuestModel::FilterPreviews previews;
    for (const FilterPreset preset : {FilterPreset::none, FilterPreset::mono, FilterPreset::sepia,
                                      FilterPreset::vivid, FilterPreset::noir, FilterPreset::warm}) {
        previews[preset] = apply(preset, thumbnail);
    }
    return previews;
}

// Layout art decoded and brought down to what a screen shows.
QImage loadArt(const QString& reference) {
    // Called from a worker and touches neither model nor engine. A reference that can't be decoded
    // gives a null image, which the completion in refreshArt skips.
    const std::optional<QImage> decoded = ImageIOUtil::decodeArt(reference);
    if (!decoded || decoded->isNull()) {
        return QImage();
    }
    return ImageIOUtil::downscaled(*decoded, GuestModel::layoutArtMaxSide)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// The private state of `bind`: the engine, the pending flag and the last art key.
struct GuestModel::Binding {
    QPointer<AppState> engine;
    QPointer<CameraManager> camera;
    bool pending = false;
    QString lastArtKey;
};

GuestModel::GuestModel(BoothState state, Send send, QObject* parent)
    : QObject(parent), m_state(std::move(state)), m_send(std::move(send)) {
    // Set directly rather than through setState: nothing can be connected to the signals during
    // construction.
    m_qrImage = qrFor(m_state.shareURL);
}

// Defined here and not in the header because unique_ptr needs the complete Binding type to delete
// it.
GuestModel::~GuestModel() = default;

BoothState GuestModel::placeholderState() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    BoothState state;
    state.screen = Omberly::BoothScreen::attract;
    state.event =
        Omberly::Event(QStringLiteral("placeholder"), QStringLiteral("Lumabo"), now, {}, {}, {}, now);
    state.layouts = {};
    state.selectedLayout = 0;
    state.shotIndex = 0;
    state.shotsRequired = 1;
    state.countdown = std::nullopt;
    state.countdownTotal = 3;
    state.previewMirrored = false;
    state.flash = false;
    state.filtersEnabled = false;
    state.shareEnabled = false;
    state.canPrint = false;
    state.shareURL = std::nullopt;
    state.printCount = 0;
    state.errorMessage = std::nullopt;
    state.reviewImageRevision = 0;
    state.collageImageRevision = 0;
    return state;
}

std::unique_ptr<GuestModel> GuestModel::local(AppState& engine) {
    QPointer<AppState> weak(&engine);
    auto model = std::make_unique<GuestModel>(engine.boothState(), [weak](const BoothIntent& intent) {
        if (weak) {
            handOver(*weak, intent);
        }
    });
    model->setSendContact([weak](const BoothIntent& intent) {
        // An engine that has gone answers nothing (an empty future counts as cancelled).
        return weak ? handOver(*weak, intent) : QFuture<void>();
    });
    return model;
}

void GuestModel::bind(AppState& engine) {
    // Must exist before resync, which returns at once without a binding.
    m_binding = std::make_unique<Binding>();
    m_binding->engine = &engine;
    resync();
    connect(&engine, &AppState::changed, this, &GuestModel::scheduleResync);
    // The connection ends with the camera, so the camera is alive whenever this runs.
    CameraManager* camera = &engineCamera(engine);
    m_binding->camera = camera;
    // With the model as context the connection also ends when the model goes, so the captured this
    // stays valid.
    connect(camera, &CameraManager::previewImageChanged, this,
            [this, camera] { setPreview(camera->previewImage() ? *camera->previewImage() : QImage()); });
    // The signal reports only later frames, so the current one is fetched once by hand.
    setPreview(camera->previewImage() ? *camera->previewImage() : QImage());
}

void GuestModel::setCameraReady(bool ready) {
    if (ready == m_cameraReady) {
        return;
    }
    m_cameraReady = ready;
    emit cameraReadyChanged();
}

void GuestModel::sendIntent(const BoothIntent& intent) const {
    // Calling an empty std::function would throw, so a model made without a sender drops the
    // intent here.
    if (m_send) {
        m_send(intent);
    }
}

void GuestModel::sendContact(const BoothIntent& intent, QObject* receiver, std::function<void()> answered) {
    if (!m_sendContact) {
        sendIntent(intent);
        return;
    }
    // The receiver may outlive the model, so the model is held by a QPointer and only the resync
    // is skipped when it has gone; answered still runs.
    Platform::whenFinished(m_sendContact(intent), receiver,
                           [model = QPointer<GuestModel>(this), answered = std::move(answered)] {
                               // The answer's note is in the state before the receiver reads it.
                               if (model) {
                                   model->resync();
                               }
                               answered();
                           });
}

void GuestModel::scheduleResync() {
    if (!m_binding || m_binding->pending) {
        return;
    }
    // Merges bursts: if the engine reports three changes before control returns to the event loop,
    // the first starts the timer, the other two return above, and one resync reads the final
    // values.
    m_binding->pending = true;
    QTimer::singleShot(0, this, &GuestModel::resync);
}

void GuestModel::resync() {
    if (!m_binding) {
        return;
    }
    // Cleared before anything is read or emitted, so a change that a slot causes during this pass
    // schedules another pass instead of being lost.
    m_binding->pending = false;
    AppState* engine = m_binding->engine.data();
    if (!engine) {
        return;
    }
    EngineImages now = readEngine(*engine);
    // Before the snapshot: a screen that follows the snapshot reads the camera's readiness with it.
    if (engine->cameraReady() != m_cameraReady) {
        m_cameraReady = engine->cameraReady();
        emit cameraReadyChanged();
    }
    // The state goes before the pictures, because setReviewImage decides by the state's
    // filtersEnabled whether to make previews. If both changed, two rebuilds start and the
    // generation number discards the first.
    if (now.state != m_state) {
        setState(std::move(now.state));
    }
    if (!same(now.lastShot, m_reviewImage)) {
        setReviewImage(std::move(now.lastShot));
    }
    if (!same(now.collage, m_collageImage)) {
        setCollageImage(std::move(now.collage));
    }
    // The size test comes first, so first() is reached only when both lists hold at least one
    // frame.
    const bool framesDiffer = now.frames.size() != m_animationFrames.size() ||
                              (!now.frames.isEmpty() && !same(now.frames.first(), m_animationFrames.first()));
    if (framesDiffer) {
        setAnimation(std::move(now.frames), now.delay);
    }
    if (!same(now.startImage, m_startImage)) {
        setStartImage(std::move(now.startImage));
    }
    // The engine decodes the logo after the stamp names its file: the picture is followed as it comes,
    // not only when the stamp changes.
    setLogo(std::move(now.logo));

    // Read from m_state, which by now equals the engine's snapshot. With stamp "s1" and layouts
    // "a" and "b" the key is "s1|a,b"; adding, removing or reordering layouts changes it, as does
    // a new stamp.
    QStringList ids;
    for (const auto& layout : m_state.layouts) {
        ids << layout.id;
    }
    const QString artKey = now.assetsStamp + u'|' + ids.join(u',');
    if (artKey != m_binding->lastArtKey) {
        // Stored before the call because the completion in refreshArt compares its own key with
        // this one.
        m_binding->lastArtKey = artKey;
        refreshArt(artKey);
    }
}

void GuestModel::refreshArt(const QString& artKey) {
    AppState* engine = m_binding ? m_binding->engine.data() : nullptr;
    if (!engine) {
        return;
    }
    const QList<QString> references = engineArtReferences(*engine);
    LayoutArt art;
    QList<std::pair<qint64, QString>> toLoad;
    for (qint64 i = 0; i < m_state.layouts.size(); ++i) {
        // Cached art needs no worker. A layout with neither cached art nor a reference gets no
        // entry at all.
        if (const auto cached = cachedArt(*engine, i)) {
            art.insert(i, *cached);
        } else if (i < references.size() && !references[i].isEmpty()) {
            toLoad.append({i, references[i]});
        }
    }
    // Raised even when nothing has to be loaded, so that a job still running from an earlier call
    // can't overwrite the art set below.
    const qint64 generation = ++m_artGeneration;
    if (toLoad.isEmpty()) {
        setLayoutArt(std::move(art));
        return;
    }
    // Decoding a layout's art is file work: it runs on a worker, and the art arrives in one piece.
    ++m_artJobs;
    using Loaded = QList<std::pair<qint64, QImage>>;
    const QFuture<Loaded> loading = QtConcurrent::run(&guestWorkers(), [toLoad] {
        Loaded loaded;
        for (const auto& [index, reference] : toLoad) {
            loaded.append({index, loadArt(reference)});
        }
        return loaded;
    });
    Platform::whenFinished(loading, this, [this, generation, artKey, art](Loaded loaded) mutable {
        // Counted down for outdated jobs too, otherwise isIdle would stay false for good.
        --m_artJobs;
        AppState* current = m_binding ? m_binding->engine.data() : nullptr;
        if (generation == m_artGeneration && current && m_binding->lastArtKey == artKey) {
            for (const auto& [index, image] : loaded) {
                // A failed load is neither cached nor shown, so the next refreshArt tries that
                // reference again.
                if (!image.isNull()) {
                    storeArt(*current, index, image);
                    art.insert(index, image);
                }
            }
            setLayoutArt(std::move(art));
        }
        if (isIdle()) {
            emit idle();
        }
    });
}

void GuestModel::setState(BoothState state) {
    // The new state is in place before any signal goes out, so slots that call state() read the
    // new snapshot, while the old one remains for the comparisons.
    const BoothState previous = std::exchange(m_state, std::move(state));
    if (previous.shareURL != m_state.shareURL) {
        m_qrImage = qrFor(m_state.shareURL);
        emit qrImageChanged();
    }
    if (previous.filtersEnabled != m_state.filtersEnabled) {
        rebuildFilterPreviews();
    }
    // Comes last and without a comparison: listeners find the QR code already matching the link,
    // and setting an equal state still notifies them.
    emit stateChanged();
}

void GuestModel::setPreview(QImage image) {
    if (same(image, m_preview)) {
        return;
    }
    m_preview = std::move(image);
    emit previewChanged();
}

void GuestModel::setPreviewSize(const QSize& size) {
    if (CameraManager* const camera = m_binding ? m_binding->camera.data() : nullptr) {
        camera->setPreviewSize(size);
    }
}

void GuestModel::setReviewImage(QImage image) {
    m_reviewImage = std::move(image);
    emit reviewImageChanged();
    // The work is asynchronous, so with filters on the previews of the former picture stay in
    // place until the worker is done.
    rebuildFilterPreviews();
}

void GuestModel::setCollageImage(QImage image) {
    m_collageImage = std::move(image);
    emit collageImageChanged();
}

void GuestModel::setAnimation(QList<QImage> frames, double delay) {
    m_animationFrames = std::move(frames);
    m_animationDelay = delay;
    emit animationFramesChanged();
}

void GuestModel::setLogo(QImage image) {
    // resync calls this on each pass without comparing first, so the check here is what prevents
    // needless repaints.
    if (same(image, m_logo)) {
        return;
    }
    m_logo = std::move(image);
    emit logoChanged();
}

void GuestModel::setStartImage(QImage image) {
    m_startImage = std::move(image);
    emit startImageChanged();
}

void GuestModel::setLayoutArt(LayoutArt art) {
    m_layoutArt = std::move(art);
    emit layoutArtChanged();
}

void GuestModel::setFilterPreviews(FilterPreviews previews) {
    m_filterPreviews = std::move(previews);
    emit filterPreviewsChanged();
}

void GuestModel::rebuildFilterPreviews() {
    // Raised before the early return: if filters are switched off while job 4 runs, the number
    // becomes 5, the previews are emptied, and the late result of job 4 is ignored.
    const qint64 generation = ++m_filterGeneration;
    if (!m_state.filtersEnabled || m_reviewImage.isNull()) {
        setFilterPreviews({});
        return;
    }
    ++m_filterJobs;
    // A local copy, so the worker never reads the member, which the GUI thread may replace
    // meanwhile.
    const QImage review = m_reviewImage;
    const QFuture<FilterPreviews> making =
        QtConcurrent::run(&guestWorkers(), [review] { return makeFilterPreviews(review); });
    Platform::whenFinished(making, this, [this, generation](FilterPreviews previews) {
        --m_filterJobs;
        // A newer picture or setting has taken over meanwhile.
        if (generation == m_filterGeneration) {
            setFilterPreviews(std::move(previews));
        }
        // Checked after the previews are published, so whoever waits for idle finds them in place.
        if (isIdle()) {
            emit idle();
        }
    });
}

} // namespace Snapwell
