/*
 * Shows the picture just taken as a tilted print beside the controls that keep it, retake it or
 * put one of six filters on it. State changes pass through `stateChanged()` and `rebuild()` to
 * `place()`, which computes the whole layout, moves the widgets and requests the plain print. When
 * that print is ready its photo is the source for a second, filtered print, so filtering always
 * runs after the plain one. Painting only picks between the two, by comparing the photo the
 * filtered print was made from with the photo now shown. The chosen filter stays local until
 * "Keep" sends its raw name to the booth.
 */
#include "guest/ReviewView.h"

#include "Omberly/BoothState.h"
#include "guest/GuestModel.h"
#include "guest/PreparedPrint.h"
#include "uikit/PreparedImage.h"
#include "uikit/PrintVisuals.h"

#include <QPaintEvent>
#include <QPainter>

namespace Snapwell {

using Omberly::BoothIntent;

namespace {

// These three go into the `PrintSpec` as they are; the environment's scale travels beside them in
// `spec.scale`.
constexpr double kReviewBorder = 0.045;
constexpr double kReviewTilt = -1.2;
constexpr double kReviewLift = 1.3;
// The thumbnail: paper border, ring and its reach, corner radii.
constexpr double kThumbTopPadding = 5;
constexpr double kThumbPaper = 3;
constexpr double kThumbCorner = 1.5;
// The ring's outer edge lies this far outside the paper. It equals the top padding, so the ring
// starts exactly at the cell's top edge, while at the sides it leaves the cell by 5 points and
// needs the widget's bleed.
constexpr double kRingReach = 5;
constexpr double kRingCorner = 4.5;
constexpr double kRingWidth = 2;
constexpr double kThumbLabelMinScale = 0.8;

// Used both to measure the heading in `layout()` and to draw it in `paintEvent()`, so the space
// and the text agree.
Theme::StyledText headingText(const Omberly::BoothState& state, const QColor& accent) {
    return ReviewView::reviewsAll(state)
               ? Theme::emphasised(QStringLiteral("Keep"), QStringLiteral("these?"), accent)
               : Theme::emphasised(QStringLiteral("Keep this"), QStringLiteral("one?"), accent);
}

// In points, like `thumbSpacing()`: callers pass the result through `env.px()`. `gridSpacing()`
// goes into the layout without that step.
double thumbPictureHeight(bool compact) {
    return compact ? 72 : 92;
}

double thumbSpacing(bool compact) {
    return compact ? 6 : 8;
}

double gridSpacing(const GuestEnvironment& env) {
    return env.pick(12, 16);
}

// The raw name is at once the thumb's visible label, part of its accessible name and the value
// sent with "Keep", so changing it changes all three.
QString rawName(FilterPreset preset) {
    return Omberly::toRaw(preset);
}

} // namespace

// ---- FilterThumb ----------------------------------------------------------------------------------

FilterThumb::FilterThumb(FilterPreset preset, QWidget* parent)
    : BoothButton(parent), m_preset(preset), m_picture(new PreparedImage(this)) {
    setText(rawName(preset));
    setAccessibleName(rawName(preset) + QStringLiteral(" filter"));
    setCheckable(true);
    connect(m_picture, &PreparedImage::ready, this, qOverload<>(&QWidget::update));
}

// The label is measured with one fixed word, so cells have the same height whatever their own
// label is. At scale 1 the regular cell is 5 + 92 + 6 + 8 = 111 plus the label's height, the
// compact one 5 + 72 + 6 + 6 = 89 plus the label's.
double FilterThumb::cellHeight(const GuestEnvironment& env) {
    const TextBox label = labelText(env, QStringLiteral("Sepia"));
    return env.px(kThumbTopPadding + thumbPictureHeight(env.compact) + 2 * kThumbPaper +
                  thumbSpacing(env.compact)) +
           label.size().height();
}

// Relative to the cell's top left corner. At scale 1 a regular cell 136 wide gives a picture at
// (3, 8), 130 wide and 92 high; a cell narrower than its two paper edges gives width 0, not a
// negative one.
QRectF FilterThumb::pictureArea(const QSizeF& cell, const GuestEnvironment& env) {
    const double paper = env.px(kThumbPaper);
    return QRectF(paper, env.px(kThumbTopPadding) + paper, std::max(0.0, cell.width() - 2 * paper),
                  env.px(thumbPictureHeight(env.compact)));
}

void FilterThumb::setSelected(bool selected) {
    // Set before the early return on purpose: a checkable button toggles itself when clicked, so a
    // click on the thumb already selected would otherwise leave it unchecked although `m_selected`
    // did not change.
    setChecked(selected);
    if (m_selected == selected) {
        return;
    }
    m_selected = selected;
    update();
}

// The source is kept because a new size or environment prepares it again. A null image is passed
// when the model has no preview for this preset.
void FilterThumb::setPreview(const QImage& preview) {
    m_source = preview;
    prepare();
}

bool FilterThumb::isReady() const {
    return m_picture->isReady();
}

// The widget is larger than its cell by the bleed at the left, right and bottom, but not at the
// top. `ReviewView::place()` adds the same margins, so the two must change together.
QRectF FilterThumb::cell() const {
    const double reach = environment().px(bleed);
    return QRectF(reach, 0, std::max(0.0, width() - 2 * reach), std::max(0.0, height() - reach));
}

// Covers the cell alone, without the bleed that is there for drawing.
QPainterPath FilterThumb::hitShape() const {
    QPainterPath path;
    path.addRect(cell());
    return path;
}

// Has to run again whenever the source, the widget's size or the environment changes, since the
// prepared image is made for one exact size.
void FilterThumb::prepare() {
    PrepSpec spec;
    spec.size = pictureArea(cell().size(), environment()).size().toSize();
    spec.devicePixelRatio = devicePixelRatioF();
    spec.mode = PrepSpec::Mode::fill;
    m_picture->request(m_source, spec);
}

void FilterThumb::resizeEvent(QResizeEvent* event) {
    BoothButton::resizeEvent(event);
    prepare();
}

void FilterThumb::environmentChanged() {
    prepare();
}

void FilterThumb::paintButton(QPainter& painter) {
    const GuestEnvironment& env = environment();
    const QRectF cellArea = cell();
    const QRectF picture = pictureArea(cellArea.size(), env).translated(cellArea.topLeft());
    const double paper = env.px(kThumbPaper);
    const double reach = env.px(kRingReach);
    // The rectangles grow outwards from the picture: at scale 1 a picture at (3, 8) in the cell
    // has its paper at (0, 5) and its ring at (-5, 0).
    const QRectF framed = picture.adjusted(-paper, -paper, paper, paper);
    const QRectF ring = framed.adjusted(-reach, -reach, reach, reach);
    // The paper-framed picture and the ring lie over one soft shadow.
    paintSoftShadow(painter, framed, QColor(0, 0, 0, 102), env.px(4), QPointF(0, env.px(3)));
    // The paper's corners are rounded by 1.5 points: drawn as a rounded fill, not as a clip path, which
    // would cost a mask on every repaint.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::stock);
    painter.drawRoundedRect(framed, env.px(kThumbCorner), env.px(kThumbCorner));
    paintImageView(painter, picture, m_picture->image(), true);
    if (m_selected) {
        const double ringWidth = env.px(kRingWidth);
        // A pen is centred on its path, so moving the path in by half the width keeps the stroke
        // inside the ring's rectangle. The radius shrinks by the same amount, 4.5 - 1 = 3.5 at
        // scale 1, which keeps the outer corner at 4.5.
        const double inset = ringWidth / 2;
        painter.setPen(QPen(Theme::paper, ringWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(ring.adjusted(inset, inset, -inset, -inset), env.px(kRingCorner) - inset,
                                env.px(kRingCorner) - inset);
    }
    const TextBox label = labelText(env, text(), m_selected ? 1.0 : 0.55, Theme::paper,
                                    std::max(1.0, cellArea.width()), kThumbLabelMinScale);
    // The label starts below the paper at the offset `cellHeight()` reserved: 5 + 3 + 92 + 3 + 8 =
    // 111 in a regular cell at scale 1.
    label.paint(painter, QPointF(cellArea.left(), framed.bottom() + env.px(thumbSpacing(env.compact))));
}

// ---- ReviewView -----------------------------------------------------------------------------------

ReviewView::ReviewView(GuestModel& model, QWidget* parent)
    : GuestScreen(model, parent), m_print(new PreparedPrint(this)), m_filtered(new PreparedPrint(this)),
      m_keep(new PrimaryButton(QStringLiteral("Keep"), QStringLiteral("arrow.right"), true, this)) {
    // Taken before any state change is heard, so the first `stateChanged()` does not mistake the
    // current picture for a new one.
    m_revision = model.state().reviewImageRevision;
    connect(m_print, &PreparedPrint::ready, this, [this] {
        // The filtered print follows the plain one; a new picture is filtered anew.
        requestPrint();
        repaintPrint();
    });
    connect(m_filtered, &PreparedPrint::ready, this, [this] {
        // The key moves from requested to filtered only once the result exists; until then
        // `paintEvent()` keeps judging the filtered print by the photo it was really made from.
        if (m_filtered->isReady()) {
            m_filteredPhoto = m_requestedPhoto;
        }
        repaintPrint();
    });
    // The filter is read at the moment of the click. `this->model()` is needed because the
    // constructor's parameter has the same name.
    connect(m_keep, &QAbstractButton::clicked, this,
            [this] { this->model().sendIntent(BoothIntent(BoothIntent::Keep{rawName(m_filter)})); });
    // The order of creation matters: `place()` matches thumbs to the layout's rectangles by index.
    for (const FilterPreset preset : presets()) {
        auto* thumb = new FilterThumb(preset, this);
        connect(thumb, &QAbstractButton::clicked, this, [this, preset] { choose(preset); });
        m_thumbs.append(thumb);
    }
    connect(&model, &GuestModel::reviewImageChanged, this, &ReviewView::place);
    connect(&model, &GuestModel::filterPreviewsChanged, this, &ReviewView::refreshThumbs);
    connect(&model, &GuestModel::stateChanged, this, &ReviewView::stateChanged);
    rebuild();
    refreshThumbs();
}

ReviewView::~ReviewView() = default;

// With three shots and `shotIndex` 0 this is "Photo 1 of 3"; the index counts from 0, the label
// from 1. A single shot gets no number.
QString ReviewView::label(const Omberly::BoothState& state) {
    if (reviewsAll(state)) {
        return QStringLiteral("Your %1 photos").arg(state.shotsRequired);
    }
    if (state.shotsRequired >= 2) {
        return QStringLiteral("Photo %1 of %2").arg(state.shotIndex + 1).arg(state.shotsRequired);
    }
    return QStringLiteral("Your photo");
}

// For three shots the last index is 2, as 2 + 1 >= 3. It decides between "Finish" and "Keep" on
// the button.
bool ReviewView::isLastShot(const Omberly::BoothState& state) {
    return state.shotIndex + 1 >= state.shotsRequired;
}

// A state that does not say counts as reviewing one shot.
bool ReviewView::reviewsAll(const Omberly::BoothState& state) {
    return state.reviewsAllShots.value_or(false);
}

// This is the order on screen, filling three columns row by row. `layout()` makes exactly six
// rectangles, so another preset needs a change there too, or its thumb gets no place.
QList<FilterPreset> ReviewView::presets() {
    return {FilterPreset::none,  FilterPreset::mono, FilterPreset::sepia,
            FilterPreset::vivid, FilterPreset::noir, FilterPreset::warm};
}

FilterThumb* ReviewView::thumb(FilterPreset preset) const {
    for (FilterThumb* thumb : m_thumbs) {
        if (thumb->preset() == preset) {
            return thumb;
        }
    }
    return nullptr;
}

bool ReviewView::picturesReady() const {
    if (!m_print->isReady() || !m_filtered->isReady()) {
        return false;
    }
    // Hidden thumbs are not waited for, so disabled filters cannot hold the screen back.
    // `isHidden()` is used because `isVisible()` would be false for all of them while the screen
    // itself is not yet shown.
    return std::all_of(m_thumbs.begin(), m_thumbs.end(),
                       [](const FilterThumb* thumb) { return thumb->isHidden() || thumb->isReady(); });
}

// Serves both a guest's click and the reset for a new picture. Nothing is sent to the booth here.
void ReviewView::choose(FilterPreset preset) {
    m_filter = preset;
    for (FilterThumb* thumb : m_thumbs) {
        thumb->setSelected(thumb->preset() == preset);
    }
    // Without a picture only the selection changes; "Color" shows the picture itself again.
    if (!model().reviewImage().isNull()) {
        requestPrint();
    }
    repaintPrint();
}

void ReviewView::stateChanged() {
    const qint64 revision = model().state().reviewImageRevision;
    if (revision != m_revision) {
        // Every new review picture starts unfiltered.
        m_revision = revision;
        // Must come before `rebuild()`, which ends in `place()` and so in `requestPrint()`: with
        // the old choice still set, the new picture could be requested with the last one's filter.
        choose(FilterPreset::none);
    }
    rebuild();
}

void ReviewView::rebuild() {
    const auto& state = model().state();
    const QString keep = isLastShot(state) ? QStringLiteral("Finish") : QStringLiteral("Keep");
    m_keep->setText(keep);
    m_keep->setAccessibleName(keep);
    const QString retake = reviewsAll(state) ? QStringLiteral("Retake all") : QStringLiteral("Retake");
    // The row is replaced only when its title changes; other state updates keep the widget and its
    // connection.
    if (!m_retake || m_retake->text() != retake) {
        delete m_retake;
        m_retake = new RuleRow(retake, QStringLiteral("arrow.counterclockwise"), std::nullopt, this);
        m_retake->setEnvironment(environment());
        connect(m_retake, &QAbstractButton::clicked, this,
                [this] { model().sendIntent(BoothIntent(BoothIntent::Redo{})); });
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        m_retake->show();
    }
    for (FilterThumb* thumb : m_thumbs) {
        // With filters off the layout has no thumb rectangles, so the hidden thumbs just keep
        // their last geometry.
        thumb->setVisible(state.filtersEnabled);
        thumb->setSelected(thumb->preset() == m_filter);
    }
    place();
}

void ReviewView::refreshThumbs() {
    const GuestModel::FilterPreviews& previews = model().filterPreviews();
    // Presets missing from the map are cleared, so a thumb does not keep a preview of an earlier
    // picture.
    for (FilterThumb* thumb : m_thumbs) {
        const auto found = previews.find(thumb->preset());
        thumb->setPreview(found == previews.end() ? QImage() : found->second);
    }
}

double ReviewView::printRatio() const {
    const QImage& review = model().reviewImage();
    return photoPrintRatio(std::nullopt,
                           review.isNull() ? std::nullopt : std::optional<QSize>(review.size()));
}

// Depends on its arguments alone. At scale 1 with the larger sizes a screen 1280 wide has a margin
// of 72 and 1136 between the margins; the print's space gets 1136 - 440 - 64 = 632, from 72 to
// 704, and the controls run from 768 to 1208.
ReviewView::Layout ReviewView::layout(const QSizeF& size, const GuestEnvironment& env,
                                      const Omberly::BoothState& state, double printRatio) {
    Layout l;
    l.margin = env.pick(48, 72);
    const double width = std::max(1.0, size.width() - 2 * l.margin);
    l.topBar = QRectF(l.margin, env.pick(24, 40), width, env.px(kTopBarHeight));
    const double rowTop = l.topBar.bottom();
    const double rowBottom = size.height() - env.pick(24, 48);
    const double controlsWidth = env.pick(380, 440);
    const double gap = env.pick(48, 64);
    l.printSpace = QRectF(l.margin, rowTop, std::max(1.0, width - controlsWidth - gap),
                          std::max(1.0, rowBottom - rowTop));
    const double pad = env.pick(24, 32);
    const QSizeF print = fittedSize(l.printSpace.adjusted(pad, pad, -pad, -pad).size(), printRatio);
    l.print = QRectF(l.printSpace.center().x() - print.width() / 2,
                     l.printSpace.center().y() - print.height() / 2, print.width(), print.height());

    // The controls, top to bottom, then centred on the row.
    const double left = l.printSpace.right() + gap;
    const TextBox heading(headingText(state, env.accent), heroStyle(env.pick(56, 72)), controlsWidth);
    const double block = env.pick(20, 28);
    // Heights are added up from 0 first, since the block can be centred only when its total is
    // known. Each hairline takes one unit of its own.
    double y = 0;
    l.heading = QRectF(QPointF(left, y), heading.size());
    y = l.heading.bottom() + block;
    l.rules << y;
    y += 1;
    if (state.filtersEnabled) {
        y += block;
        const double spacing = gridSpacing(env);
        // With controls 440 wide and a spacing of 16 a cell is (440 - 32) / 3 = 136 wide.
        const double cellWidth = std::max(10.0, (controlsWidth - 2 * spacing) / 3);
        const double cellHeight = FilterThumb::cellHeight(env);
        // Index 4, for example, falls in column 1 of row 1, the middle of the second row.
        for (int i = 0; i < 6; ++i) {
            const int column = i % 3;
            const int row = i / 3;
            l.thumbs << QRectF(left + column * (cellWidth + spacing), y + row * (cellHeight + spacing),
                               cellWidth, cellHeight);
        }
        y += 2 * cellHeight + spacing + block;
        l.rules << y;
        y += 1;
    }
    y += block;
    const double keepHeight = env.pick(60, 72);
    l.keep = QRectF(left, y, controlsWidth, keepHeight);
    y = l.keep.bottom() + env.pick(8, 16);
    // The same choice of title as in `rebuild()`: the row's height is measured from this text, so
    // both must agree.
    const QString retake = reviewsAll(state) ? QStringLiteral("Retake all") : QStringLiteral("Retake");
    l.retake = QRectF(left, y, controlsWidth, RuleRow::heightFor(env, retake, std::nullopt, controlsWidth));
    y = l.retake.bottom();
    l.rules << y;
    y += 1;

    // `y` is now the block's full height. For a height of 500 and a row centre at 400 the shift is
    // 150, and the controls span 150 to 650. Everything placed above must be moved by it, and so
    // must any element added later; `l.controls` is built with it already.
    const double shift = l.printSpace.center().y() - y / 2;
    l.controls = QRectF(left, shift, controlsWidth, y);
    l.heading.translate(0, shift);
    for (double& rule : l.rules) {
        rule += shift;
    }
    for (QRectF& thumb : l.thumbs) {
        thumb.translate(0, shift);
    }
    l.keep.translate(0, shift);
    l.retake.translate(0, shift);
    return l;
}

// The common end of state, picture, size and environment changes. The layout comes first because
// the geometry and `printSpec()` read it.
void ReviewView::place() {
    m_layout = layout(size(), environment(), model().state(), printRatio());
    m_keep->setGeometry(snapped(m_layout.keep));
    if (m_retake) {
        m_retake->setGeometry(snapped(m_layout.retake));
    }
    for (qsizetype i = 0; i < m_thumbs.size(); ++i) {
        if (i < m_layout.thumbs.size()) {
            const double bleed = environment().px(FilterThumb::bleed);
            // Widened by the bleed at the sides and below, which `FilterThumb::cell()` takes off
            // again.
            m_thumbs[i]->setGeometry(snapped(m_layout.thumbs[i].adjusted(-bleed, 0, bleed, bleed)));
        }
    }
    m_print->request(model().reviewImage(), PrepSpec{}, printSpec());
    // Covers a plain print that is ready already; if it is not, this returns at once and the
    // print's `ready` signal makes the call later.
    requestPrint();
    update();
}

// Shared by the plain and the filtered print, so switching between them changes neither size, tilt
// nor position. Valid only after `m_layout` was computed.
PrintSpec ReviewView::printSpec() const {
    PrintSpec spec;
    spec.size = m_layout.print.size();
    spec.border = kReviewBorder;
    spec.rotation = kReviewTilt;
    spec.lift = kReviewLift;
    spec.devicePixelRatio = devicePixelRatioF();
    spec.scale = environment().scale;
    return spec;
}

void ReviewView::requestPrint() {
    // The chosen filter over the photo as shown: made on a worker from the plain print's photo, which
    // already has the print's size.
    if (m_filter == FilterPreset::none || !m_print->isReady() || m_print->print().photo.isNull()) {
        return;
    }
    PrepSpec photo;
    photo.filter = m_filter;
    // `cacheKey()` identifies the image's content: copies share it, a changed or new image has
    // another. It names the photo this request belongs to.
    m_requestedPhoto = m_print->print().photo.cacheKey();
    m_filtered->request(m_print->print().photo, photo, printSpec());
}

void ReviewView::repaintPrint() {
    // A print made for another picture or size reached beyond the print's space when it was drawn: what it
    // covered is drawn again too, or its paper stays beside the new print.
    QRectF area = m_layout.printSpace.united(m_printDrawn);
    // Both prints' areas are included because this repaint may switch from one to the other. The
    // aligned rectangle rounds outwards, so partly covered edge pixels are redrawn as well.
    area = area.united(m_print->area(m_layout.print)).united(m_filtered->area(m_layout.print));
    update(area.toAlignedRect());
}

void ReviewView::resizeEvent(QResizeEvent* event) {
    GuestScreen::resizeEvent(event);
    place();
}

void ReviewView::environmentChanged() {
    place();
}

void ReviewView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    const GuestEnvironment& env = environment();
    const auto& state = model().state();
    const Layout& l = m_layout;
    paintTableBackground(painter, QRectF(rect()), QPointF(0.32, 0.5));
    // The parts below are skipped when the update does not touch them, so a new print alone does
    // not redraw the heading and the rules.
    const QRect dirty = event->rect();
    if (dirty.intersects(l.topBar.toAlignedRect())) {
        const TextBox label = labelText(env, ReviewView::label(state), 0.74);
        label.paint(painter, QPointF(l.margin, l.topBar.center().y() - label.size().height() / 2));
        paintStepLabel(painter, env, l.topBar.right(), l.topBar.center().y(), 2, 3);
    }
    // While a filter is being made the print keeps what it showed; "Color" is the plain print itself.
    const bool filtered = m_filter != FilterPreset::none && !m_filtered->print().layer.isNull() &&
                          m_filteredPhoto == m_print->print().photo.cacheKey();
    // A filtered print made from an earlier photo fails the key comparison, so after a new picture
    // or size the plain print is shown until its filtered one arrives.
    const PreparedPrint* shown = filtered ? m_filtered : m_print;
    if (dirty.intersects(l.printSpace.united(shown->area(l.print)).toAlignedRect())) {
        // Until the worker has composed the print there is nothing to draw: composing it here would stall
        // the screen, and the screen change covers the moment.
        shown->paint(painter, l.print);
        // Remembered for `repaintPrint()`, which has to clear this area even after the layout has
        // moved on.
        m_printDrawn = shown->area(l.print);
    }
    if (dirty.intersects(l.controls.toAlignedRect())) {
        // Built from the same text, style and width as in `layout()`, so it breaks into the same
        // lines that were measured.
        TextBox(headingText(state, env.accent), heroStyle(env.pick(56, 72)), l.controls.width())
            .paint(painter, l.heading.topLeft());
        for (const double y : l.rules) {
            paintHairline(painter, QPointF(l.controls.left(), y), l.controls.width());
        }
    }
}

} // namespace Snapwell
