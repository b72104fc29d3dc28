#include "guest/AttractView.h"

#include "Omberly/Event.h"
#include "Platform/GuiThreadHop.h"
#include "guest/GuestModel.h"
#include "guest/GuestText.h"
#include "uikit/Components.h"
#include "uikit/PreparedImage.h"
#include "uikit/PrintVisuals.h"
#include "uikit/Symbols.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QtConcurrent>

#include <array>
#include <cmath>

namespace Snapwell {

using Omberly::BoothIntent;

namespace {

constexpr int kStartTextLimit = 28;
constexpr double kTitleShare = 0.108;
constexpr double kTitleHeightShare = 0.15;
constexpr double kTitleCap = 148;
constexpr double kTitleMinScale = 0.5;
constexpr QSize kLogoBox(200, 56);
// The start button: its halo this far outside its face, its text and arrow this far inside.
constexpr double kHaloGap = 12;
constexpr double kFacePadding = 36;
constexpr double kArrowSize = 22;
constexpr double kHaloGrowth = 1.035;
constexpr double kHaloRest = 0.30;
constexpr double kHaloBreath = 0.14;
// The halo's outline is drawn once for each of this many steps of its growth, a fraction of a pixel
// apart: outlining it anew on every display frame would hand each one to Qt's worker pool.
constexpr int kRingSteps = 12;
// How strongly the camera's picture is darkened at its bottom, top and leading edges.
constexpr double kScrimBottom = 0.88;
constexpr double kScrimTop = 0.55;
constexpr double kScrimLeading = 0.62;
// Camera frames this close together repaint the halo as they come (a 15 frames a second camera's are
// 67 ms apart).
constexpr std::chrono::milliseconds kFrameGap{100};

// Spaces and tabs only: a line break inside a text stays.
QString trimmedBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) {
        return c == u' ' || c == u'\t';
    };
    while (start < end && blank(text[start])) {
        ++start;
    }
    while (end > start && blank(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

std::optional<QString> nonEmpty(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    QString trimmed = trimmedBlanks(*text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// Trimmed, and cut to what its place can show.
std::optional<QString> shownText(const std::optional<QString>& text, qsizetype limit) {
    std::optional<QString> trimmed = nonEmpty(text);
    if (trimmed) {
        *trimmed = cutText(*trimmed, limit);
    }
    return trimmed;
}

// While the camera is not running the start button fades to this and the note stands above it.
constexpr double kNotReadyOpacity = 0.35;
constexpr double kNoteGap = 18;
constexpr double kNoteSymbol = 17;

QString defaultSubtitle() {
    return QStringLiteral("Step in, strike a pose.");
}

} // namespace

struct AttractView::Overlay {
    OverlayKey key;
    QImage picture;
    QRectF halo;
    std::optional<QRectF> logo; // where the event's logo is drawn
    std::array<QImage, kRingSteps> rings;
    std::array<QPoint, kRingSteps> ringsAt;
};

AttractView::Texts AttractView::texts(const Omberly::Event& event) {
    Texts out;
    if (const auto title = shownText(event.branding.title, GuestText::title)) {
        out.title = *title;
    } else if (const auto name = shownText(event.name, GuestText::title);
               name && *name != QLatin1String("Default event") && *name != QLatin1String("My Event")) {
        out.title = *name;
    } else {
        out.title = QStringLiteral("Welcome");
    }
    out.subtitle = shownText(event.branding.subtitle, GuestText::subtitle);
    if (const auto start = nonEmpty(event.branding.startButtonText)) {
        out.startText = start->left(kStartTextLimit);
    } else {
        out.startText = QStringLiteral("Tap to start");
    }
    return out;
}

QString AttractView::cameraNote() {
    return QStringLiteral("The camera isn't connected yet.");
}

double AttractView::titleSize(const QSizeF& screen) {
    return std::min({kTitleShare * screen.width(), kTitleHeightShare * screen.height(), kTitleCap});
}

Theme::StyledText AttractView::titleRuns(const QString& title, const QColor& accent) {
    const qsizetype amp = title.indexOf(u'&');
    if (amp < 0) {
        return {{title, false, std::nullopt}};
    }
    Theme::StyledText runs;
    if (amp > 0) {
        runs.append({title.left(amp), false, std::nullopt});
    }
    runs.append({QStringLiteral("&"), true, accent});
    if (amp + 1 < title.size()) {
        runs.append({title.mid(amp + 1), false, std::nullopt});
    }
    return runs;
}

AttractView::Layout AttractView::layout(const QSizeF& size, const GuestEnvironment& env,
                                        const Omberly::Event& event, const QSize& logoSize) {
    Layout l;
    const double w = size.width();
    const double h = size.height();
    const Texts t = texts(event);
    l.margin = env.pick(48, 72);
    const double contentWidth = std::max(1.0, w - 2 * l.margin);

    // Top bar: the logo fitted into 200 × 56, or the label.
    if (logoSize.isValid() && !logoSize.isEmpty()) {
        const QSizeF logo =
            fittedSize(env.px(QSizeF(kLogoBox)), double(logoSize.width()) / logoSize.height());
        const TopBarLayout bar = topBarLayout(env, l.margin, env.pick(24, 40), contentWidth, logo, QSizeF());
        l.topBar = bar.row;
        l.leading = bar.leading;
    } else {
        TextBox label = labelText(env, QStringLiteral("Welcome"), 0.9);
        const TopBarLayout bar =
            topBarLayout(env, l.margin, env.pick(24, 40), contentWidth, label.size(), QSizeF());
        l.topBar = bar.row;
        l.leading = bar.leading;
        l.leadingLabel = std::move(label);
    }

    // The start button: its face lines up with the content margins, its halo overhangs them.
    const double bw = env.pick(280, 320);
    const double bh = env.pick(64, 72);
    const double bottom = h - env.pick(64, 92);
    l.face = QRectF(w - l.margin - bw, bottom - bh, bw, bh);
    const double haloGap = env.px(kHaloGap);
    l.halo = l.face.adjusted(-haloGap, -haloGap, haloGap, haloGap);
    {
        TextStyle style;
        style.font = Theme::serifFont(env.pick(24, 26), QFont::Medium);
        style.color = Theme::ink;
        const double room = bw - env.px(2 * kFacePadding + 8) - Symbols::side(env.px(kArrowSize));
        l.startText.emplace(t.startText, style, room, 1, 0.6);
    }

    // Bottom row: the rule and subtitle beside the button, bottoms aligned.
    const double rowGap = env.px(32);
    const double columnWidth = std::max(1.0, contentWidth - (bw + haloGap) - 3 * rowGap);
    const bool ampersand = t.title.contains(u'&');
    {
        TextStyle style;
        style.font = Theme::serifFont(env.pick(22, 26));
        style.color = Theme::withOpacity(Theme::paper, 0.94);
        l.subtitleText.emplace(t.subtitle.value_or(defaultSubtitle()), style, columnWidth, 2);
    }
    const double ruleHeight = ampersand ? 1 : env.px(2);
    const double columnHeight = ruleHeight + env.px(18) + l.subtitleText->size().height();
    l.subtitle = QRectF(l.margin, bottom - l.subtitleText->size().height(), columnWidth,
                        l.subtitleText->size().height());
    l.rule = QRectF(l.margin, bottom - columnHeight, env.px(56), ruleHeight);
    const double rowTop = bottom - std::max(columnHeight, bh + haloGap);

    // The title sits on the bottom row; it shrinks (to half size) to fit two lines and the height
    // left under the top bar. Its size follows the screen's size in points.
    const double size0 = env.px(titleSize(size / env.scale));
    const double titleBottom = rowTop - env.pick(16, 20);
    const double roomAbove = titleBottom - (l.topBar.bottom() + env.px(32));
    double scale = 1.0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        const double s = size0 * scale;
        TextStyle style;
        style.font = Theme::serifFont(s, QFont::Light);
        style.color = Theme::paper;
        style.tracking = -0.03 * s;
        l.titleText.emplace(titleRuns(t.title, env.accent), style, contentWidth + 0.04 * s, 2,
                            kTitleMinScale / scale);
        if (l.titleText->size().height() <= roomAbove || scale <= kTitleMinScale + 1e-6) {
            break;
        }
        scale = std::max(kTitleMinScale, scale * roomAbove / l.titleText->size().height());
    }
    const double s = size0 * scale * l.titleText->scale();
    l.title = QRectF(l.margin - 0.04 * s, titleBottom - l.titleText->size().height(),
                     l.titleText->size().width(), l.titleText->size().height());
    return l;
}

AttractView::AttractView(GuestModel& model, QWidget* parent)
    : GuestScreen(model, parent), m_background(new PreparedImage(this)), m_logo(new PreparedImage(this)),
      m_logoMark(new AccessibleMark(QStringLiteral("Event logo"), AccessibleMark::Kind::picture, this)),
      m_ticker(
          this, [this] { return m_breatheStart.has_value(); },
          [this] {
              // A display frame that would paint the halo as it is shown already repaints nothing.
              if (m_haloShown && *m_haloShown == haloLook()) {
                  return QRect();
              }
              // Nor does one between two camera frames: the next frame repaints the whole screen with
              // the halo as it is by then, a step of the slow breath later at most, where a paint of
              // its own would cost a second paint and flush of the screen's contents.
              if (m_frameShownAt && Motion::now() - *m_frameShownAt < kFrameGap) {
                  return QRect();
              }
              const Overlay* overlay = shownOverlay();
              const double margin = environment().px(8);
              return overlay ? overlay->halo.adjusted(-margin, -margin, margin, margin).toAlignedRect()
                             : QRect();
          }) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Welcome"));
    // The picture fills the screen: what is behind it needs no painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(m_background, &PreparedImage::ready, this, [this] {
        if (this->model().startImage().isNull() && !m_background->image().isNull()) {
            m_frameShownAt = Motion::now();
        }
        update();
    });
    connect(m_logo, &PreparedImage::ready, this, &AttractView::requestOverlay);
    connect(&model, &GuestModel::previewChanged, this, &AttractView::requestPictures);
    connect(&model, &GuestModel::startImageChanged, this, &AttractView::requestPictures);
    connect(&model, &GuestModel::logoChanged, this, &AttractView::requestPictures);
    connect(&model, &GuestModel::cameraReadyChanged, this, [this] {
        requestOverlay();
        update();
    });
    connect(&model, &GuestModel::stateChanged, this, [this] {
        requestPictures();
        requestOverlay();
        update();
    });
}

AttractView::~AttractView() = default;

bool AttractView::picturesReady() const {
    const bool overlayReady = !m_wantedOverlay || m_wantedOverlay->size.isEmpty() ||
                              (m_overlay && m_overlay->key == *m_wantedOverlay);
    return m_background->isReady() && m_logo->isReady() && overlayReady;
}

std::pair<double, double> AttractView::halo() const {
    if (!m_breatheStart) {
        return {kHaloRest, 1.0};
    }
    const double p =
        Motion::pingPong(*m_breatheStart, Theme::Durations::breathe, Motion::Curve::easeInOut, Motion::now());
    return {kHaloRest + (kHaloBreath - kHaloRest) * p, 1.0 + (kHaloGrowth - 1.0) * p};
}

void AttractView::requestPictures() {
    PrepSpec spec;
    spec.size = size();
    spec.devicePixelRatio = devicePixelRatioF();
    spec.mode = PrepSpec::Mode::fill;
    // The welcome picture replaces the camera altogether.
    if (!model().startImage().isNull()) {
        if (isVisible()) {
            model().setPreviewSize(QSize());
        }
        m_background->request(model().startImage(), spec);
    } else {
        spec.mirrored = model().state().previewMirrored;
        // Asked only while shown, so the camera's other viewers get whole frames again after.
        if (isVisible()) {
            model().setPreviewSize((QSizeF(spec.size) * spec.devicePixelRatio).toSize());
        }
        m_background->request(model().preview(), spec);
    }
    PrepSpec logo;
    logo.size = environment().px(QSizeF(kLogoBox)).toSize();
    logo.devicePixelRatio = devicePixelRatioF();
    logo.mode = PrepSpec::Mode::fit;
    m_logo->request(model().logo(), logo);
}

std::shared_ptr<const AttractView::Overlay>& AttractView::lastOverlay() {
    // GUI thread only: set and read by the screens, never by the workers.
    static std::shared_ptr<const Overlay> last;
    return last;
}

std::shared_ptr<const AttractView::Overlay> AttractView::drawOverlay(const OverlayKey& key,
                                                                     const Omberly::Event& event,
                                                                     const QImage& logo, const QImage& arrow,
                                                                     const QImage& warning) {
    auto made = std::make_shared<Overlay>();
    made->key = key;
    GuestEnvironment env;
    env.accent = key.accent;
    env.compact = key.compact;
    env.scale = key.scale;
    const Layout l = layout(key.size, env, event, logo.isNull() ? QSize() : logo.size());
    made->halo = l.halo;
    if (!l.leadingLabel) {
        made->logo = l.leading;
    }

    QImage& overlay = made->picture;
    overlay = QImage((QSizeF(key.size) * key.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    overlay.setDevicePixelRatio(key.ratio);
    overlay.fill(Qt::transparent);
    const QRectF area(QPointF(0, 0), QSizeF(key.size));
    QPainter painter(&overlay);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    // The scrim is kept in the overlay too: one picture to blend over each camera frame, not two.
    drawCameraScrim(painter, area, kScrimBottom, kScrimTop, kScrimLeading);
    paintCropMarks(painter, area, env.pick(24, 36), env.px(26), env.scale);
    if (l.leadingLabel) {
        l.leadingLabel->paint(painter, l.leading.topLeft());
    } else {
        painter.drawImage(QRectF(l.leading.topLeft(), logo.deviceIndependentSize()), logo);
    }
    l.titleText->paint(painter, l.title.topLeft());
    const bool ampersand = key.texts.title.contains(u'&');
    painter.fillRect(l.rule, ampersand ? Theme::withOpacity(Theme::paper, 0.5) : env.accent);
    l.subtitleText->paint(painter, l.subtitle.topLeft());

    // The start button: a paper capsule (its halo is drawn apart, as it breathes). Without a running
    // camera it fades, and a note above it says why nothing starts.
    if (!key.cameraReady) {
        TextStyle style;
        style.font = Theme::serifFont(env.pick(18, 20));
        style.color = Theme::warning;
        const TextBox note(cameraNote(), style, 0, 1);
        const double symbol = Symbols::side(env.px(kNoteSymbol));
        const double width = symbol + env.px(12) + note.size().width();
        const double top = l.halo.top() - env.px(kNoteGap) - note.size().height();
        const double left = l.face.right() - width;
        const double capHeight = QFontMetricsF(note.font()).capHeight();
        painter.drawImage(
            QRectF(left, top + note.firstBaseline() - capHeight / 2 - symbol / 2, symbol, symbol), warning);
        note.paint(painter, QPointF(left + symbol + env.px(12), top));
        painter.setOpacity(kNotReadyOpacity);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::paper);
    painter.drawRoundedRect(l.face, l.face.height() / 2, l.face.height() / 2);
    const TextBox& start = *l.startText;
    const double facePadding = env.px(kFacePadding);
    start.paint(painter,
                QPointF(l.face.left() + facePadding, l.face.center().y() - start.size().height() / 2));
    const double side = Symbols::side(env.px(kArrowSize));
    painter.drawImage(QRectF(l.face.right() - facePadding - side, l.face.center().y() - side / 2, side, side),
                      arrow);
    painter.end();

    for (int step = 0; step < kRingSteps; ++step) {
        const double grown = 1.0 + (kHaloGrowth - 1.0) * step / (kRingSteps - 1);
        // Whole pixels around the grown outline; its centre keeps its place to the fraction of a pixel.
        const QSizeF extent = l.halo.size() * grown + QSizeF(2, 2);
        const QPointF corner = l.halo.center() - QPointF(extent.width() / 2, extent.height() / 2);
        const QPoint at(static_cast<int>(std::floor(corner.x())), static_cast<int>(std::floor(corner.y())));
        QImage& ring = made->rings[static_cast<size_t>(step)];
        ring = QImage((QSizeF(extent.width() + 1, extent.height() + 1) * key.ratio).toSize(),
                      QImage::Format_ARGB32_Premultiplied);
        ring.setDevicePixelRatio(key.ratio);
        ring.fill(Qt::transparent);
        QPainter outlining(&ring);
        outlining.setRenderHint(QPainter::Antialiasing);
        outlining.translate(l.halo.center() - QPointF(at));
        outlining.scale(grown, grown);
        const QRectF outline(-l.halo.width() / 2 + 0.5, -l.halo.height() / 2 + 0.5, l.halo.width() - 1,
                             l.halo.height() - 1);
        outlining.setPen(QPen(Theme::paper, 1));
        outlining.setBrush(Qt::NoBrush);
        outlining.drawRoundedRect(outline, outline.height() / 2, outline.height() / 2);
        made->ringsAt[static_cast<size_t>(step)] = at;
    }
    return made;
}

AttractView::OverlayKey AttractView::overlayKey() const {
    OverlayKey key;
    key.size = size();
    key.ratio = devicePixelRatioF();
    key.accent = environment().accent;
    key.compact = environment().compact;
    key.scale = environment().scale;
    key.texts = texts(model().state().event);
    key.logo = model().logo().isNull() ? 0 : model().logo().cacheKey();
    key.cameraReady = model().cameraReady();
    return key;
}

void AttractView::requestOverlay() {
    const OverlayKey key = overlayKey();
    m_wantedOverlay = key;
    if (key.size.isEmpty() || (m_overlay && m_overlay->key == key)) {
        return;
    }
    if (const std::shared_ptr<const Overlay>& last = lastOverlay(); last && last->key == key) {
        m_overlay = last;
        m_logoMark->place(m_overlay->logo);
        m_haloShown.reset();
        update();
        return;
    }
    // The logo is fitted first; its readiness asks again. One drawing at a time: its end asks again.
    if (!m_logo->isReady() || m_drawing) {
        return;
    }
    m_drawing = true;
    const QImage arrow = Symbols::pixmap(QStringLiteral("arrow.right"), kArrowSize * key.scale, QFont::Normal,
                                         Theme::ink, key.ratio)
                             .toImage();
    const QImage warning =
        key.cameraReady ? QImage()
                        : Symbols::pixmap(QStringLiteral("exclamationmark.triangle"), kNoteSymbol * key.scale,
                                          QFont::Normal, Theme::warning, key.ratio)
                              .toImage();
    QFuture<std::shared_ptr<const Overlay>> drawing = QtConcurrent::run(
        &guestWorkers(), [key, event = model().state().event, logo = m_logo->image(), arrow, warning] {
            return drawOverlay(key, event, logo, arrow, warning);
        });
    Platform::whenFinished(drawing, this, [this](std::shared_ptr<const Overlay> made) {
        m_drawing = false;
        lastOverlay() = std::move(made);
        requestOverlay();
    });
}

const AttractView::Overlay* AttractView::shownOverlay() const {
    if (!m_overlay || m_overlay->key.size != size() || m_overlay->key.ratio != devicePixelRatioF()) {
        return nullptr;
    }
    return m_overlay.get();
}

AttractView::HaloLook AttractView::haloLook() const {
    const auto [opacity, scale] = halo();
    const int step =
        std::clamp(static_cast<int>(std::lround((scale - 1.0) / (kHaloGrowth - 1.0) * (kRingSteps - 1))), 0,
                   kRingSteps - 1);
    // The raster engine draws at opacity in 256ths.
    return HaloLook{step, static_cast<int>(std::lround(opacity * 256))};
}

void AttractView::resizeEvent(QResizeEvent* event) {
    GuestScreen::resizeEvent(event);
    requestPictures();
    requestOverlay();
}

void AttractView::showEvent(QShowEvent* event) {
    GuestScreen::showEvent(event);
    requestPictures();
    if (!environment().reduceMotion && !m_breatheStart) {
        m_breatheStart = Motion::now();
        m_ticker.wake();
    }
}

void AttractView::hideEvent(QHideEvent* event) {
    GuestScreen::hideEvent(event);
    model().setPreviewSize(QSize());
}

void AttractView::environmentChanged() {
    if (environment().reduceMotion) {
        m_breatheStart.reset();
    }
    requestOverlay();
    update();
}

void AttractView::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
}

void AttractView::mouseReleaseEvent(QMouseEvent* event) {
    // Without a running camera a start would only count down over black: the note says so instead.
    if (m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        model().cameraReady()) {
        model().sendIntent(BoothIntent(BoothIntent::Start{}));
    }
    m_pressed = false;
}

void AttractView::paintEvent(QPaintEvent*) {
    // Each camera frame, and each step of the halo, costs copies of prepared pictures only.
    QPainter painter(this);
    const QRectF area(rect());
    const Overlay* overlay = shownOverlay();
    if (overlay == nullptr) {
        // Only while the first overlay for this size is made, a moment after the screen first shows: the
        // screen comes whole or not yet, never as a bare camera picture without its texts.
        painter.fillRect(area, environment().background);
        return;
    }
    if (!model().startImage().isNull()) {
        // A welcome picture may let the screen's background show through.
        painter.fillRect(area, environment().background);
        paintImageView(painter, area, m_background->image(), true);
    } else {
        paintLivePreview(painter, area, m_background->image(), model().state().previewMirrored);
    }
    painter.drawImage(QPointF(0, 0), overlay->picture);

    if (!overlay->key.cameraReady) {
        return;
    }
    const HaloLook look = haloLook();
    m_haloShown = look;
    const auto step = static_cast<size_t>(look.step);
    painter.setOpacity(look.alpha / 256.0);
    painter.drawImage(overlay->ringsAt[step], overlay->rings[step]);
}

} // namespace Snapwell
