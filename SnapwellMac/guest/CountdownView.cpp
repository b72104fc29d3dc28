/*
 * Draws the countdown screen in one paintEvent: camera picture, scrim, number, top bar, heading
 * and flash. Numbers, headings and the veil are rendered by worker jobs into a Glyphs set that
 * views share; the paint skips a picture that is not there yet, and its arrival asks for a
 * repaint. A state change that alters the number or heading starts a tween, whose progress fades
 * the old out and the new in. prepareAhead can start the same work before a view exists, and a
 * view whose GlyphSpec is equal then picks up that set. The set is touched on the GUI thread only;
 * jobs work on copies.
 */
#include "guest/CountdownView.h"

#include "Omberly/BoothState.h"
#include "Platform/GuiThreadHop.h"
#include "guest/GuestModel.h"
#include "uikit/Components.h"
#include "uikit/PreparedImage.h"
#include "uikit/PrintVisuals.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace Snapwell {

using Omberly::CaptureMode;

namespace {

constexpr double kNumberTracking = -8;
constexpr double kNumberEntryScale = 1.08;
constexpr double kNumberShadowRadius = 30;
constexpr double kNumberShadowOffset = 8;
constexpr double kHeadingShadowRadius = 16;
constexpr double kCaptionGap = 32;
constexpr std::chrono::milliseconds kChange{350};
constexpr std::chrono::milliseconds kPulse{600};
const QColor kRecordingRed(255, 59, 48);
constexpr double kDotSize = 12;
constexpr double kCurrentDash = 28;
constexpr double kDash = 14;
constexpr double kDashGap = 6;
constexpr double kDashHeight = 2;
// Used by both prepareAhead and paintEvent, so the scrim made ahead is asked for with the same
// values as the one painted.
constexpr double kCountdownScrimBottom = 0.82;
constexpr double kCountdownScrimTop = 0.55;
// The numbers a countdown shows are made ahead, off the GUI thread.
constexpr qint64 kPreparedNumbers = 10;

// Everything the rendered pictures depend on. A kept set is reused when all these fields are
// equal, so a new input to the rendering has to be added here, or old pictures would be shown for
// it.
struct GlyphSpec {
    double numberSize = 380;
    double headingSize = 76;
    double veilRadius = 340;
    double headingWidth = 800;
    QColor accent;
    double ratio = 1;
    double scale = 1; // pixels a point
    friend bool operator==(const GlyphSpec&, const GlyphSpec&) = default;
};

// Numbers, headings and the veil share one map, and the prefixes keep them apart. The last
// heading, which has no plain part, gets the key "h:|Smile!".
QString headingKey(const std::pair<QString, QString>& words) {
    return QStringLiteral("h:") + words.first + u'|' + words.second;
}

QString numberKey(qint64 value) {
    return QStringLiteral("n:") + QString::number(value);
}

// Text over its own soft shadow, as one picture; `origin` is where the text's top-left lies in it.
QImage shadowedText(const TextBox& text, const QColor& shadow, double radius, double offset, double ratio) {
    // Room on each side for the blur and the shift. A number at one pixel a point gets 30 * 1.5 +
    // 8 = 53, so its picture is 106 wider and higher than the text.
    const double margin = radius * 1.5 + std::abs(offset);
    const QSizeF logical(text.size().width() + 2 * margin, text.size().height() + 2 * margin);
    QImage image((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        // The inner block ends this painter before the blur works on the image's pixels.
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        text.paint(p, QPointF(margin, margin + offset));
        // SourceIn keeps the shape of the text just drawn and replaces its colour with the
        // shadow's, so the glyphs become their own silhouette.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(QPointF(0, 0), logical), shadow);
    }
    // A shadow's radius reads as about two standard deviations of its blur.
    boxBlur(image, std::max(1, static_cast<int>(std::lround(radius / 2 * ratio))));
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Drawn after the blur and without the offset, so the sharp text lies on top of its
        // shadow.
        text.paint(p, QPointF(margin, margin));
    }
    return image;
}

TextStyle numberStyle(double size, double scale) {
    TextStyle style;
    style.font = Theme::serifFont(size, QFont::Light);
    style.color = Theme::paper;
    // The tracking constant is in points and is scaled here; the font size already arrives in
    // pixels.
    style.tracking = kNumberTracking * scale;
    return style;
}

QImage renderNumber(qint64 value, const GlyphSpec& spec) {
    const TextBox text(QString::number(value), numberStyle(spec.numberSize, spec.scale), 0, 1);
    return shadowedText(text, Theme::withOpacity(Theme::ink, 0.35), kNumberShadowRadius * spec.scale,
                        kNumberShadowOffset * spec.scale, spec.ratio);
}

// A heading's picture and the baseline of its last line, which stands on the caption's.
std::pair<QImage, double> renderHeading(const std::pair<QString, QString>& words, const GlyphSpec& spec) {
    const TextBox text(Theme::emphasised(words.first, words.second, spec.accent), heroStyle(spec.headingSize),
                       spec.headingWidth, 2, 0.6);
    return {shadowedText(text, Theme::withOpacity(Theme::ink, 0.4), kHeadingShadowRadius * spec.scale, 0,
                         spec.ratio),
            text.lastBaseline()};
}

// Has to hold each pair that heading() can return, letter for letter. headingImage looks pictures
// up by these words, and a heading that is missing here would not be drawn at all.
const QList<std::pair<QString, QString>>& allHeadings() {
    static const QList<std::pair<QString, QString>> headings{
        {QStringLiteral("Keep"), QStringLiteral("moving.")},
        {QStringLiteral("Boomerang"), QStringLiteral("in…")},
        {QStringLiteral("Get"), QStringLiteral("ready.")},
        {QString(), QStringLiteral("Smile!")},
    };
    return headings;
}

const QString kVeilKey = QStringLiteral("veil");

// The darkening behind the number.
QImage renderVeil(double radius, double ratio) {
    // The side is in device pixels, rounded up: a radius of 340 at a ratio of 2 gives 1360.
    const int side = static_cast<int>(std::ceil(2 * radius * ratio));
    QImage veil(side, side, QImage::Format_ARGB32_Premultiplied);
    veil.setDevicePixelRatio(ratio);
    veil.fill(Qt::transparent);
    QPainter p(&veil);
    QRadialGradient gradient(QPointF(radius, radius), radius);
    gradient.setColorAt(0, Theme::withOpacity(Theme::ink, 0.42));
    gradient.setColorAt(1, Qt::transparent);
    p.fillRect(QRectF(0, 0, 2 * radius, 2 * radius), gradient);
    return veil;
}

// Draws nothing for a picture that is not made yet or one that is practically invisible.
void drawCentred(QPainter& painter, const QImage& image, QPointF center, double scale, double opacity) {
    if (image.isNull() || opacity <= 0.001) {
        return;
    }
    painter.save();
    painter.setOpacity(painter.opacity() * std::min(opacity, 1.0));
    // Moving to the centre before scaling makes the picture grow around its own middle instead of
    // its corner.
    painter.translate(center);
    painter.scale(scale, scale);
    const QSizeF size = image.deviceIndependentSize();
    painter.drawImage(QPointF(-size.width() / 2, -size.height() / 2), image);
    painter.restore();
}

} // namespace

// The number and heading pictures of the current size; made on a worker, used by the paint.
struct CountdownView::Glyphs {
    GlyphSpec spec;
    QHash<QString, QImage> images;
    QHash<QString, double> baselines; // of the headings
    // Numbers that numberImage has started beyond those made ahead, so each gets one job although
    // the paint asks again on each frame.
    std::set<QString> requested;
    bool made = false;
    // Counts only the jobs that `of` starts; a number added later by numberImage does not affect
    // it or `made`.
    qsizetype outstanding = 0;
    // Guarded pointers, because a view may be deleted while jobs are still running.
    QList<QPointer<QWidget>> waiting; // to repaint once the worker is done

    // The set of this spec: the one kept from the last countdown, or a new one the worker starts on.
    // GUI thread only.
    static std::shared_ptr<Glyphs>& kept() {
        // One set for the whole process. A new spec replaces it here, while the old set lives on
        // for as long as a view or a running job still holds it.
        static std::shared_ptr<Glyphs> glyphs;
        return glyphs;
    }

    // An equal spec returns the kept set even while its jobs are running, and `highest` and
    // `first` are then ignored. A longer countdown gets its extra numbers from numberImage.
    static std::shared_ptr<Glyphs> of(const GlyphSpec& spec, qint64 highest, qint64 first) {
        std::shared_ptr<Glyphs>& kept = Glyphs::kept();
        if (kept && kept->spec == spec) {
            return kept;
        }
        auto glyphs = std::make_shared<Glyphs>();
        glyphs->spec = spec;
        kept = glyphs;
        // One job a picture, in the order a countdown shows them, each used as soon as it is made: the
        // first number does not wait for the last heading, and the workers share the set.
        using Made = std::pair<QImage, double>;
        QList<std::pair<QString, std::function<Made()>>> jobs;
        // The countdown's own numbers come first. With `first` 3 and `highest` 10 the order is the
        // veil, 3, 2, 1, the four headings, then 4 to 10, which makes 15 jobs. A total of 0 starts
        // at 1. `highest` must be at least 1 for the clamp to be valid.
        const qint64 start = std::clamp<qint64>(first, 1, highest);
        // Each job captures a copy of the spec and returns its picture, so no worker reads or
        // writes the shared set.
        jobs.append({kVeilKey, [spec] {
                         return Made{renderVeil(spec.veilRadius, spec.ratio), 0};
                     }});
        for (qint64 n = start; n >= 1; --n) {
            jobs.append({numberKey(n), [n, spec] {
                             return Made{renderNumber(n, spec), 0};
                         }});
        }
        for (const auto& words : allHeadings()) {
            jobs.append({headingKey(words), [words, spec] {
                             return renderHeading(words, spec);
                         }});
        }
        for (qint64 n = start + 1; n <= highest; ++n) {
            jobs.append({numberKey(n), [n, spec] {
                             return Made{renderNumber(n, spec), 0};
                         }});
        }
        // Has to be set before the first job starts, since each answer takes one off and the one
        // that reaches zero marks the set as complete.
        glyphs->outstanding = jobs.size();
        for (auto& job : jobs) {
            // Named, not a structured binding: older compilers cannot capture those.
            const auto glyph = job.first;
            const QFuture<Made> making = QtConcurrent::run(&guestWorkers(), std::move(job.second));
            // Shared by every view: the application, not one view, hears the answer.
            Platform::whenFinished(making, qApp, [glyphs, glyph](Made made) {
                // numberImage may have delivered the same number in the meantime; the picture that
                // came first stays.
                if (!glyphs->images.contains(glyph)) {
                    glyphs->images.insert(glyph, made.first);
                    glyphs->baselines.insert(glyph, made.second);
                }
                glyphs->made = --glyphs->outstanding == 0;
                // Views repaint after each picture and not only after the last, so a number
                // appears as soon as it exists. The list is dropped once nothing more can arrive.
                for (const QPointer<QWidget>& view : std::as_const(glyphs->waiting)) {
                    if (view) {
                        view->update();
                    }
                }
                if (glyphs->made) {
                    glyphs->waiting.clear();
                }
            });
        }
        return glyphs;
    }
};

namespace {

// prepareAhead and prepareGlyphs both build their spec here, so the same environment, width and
// pixel ratio lead to the same set. The screen's height plays no part.
GlyphSpec glyphSpec(const GuestEnvironment& env, double screenWidth, double devicePixelRatio) {
    GlyphSpec spec;
    spec.numberSize = env.pick(300, 380);
    spec.veilRadius = env.pick(260, 340);
    spec.headingSize = env.pick(60, 76);
    const double width = std::max(1.0, screenWidth - 2 * env.pick(48, 72));
    // The wider of the two captions counts, whichever is showing. The heading's room then stays
    // the same when recording starts, and one set serves both.
    const double captionWidth =
        std::max(labelText(env, QStringLiteral("Look at the camera"), 0.8).size().width(),
                 labelText(env, QStringLiteral("Plays back and forth"), 0.8).size().width());
    // The heading gets what the caption and the gap leave over: a screen of 1200 with margins of
    // 72, a gap of 32 and a caption 200 wide gives 824.
    spec.headingWidth = std::max(1.0, width - env.px(kCaptionGap) - captionWidth);
    spec.accent = env.accent;
    spec.ratio = devicePixelRatio;
    spec.scale = env.scale;
    return spec;
}

} // namespace

// Still false while even one picture of a matching set is outstanding.
bool CountdownView::isPreparedAhead(const GuestEnvironment& environment, const QSizeF& size,
                                    double devicePixelRatio) {
    const std::shared_ptr<Glyphs>& kept = Glyphs::kept();
    return kept && kept->made && kept->spec == glyphSpec(environment, size.width(), devicePixelRatio);
}

bool CountdownView::glyphsReady() const {
    return m_glyphs && m_glyphs->made;
}

void CountdownView::prepareAhead(const GuestEnvironment& environment, const QSizeF& size,
                                 double devicePixelRatio, const Omberly::BoothState& state,
                                 const QSizeF& previewFrame) {
    // The returned set is not needed here: `of` keeps it for the view that comes later. The
    // countdown's total is also the first number shown, so its picture is made early.
    Glyphs::of(glyphSpec(environment, size.width(), devicePixelRatio),
               std::max(kPreparedNumbers, state.countdownTotal), state.countdownTotal);
    // The table under a camera picture that has not come yet, either way round.
    for (const bool mirrored : {false, true}) {
        prepareTableBackground(size, devicePixelRatio, livePreviewGlowCenter(mirrored));
    }
    // And the scrim with what each choice's shot keeps.
    for (qsizetype index = 0; index < state.layouts.size(); ++index) {
        // shotAspect reads the selected layout and the capture mode, so each choice is tried on a
        // copy of the state with both set as if the guest had picked it.
        Omberly::BoothState chosen = state;
        chosen.selectedLayout = index;
        chosen.captureMode = state.layouts[index].kind;
        const QRectF area(QPointF(0, 0), size);
        // Without a camera frame the screen's size stands in, just as previewFrameSize does for
        // the paint, so both arrive at the same kept area.
        const QRectF kept = keptArea(size, previewFrame.isEmpty() ? size : previewFrame, shotAspect(chosen));
        prepareCameraScrim(size, devicePixelRatio, kCountdownScrimBottom, kCountdownScrimTop, 0,
                           isCut(area, kept) ? std::optional(kept) : std::nullopt);
    }
}

// The ticker's condition keeps it running while a change is under way or the recording dot pulses,
// and lets it rest otherwise.
CountdownView::CountdownView(GuestModel& model, QWidget* parent)
    : GuestScreen(model, parent), m_preview(new PreparedImage(this)),
      m_ticker(this, [this] { return !m_change.finished(Motion::now()) || m_badgeStart.has_value(); }) {
    connect(m_preview, &PreparedImage::ready, this, qOverload<>(&QWidget::update));
    connect(&model, &GuestModel::previewChanged, this, &CountdownView::requestPreview);
    connect(&model, &GuestModel::stateChanged, this, &CountdownView::stateChanged);
    // Number and heading are taken over before stateChanged runs, so its comparison finds no
    // difference and the screen opens without a fade from nothing.
    m_number = number(model.state());
    m_heading = heading(model.state());
    stateChanged();
}

CountdownView::~CountdownView() = default;

// The order decides: recording comes before any countdown value, and zero says "Smile!" even for a
// boomerang.
std::pair<QString, QString> CountdownView::heading(const Omberly::BoothState& state) {
    if (state.recording) {
        return {QStringLiteral("Keep"), QStringLiteral("moving.")};
    }
    if (state.countdown && *state.countdown == 0) {
        return {QString(), QStringLiteral("Smile!")};
    }
    if (state.captureMode == CaptureMode::boomerang) {
        return {QStringLiteral("Boomerang"), QStringLiteral("in…")};
    }
    return {QStringLiteral("Get"), QStringLiteral("ready.")};
}

QString CountdownView::caption(const Omberly::BoothState& state) {
    return state.recording ? QStringLiteral("Plays back and forth") : QStringLiteral("Look at the camera");
}

// The index counts from zero and the result stays within the total: index 3 of 3 still reads
// "Photo 3 of 3", and a total of 0 reads "Photo 1 of 1".
QString CountdownView::shotText(qint64 index, qint64 total) {
    const qint64 n = std::max<qint64>(total, 1);
    const qint64 k = std::min(n, index + 1);
    return QStringLiteral("Photo %1 of %2").arg(k).arg(n);
}

// Shots taken are fairly bright, the current one is long and full, those to come are faint. Index
// 1 of 3 gives widths 14, 28, 14 with opacities 0.7, 1 and 0.25. A single shot gets no dashes.
QList<CountdownView::Dash> CountdownView::dashes(qint64 index, qint64 total) {
    QList<Dash> out;
    if (total < 2) {
        return out;
    }
    for (qint64 i = 0; i < total; ++i) {
        out.append({i == index ? kCurrentDash : kDash, i < index ? 0.7 : (i == index ? 1.0 : 0.25)});
    }
    return out;
}

// Zero counts as no number, just like an absent countdown; heading() deals with zero itself.
std::optional<qint64> CountdownView::number(const Omberly::BoothState& state) {
    if (state.countdown && *state.countdown >= 1) {
        return state.countdown;
    }
    return std::nullopt;
}

// Width over height of the layout's first area, so 600 by 400 gives 1.5. A capture other than a
// photo, a selection out of range, or an area without a size counts as square.
double CountdownView::shotAspect(const Omberly::BoothState& state) {
    if (state.captureMode != CaptureMode::photo || state.selectedLayout < 0 ||
        state.selectedLayout >= state.layouts.size()) {
        return 1.0;
    }
    const auto& areas = state.layouts[state.selectedLayout].slotRects;
    if (areas.isEmpty() || areas.first().height <= 0 || areas.first().width <= 0) {
        return 1.0;
    }
    return double(areas.first().width) / double(areas.first().height);
}

// Finds the part of the screen that a centred crop to `aspect` keeps. A 1200 by 900 frame on a
// 1600 by 900 screen is shown at 1600 by 1200; a square crop keeps 1200 by 1200 of that, and
// within the screen this is x from 200 to 1400 over the full height.
QRectF CountdownView::keptArea(const QSizeF& screen, const QSizeF& frame, double aspect) {
    const QRectF whole(QPointF(0, 0), screen);
    // Written as a negated comparison so that an aspect that is not a number is caught too. The
    // whole screen then counts as kept.
    if (frame.isEmpty() || screen.isEmpty() || !(aspect > 0)) {
        return whole;
    }
    // The frame as shown: scaled to cover the screen, centred.
    const double scale = std::max(screen.width() / frame.width(), screen.height() / frame.height());
    const QSizeF shown = frame * scale;
    const double frameAspect = frame.width() / frame.height();
    // A crop narrower than the frame loses the sides, a wider one loses top and bottom.
    const QSizeF kept = aspect < frameAspect ? QSizeF(shown.height() * aspect, shown.height())
                                             : QSizeF(shown.width(), shown.width() / aspect);
    const QRectF centred(whole.center().x() - kept.width() / 2, whole.center().y() - kept.height() / 2,
                         kept.width(), kept.height());
    // The covering frame can reach past the screen, so the crop is cut back to what is visible.
    return centred.intersected(whole);
}

// Asks for the full glyph set, so it stays false while pictures this countdown may not even need
// are being made.
bool CountdownView::picturesReady() const {
    return m_preview->isStreamReady() && m_change.finished(Motion::now()) && glyphsReady();
}

double CountdownView::recordingDot() const {
    if (!m_badgeStart || environment().reduceMotion) {
        return 1.0;
    }
    // A pulse value of 0 gives 0.35 and a value of 1 gives full opacity, so the dot dims without
    // vanishing.
    return 0.35 + 0.65 * Motion::pingPong(*m_badgeStart, kPulse, Motion::Curve::easeInOut, Motion::now());
}

// Compares the number and heading derived from the state, not the state itself, so another change
// in it does not restart a fade under way.
void CountdownView::stateChanged() {
    const auto& state = model().state();
    const auto now = number(state);
    const auto words = heading(state);
    if (now != m_number || words != m_heading) {
        // The old number and heading leave as the new ones come, together.
        m_leaving = m_number != now ? m_number : std::nullopt;
        m_previousHeading = words != m_heading ? std::optional(m_heading) : std::nullopt;
        m_number = now;
        m_heading = words;
        // With reduced motion the tween starts at its end, so the new number and heading show at
        // once.
        m_change = environment().reduceMotion
                       ? Motion::Tween::at(1)
                       : Motion::Tween{0, 1, Motion::now(), kChange, Motion::Curve::easeInOut};
    }
    // Set only when there is no start time yet, so further state changes during a recording do not
    // restart the pulse.
    if (state.recording && !m_badgeStart && !environment().reduceMotion) {
        m_badgeStart = Motion::now();
    } else if (!state.recording) {
        m_badgeStart.reset();
    }
    requestPreview();
    // Comes after the tween and the badge are set, because the ticker's condition reads both.
    m_ticker.wake();
}

// Called for a new camera frame, a state change and a resize, since the prepared picture depends
// on the frame, the mirroring and the widget's size.
void CountdownView::requestPreview() {
    PrepSpec spec;
    spec.size = size();
    spec.devicePixelRatio = devicePixelRatioF();
    spec.mode = PrepSpec::Mode::fill;
    spec.mirrored = model().state().previewMirrored;
    m_preview->request(model().preview(), spec);
}

QSizeF CountdownView::previewFrameSize() const {
    const QImage& frame = model().preview();
    return frame.isNull() ? QSizeF(size()) : QSizeF(frame.size());
}

// Cheap to repeat: an unchanged spec returns at once. Otherwise the view moves to the set for the
// new spec and, if that is unfinished, signs up to be repainted.
void CountdownView::prepareGlyphs() {
    const GlyphSpec spec = glyphSpec(environment(), width(), devicePixelRatioF());
    if (m_glyphs && m_glyphs->spec == spec) {
        return;
    }
    const qint64 total = model().state().countdownTotal;
    m_glyphs = Glyphs::of(spec, std::max(kPreparedNumbers, total), total);
    if (!m_glyphs->made) {
        m_glyphs->waiting.append(this);
    }
}

// Does not wait: a picture still being made comes back as a null image, and the paint leaves the
// number out of that frame.
QImage CountdownView::numberImage(qint64 value) {
    const QString key = numberKey(value);
    if (const auto found = m_glyphs->images.constFind(key); found != m_glyphs->images.constEnd()) {
        return *found;
    }
    // Not made yet: the worker is still at it, or the countdown is longer than what was made ahead.
    if (value > kPreparedNumbers && m_glyphs->requested.insert(key).second) {
        const GlyphSpec spec = m_glyphs->spec;
        // The job's answer holds this set itself, so the picture goes into the set it was rendered
        // for even if the view has moved to another size by then.
        const std::shared_ptr<Glyphs> glyphs = m_glyphs;
        Platform::whenFinished(
            QtConcurrent::run(&guestWorkers(), [value, spec] { return renderNumber(value, spec); }), this,
            [this, glyphs, key](QImage image) {
                glyphs->images.insert(key, image);
                update();
            });
    }
    return QImage();
}

QImage CountdownView::headingImage(const std::pair<QString, QString>& words) {
    return m_glyphs->images.value(headingKey(words));
}

void CountdownView::resizeEvent(QResizeEvent* event) {
    GuestScreen::resizeEvent(event);
    // The width decides how much room a heading has, so a resize may need a different set.
    prepareGlyphs();
    requestPreview();
}

// Reduced motion can be switched during a recording: turning it on stops the pulse and ends a
// running change, turning it off starts the pulse again.
void CountdownView::environmentChanged() {
    if (environment().reduceMotion) {
        // A steady dot, and no number on its way in.
        m_badgeStart.reset();
        m_change = Motion::Tween::at(1);
    } else if (model().state().recording && !m_badgeStart) {
        m_badgeStart = Motion::now();
        m_ticker.wake();
    }
    prepareGlyphs();
}

void CountdownView::paintEvent(QPaintEvent*) {
    // Everything below uses m_glyphs without testing it, so a paint that comes before any resize
    // or environment change has to fetch the set first.
    if (!m_glyphs) {
        prepareGlyphs();
    }
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    const QRectF area(rect());
    const GuestEnvironment& env = environment();
    const auto& state = model().state();
    // Read once a frame, so the veil, both numbers and both headings are at the same point of the
    // change.
    const double t = m_change.value(Motion::now());
    paintLivePreview(painter, area, m_preview->image(), state.previewMirrored);
    // What the shot keeps of the frame: the rest is dimmed, so nobody stands where the print cuts. It is
    // part of the scrim's prepared layer: a frame blends one picture over the camera's, not five.
    const QRectF kept = keptArea(area.size(), previewFrameSize(), shotAspect(state));
    paintCameraScrim(painter, area, kCountdownScrimBottom, kCountdownScrimTop, 0,
                     isCut(area, kept) ? std::optional(kept) : std::nullopt);

    // The number: the new one grows in from 108 % as the old one fades out growing.
    const double veilOpacity = (m_number ? t : 0.0) + (m_leaving ? 1 - t : 0.0);
    if (const QImage veil = m_glyphs->images.value(kVeilKey); veilOpacity > 0.001 && !veil.isNull()) {
        const double radius = m_glyphs->spec.veilRadius;
        painter.save();
        painter.setOpacity(std::min(1.0, veilOpacity));
        painter.drawImage(QPointF(area.center().x() - radius, area.center().y() - radius), veil);
        painter.restore();
    }
    const auto drawNumber = [&](qint64 value, double scale, double opacity) {
        // A number comes as its picture is made, a moment at most: drawn as text at this size it would
        // be filled as a path, many times the cost of a frame.
        if (const QImage image = numberImage(value); !image.isNull()) {
            drawCentred(painter, image, area.center(), scale, opacity);
        }
    };
    // Halfway through, at t = 0.5, both numbers are at 104 % and half opacity: the old one is
    // growing from 100 % towards 108 %, the new one shrinking from 108 % to 100 %.
    if (m_leaving && t < 1) {
        drawNumber(*m_leaving, 1 + (kNumberEntryScale - 1) * t, 1 - t);
    }
    if (m_number) {
        drawNumber(*m_number, kNumberEntryScale + (1 - kNumberEntryScale) * t, t);
    }

    // Top bar: which shot (or the recording badge), and the step.
    const double margin = env.pick(48, 72);
    const double width = area.width() - 2 * margin;
    const double barCenter = env.pick(24, 40) + env.px(kTopBarHeight) / 2;
    if (state.recording) {
        const double dot = env.px(kDotSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withOpacity(kRecordingRed, recordingDot()));
        painter.drawEllipse(QRectF(margin, barCenter - dot / 2, dot, dot));
        const TextBox label = labelText(env, QStringLiteral("Recording"));
        label.paint(painter, QPointF(margin + dot + env.px(12), barCenter - label.size().height() / 2));
    } else {
        const TextBox label = labelText(env, shotText(state.shotIndex, state.shotsRequired), 0.9);
        label.paint(painter, QPointF(margin, barCenter - label.size().height() / 2));
        double x = margin + label.size().width() + env.px(16);
        const double dashHeight = env.px(kDashHeight);
        for (const Dash& dash : dashes(state.shotIndex, state.shotsRequired)) {
            painter.fillRect(QRectF(x, barCenter - dashHeight / 2, env.px(dash.width), dashHeight),
                             Theme::withOpacity(Theme::paper, dash.opacity));
            // Each step takes the width of the dash just drawn, because the current one is twice
            // as long as the others.
            x += env.px(dash.width + kDashGap);
        }
    }
    paintStepLabel(painter, env, margin + width, barCenter, 2, 3);

    // Bottom row: the heading and the caption on one baseline.
    const TextBox captionText = labelText(env, caption(state), 0.8);
    const double baseline = area.height() - env.pick(48, 64);
    captionText.paint(
        painter, QPointF(margin + width - captionText.size().width(), baseline - captionText.lastBaseline()));
    // Has to equal the margin that shadowedText puts around a heading, 16 * 1.5 = 24 points as
    // headings have no shadow offset. Drawing the picture that much further left and up puts the
    // text itself at the screen's margin.
    const double shadowMargin = env.px(kHeadingShadowRadius) * 1.5;
    const auto drawHeading = [&](const std::pair<QString, QString>& words, double opacity) {
        if (opacity <= 0.001) {
            return;
        }
        const QImage image = headingImage(words);
        if (image.isNull()) {
            return;
        }
        // The baseline of the last line, so a heading that runs to two lines grows upwards and its
        // final line stays level with the caption.
        const double last = m_glyphs->baselines.value(headingKey(words));
        painter.save();
        painter.setOpacity(opacity);
        painter.drawImage(QPointF(margin - shadowMargin, baseline - last - shadowMargin), image);
        painter.restore();
    };
    // The two headings cross over only when the words changed; if just the number did, the heading
    // is drawn at full opacity.
    if (m_previousHeading && t < 1) {
        drawHeading(*m_previousHeading, 1 - t);
        drawHeading(m_heading, t);
    } else {
        drawHeading(m_heading, 1);
    }

    // Comes last, so the white covers everything painted before it.
    if (state.flash) {
        painter.fillRect(area, Qt::white);
    }
}

} // namespace Snapwell
