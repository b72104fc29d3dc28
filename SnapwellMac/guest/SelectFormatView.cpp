/*
 * Draws the cards on which a guest picks a print layout, and sends the pick to the model. One pure
 * layout function measures the screen, and placing the widgets, asking for pictures and painting
 * the words each call it afresh, so they agree. Camera picture and layout art arrive prepared from
 * the model's images, go into each card, and a worker turns them into one finished card picture
 * that painting merely copies. A tap raises the tapped card and fades the others at once, while
 * the intent leaves after a delay on a timer owned by the model. Cards and their art sit in two
 * parallel lists, so both must be rebuilt together and indexed alike.
 */
#include "guest/SelectFormatView.h"

#include "Platform/GuiThreadHop.h"
#include "guest/CountdownView.h"
#include "guest/GuestModel.h"
#include "guest/GuestText.h"
#include "uikit/PreparedImage.h"
#include "uikit/PrintVisuals.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <cmath>

namespace Snapwell {

using Omberly::BoothIntent;
using Omberly::CaptureMode;
using Omberly::LayoutSummary;

namespace {

constexpr qint64 kMostColumns = 6;
// Floor for the picture box before scaling. It keeps boxes, and the picture sizes derived from
// them, positive when the window leaves no room for any grid.
constexpr double kSmallestBox = 40;
// A column count must beat the best box by more than this to win.
constexpr double kBoxTieSlack = 0.5;
// Share of a column's width that a picture box may fill. The remainder keeps tilted prints of
// neighbouring cards apart.
constexpr double kWidthShare = 0.88;
// Degrees, clockwise when positive, as QPainter::rotate takes them. cardTilt() wraps its index
// with the literal 12, so the number of entries and that literal must change together.
constexpr std::array<double, 12> kTilts{-1.6, 1.2, -0.8, 1.8, -1.2, 0.6, -1.5, 1.0, -0.6, 1.4, -1.0, 0.8};
constexpr double kDimmedOpacity = 0.28;
// Growth and rise at full lift add up at the top edge: a box of 200 grows by 8 and rises by 8, so
// its top moves up 16. kBleedTop must stay larger than that sum, or the widget's edge cuts the
// picture.
constexpr double kChosenScale = 1.04;
constexpr double kChosenRise = 8;
// The chosen card's lift at the top of its spring.
constexpr double kChosenLift = 1.6;
constexpr double kSpringDamping = 0.78;
// The camera picture in the cards is prepared this much larger than a box, enough for any slot.
constexpr double kPreviewOversize = 1.5;

// A card's widget reaches this far beyond its cell, so that the tilt, the lift and the shadow of its
// picture are not cut; taps count only inside the cell.
constexpr double kBleedX = 20;
// There is no bleed below the cell, because the label area under the picture already leaves room
// there. cell(), pictureArea() and geometryFor() all count on this.
constexpr double kBleedTop = 24;

const QColor kSlotTop(74, 64, 56);
const QColor kSlotBottom(42, 36, 32);

} // namespace

// ---- Grid -----------------------------------------------------------------------------------------

PickerGrid PickerGrid::compute(qint64 count, double width, double height, bool compact, double scale) {
    const double colGap = scale * (compact ? 20 : 24);
    const double rowGap = scale * (compact ? 28 : 44);
    const double labelHeight = scale * (compact ? 84 : 104);
    const double largest = scale * (compact ? 300 : 340);
    // No layouts is measured like one layout, which keeps the divisions below away from zero and
    // still gives a usable grid.
    const qint64 n = count >= 1 ? count : 1;
    const qint64 most = count >= 1 ? std::min(count, kMostColumns) : 1;

    qint64 bestCols = 1;
    qint64 bestRows = 1;
    double bestWidth = 0;
    double bestBox = 0;
    // Tries each column count and keeps the one with the largest box. Four cards in 1000 by 600 at
    // scale 1, not compact: one column gives a box of 13, two give 174, three also give 174 and so
    // do not win, four give 204.16 in columns 232 wide. The result is one row of four.
    for (qint64 c = 1; c <= most; ++c) {
        // Division rounded up, so a partly filled last row counts: 4 cards in 3 columns need (4 +
        // 3 - 1) / 3 = 2 rows.
        const qint64 r = (n + c - 1) / c;
        const double cw = (width - colGap * double(c - 1)) / double(c);
        // Each row pays for its label out of its share of the height. With many rows this can turn
        // negative; such a candidate cannot beat bestBox, which starts at 0.
        const double hr = (height - rowGap * double(r - 1)) / double(r) - labelHeight;
        const double b = std::min({hr, kWidthShare * cw, largest});
        if (b > bestBox + kBoxTieSlack) {
            bestCols = c;
            bestRows = r;
            bestWidth = cw;
            bestBox = b;
        }
    }
    PickerGrid grid;
    grid.cols = bestCols;
    grid.rows = bestRows;
    grid.box = std::max(bestBox, scale * kSmallestBox);
    // The floor above can make the box wider than the column it was measured for. A single card
    // then gets a column as wide as its box: in a width of 30 the box is raised from 26.4 to 40,
    // and the column becomes 40.
    grid.colWidth = (count < 2 && bestWidth <= grid.box) ? grid.box : bestWidth;
    grid.colGap = colGap;
    grid.rowGap = rowGap;
    grid.labelHeight = labelHeight;
    return grid;
}

QString countLine(const LayoutSummary& layout) {
    const qint64 photos = layout.photoCount();
    switch (layout.kind) {
    case CaptureMode::photo:
        return QString::number(photos) + (photos == 1 ? QStringLiteral(" photo") : QStringLiteral(" photos"));
    case CaptureMode::gif:
        return QString::number(photos < 2 ? 1 : photos) + QStringLiteral(" shots · loops");
    case CaptureMode::boomerang:
        return QStringLiteral("1.5 seconds");
    }
    // Reached only with a kind that none of the cases handles; the card then shows no count text.
    return QString();
}

double cardTilt(qint64 index) {
    // The second remainder brings negative indexes into range, since % keeps the sign in C++: -1
    // becomes 11 and gives 0.8, while 13 becomes 1 and gives 1.2.
    const qint64 at = ((index % 12) + 12) % 12;
    return kTilts[static_cast<size_t>(at)];
}

// ---- Prints ---------------------------------------------------------------------------------------

QSizeF layoutPrintSize(const LayoutSummary& layout, double fit) {
    // Scales the page so that its longer side equals fit: a page of 1200 by 1800 with fit 300
    // becomes 200 by 300. Raising each side to at least 1 avoids a division by zero for a layout
    // without a page size.
    const double pw = std::max<double>(layout.pageWidth, 1);
    const double ph = std::max<double>(layout.pageHeight, 1);
    const double s = fit / std::max(pw, ph);
    return QSizeF(pw * s, ph * s);
}

// The camera picture wins over the placeholder colour, and the gradient is the last resort.
// Callers may therefore pass a null preview while no camera frame has come.
void paintSlotFill(QPainter& painter, const QRectF& area, const QImage& preview,
                   const std::optional<QColor>& placeholder) {
    if (!preview.isNull()) {
        paintImageView(painter, area, preview, true);
    } else if (placeholder) {
        painter.fillRect(area, *placeholder);
    } else {
        QLinearGradient gradient(area.topLeft(), area.bottomLeft());
        gradient.setColorAt(0, kSlotTop);
        gradient.setColorAt(1, kSlotBottom);
        painter.fillRect(area, gradient);
    }
}

void paintLayoutPrint(QPainter& painter, const LayoutSummary& layout, const QRectF& print, const QImage& art,
                      const QImage& preview, const std::optional<QColor>& placeholder) {
    const double pw = std::max<double>(layout.pageWidth, 1);
    const double ph = std::max<double>(layout.pageHeight, 1);
    // One factor serves both axes, so the caller must pass a print with the page's own
    // proportions, as layoutPrintSize() gives. Otherwise the slots, placed with this factor, drift
    // from the art, which is stretched to the whole print.
    const double s = std::max(print.width(), print.height()) / std::max(pw, ph);
    paintPrintStock(painter, print, [&](QPainter& p) {
        for (const auto& slot : layout.slotRects) {
            const QRectF area(print.left() + double(slot.x) * s, print.top() + double(slot.y) * s,
                              double(slot.width) * s, double(slot.height) * s);
            const QPainterPath outline = slotOutline(slot.shape, area);
            // A rectangle is filled exactly without a clip; other shapes are cut out.
            const bool rectangle = !slot.shape || slot.shape->isRectangle();
            // The save and restore around the fill confine the clip to this slot. The outline is
            // drawn after the clip is gone, because its stroke straddles the edge and a clip would
            // cut away the outer half.
            p.save();
            if (!rectangle) {
                p.setClipPath(outline, Qt::IntersectClip);
            }
            paintSlotFill(p, area, preview, placeholder);
            p.restore();
            p.save();
            p.setPen(QPen(QColor(0, 0, 0, 41), 0.5));
            p.setBrush(Qt::NoBrush);
            p.drawPath(outline);
            p.restore();
        }
        // The art goes on last, over the filled slots, so the photos show through only where the
        // art is transparent.
        if (!art.isNull()) {
            p.drawImage(print, art);
        }
    });
}

void paintSquarePrint(QPainter& painter, const QRectF& frame, const QImage& preview) {
    const double side = frame.width();
    // Border widths derive from the side: with 200 the border is 11, the picture 178 square and
    // the sheet 208.8 high, which leaves a deeper margin of 19.8 at the bottom. The frame's height
    // is not read. paintCardPicture() repeats the same 0.8 * 0.055 to size its sheets, so the two
    // must change together.
    const double b = 0.055 * side;
    const QRectF sheet(frame.left(), frame.top(), side, side + 0.8 * b);
    paintPrintStock(painter, sheet, [&](QPainter& p) {
        const QRectF area(frame.left() + b, frame.top() + b, side - 2 * b, side - 2 * b);
        paintSlotFill(p, area, preview, std::nullopt);
    });
}

void paintLayoutPreview(QPainter& painter, const QRectF& area, const LayoutSummary& layout, const QImage& art,
                        const QImage& preview, const QColor& accent) {
    const double pw = std::max<double>(layout.pageWidth, 1);
    const double ph = std::max<double>(layout.pageHeight, 1);
    // Picks the tighter of the two directions, then turns it into the longer side that
    // layoutPrintSize() expects. A page of 1200 by 1800 in an area of 100 by 300 is limited by
    // width: 1800 * 100 / 1200 = 150, so the print is 100 by 150, centred in the area.
    const double fit = std::max(pw, ph) * std::min(area.height() / ph, area.width() / pw);
    const QSizeF size = layoutPrintSize(layout, fit);
    const QRectF print(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2,
                       size.width(), size.height());
    paintSoftShadow(painter, print, Theme::shadow, 12, QPointF(0, 6));
    paintLayoutPrint(painter, layout, print, art, preview, Theme::withOpacity(accent, 0.22));
}

// ---- Card picture ---------------------------------------------------------------------------------

void paintCardPicture(QPainter& painter, const LayoutSummary& layout, qint64 index, const QRectF& area,
                      double lift, const QImage& art, const QImage& preview, double scale,
                      std::optional<double> blurLift) {
    // The width alone sets the size, so the area is expected to be square, as
    // LayoutChoice::pictureArea() makes it. Each kind is set on the area's bottom edge, which
    // keeps the cards of a row on one baseline despite different print heights.
    const double box = area.width();
    switch (layout.kind) {
    case CaptureMode::photo: {
        const QSizeF size = layoutPrintSize(layout, box);
        const QRectF print(area.left(), area.bottom() - size.height(), size.width(), size.height());
        painter.save();
        // Turning about the middle of the bottom edge keeps the print standing on the baseline;
        // turning about its centre would shift its foot with each tilt.
        const QPointF pivot(print.center().x(), print.bottom());
        painter.translate(pivot);
        painter.rotate(cardTilt(index));
        painter.translate(-pivot);
        paintPrintShadow(painter, print, lift, blurLift, scale);
        paintLayoutPrint(painter, layout, print, art, preview, std::nullopt);
        painter.restore();
        break;
    }
    case CaptureMode::gif: {
        const double side = 0.56 * box;
        const double height = side + 0.8 * 0.055 * side;
        // Four sheets fanned up and to the right, drawn back to front at -2.6, -0.8, 1.0 and 2.8
        // degrees. The last one ends at 0.39 + 0.56 = 0.95 of the box across, so the fan fits
        // before the turns, whose overhang the card's bleed takes up. Only the front sheet gets
        // the shadow that follows the lift.
        for (int i = 0; i < 4; ++i) {
            const QRectF frame(area.left() + 0.13 * i * box, area.bottom() - height - 0.12 * i * box, side,
                               side);
            const QRectF sheet(frame.left(), frame.top(), side, height);
            painter.save();
            painter.translate(sheet.center());
            painter.rotate(1.8 * i - 2.6);
            painter.translate(-sheet.center());
            paintSoftShadow(painter, sheet, QColor(0, 0, 0, 89), 4 * scale, QPointF(0, 3 * scale));
            if (i == 3) {
                paintPrintShadow(painter, sheet, lift, blurLift, scale);
            }
            paintSquarePrint(painter, frame, preview);
            painter.restore();
        }
        break;
    }
    case CaptureMode::boomerang: {
        const double side = 0.7 * box;
        const double height = side + 0.8 * 0.055 * side;
        const std::array<double, 3> opacities{0.2, 0.42, 1.0};
        // Three copies, each a tenth of the box further right and more opaque, so the solid front
        // print seems to leave a trail. The opacity is multiplied with the painter's own, which
        // lets a caller fade the whole card.
        for (int i = 0; i < 3; ++i) {
            const QRectF frame(area.left() + 0.1 * i * box, area.bottom() - height, side, side);
            const QRectF sheet(frame.left(), frame.top(), side, height);
            painter.save();
            painter.setOpacity(painter.opacity() * opacities[static_cast<size_t>(i)]);
            paintPrintShadow(painter, sheet, lift, blurLift, scale);
            paintSquarePrint(painter, frame, preview);
            painter.restore();
        }
        break;
    }
    }
}

// ---- Card -----------------------------------------------------------------------------------------

struct LayoutChoice::Rest {
    // What a picture at rest is made from.
    struct Key {
        // The cache keys of the source images, with 0 for no image. They tell one picture from
        // another without comparing pixels, and isPictureReady() relies on 0 meaning that there is
        // no preview.
        qint64 art = 0;
        qint64 preview = 0;
        QSize pixels;
        double ratio = 1;
        double box = 0;
        double lift = 1;
        double scale = 1;
        std::optional<double> blurLift; // the shadows' softness, when not the lift's own

        // The same place and size: a picture a camera frame behind is still shown meanwhile.
        bool fits(const Key& other) const {
            return pixels == other.pixels && ratio == other.ratio && box == other.box && lift == other.lift &&
                   scale == other.scale && blurLift == other.blurLift;
        }
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Job {
        Key key;
        LayoutSummary layout;
        qint64 index = 0;
        QRectF area;
        QImage art;
        QImage preview;
    };

    QImage image;
    // The key that the image was drawn for, set together with it. The wanted key is the newest one
    // asked for, and the two differ while a job is running or waiting.
    std::optional<Key> shown;
    std::optional<Key> wanted;
    bool running = false;
    // Holds one waiting job at most. A newer request replaces it, so a fast camera cannot build up
    // a queue.
    std::optional<Job> pending;

    // The picture made for the size and place now asked for; null until there is one.
    const QImage* fitting() const {
        // An old picture of the wrong size is withheld here rather than drawn stretched or out of
        // place.
        return shown && wanted && shown->fits(*wanted) && !image.isNull() ? &image : nullptr;
    }

    // Asks for a picture, running at most one job per Rest. If keys A, B and C come while A is
    // being drawn, B is overwritten and C is drawn next. The key wanted is compared rather than
    // the one shown, so repeated calls with the same inputs cost nothing even while their job is
    // still under way.
    static void request(LayoutChoice* card, std::shared_ptr<Rest>& rest, Job job) {
        if (!rest) {
            rest = std::make_shared<Rest>();
        }
        if (rest->wanted == job.key) {
            return;
        }
        rest->wanted = job.key;
        if (rest->running) {
            rest->pending = std::move(job);
            return;
        }
        start(card, rest, std::move(job));
    }

    static void start(LayoutChoice* card, const std::shared_ptr<Rest>& rest, Job job) {
        rest->running = true;
        // Copied before the job is moved into the worker's lambda, because the completion needs to
        // know which key the picture belongs to. The worker reads nothing but its own Job, so the
        // card may change its fields meanwhile.
        const Key key = job.key;
        QFuture<QImage> drawing = QtConcurrent::run(&guestWorkers(), [job = std::move(job)] {
            QImage picture(job.key.pixels, QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(job.key.ratio);
            picture.fill(Qt::transparent);
            QPainter painter(&picture);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            paintCardPicture(painter, job.layout, job.index, job.area, job.key.lift, job.art, job.preview,
                             job.key.scale, job.key.blurLift);
            painter.end();
            return picture;
        });
        // The weak pointer lets a Rest die with its card instead of being kept alive by a late
        // result. This callback changes fields without a lock and repaints a widget, so it has to
        // run on the GUI thread.
        Platform::whenFinished(drawing, card, [card, weak = std::weak_ptr<Rest>(rest), key](QImage picture) {
            const std::shared_ptr<Rest> current = weak.lock();
            if (!current) {
                return;
            }
            current->running = false;
            current->image = std::move(picture);
            current->shown = key;
            if (current->pending) {
                // The waiting job is taken out and cleared before it starts. Left in place, it
                // would be found again at the next completion and drawn over and over.
                Job next = std::move(*current->pending);
                current->pending.reset();
                start(card, current, std::move(next));
            }
            card->update();
        });
    }
};

LayoutChoice::LayoutChoice(const LayoutSummary& layout, qint64 index, QWidget* parent)
    : BoothButton(parent), m_layout(layout), m_index(index),
      m_ticker(this, [this] { return isAnimating(); }) {
    setAccessibleName(cutText(layout.name, GuestText::name) + QStringLiteral(", ") + countLine(layout));
}

// Until a positive box has been set here and the widget has a size, requestRest() asks for
// nothing.
void LayoutChoice::setGrid(double box, double labelHeight) {
    m_box = box;
    m_labelHeight = labelHeight;
    requestRest();
    update();
}

// No repaint is asked for here: the new images reach the screen when the worker's picture is
// finished, and Rest::start() updates the card then.
void LayoutChoice::setPictures(const QImage& art, const QImage& preview) {
    m_art = art;
    m_preview = preview;
    requestRest();
}

void LayoutChoice::resizeEvent(QResizeEvent* event) {
    BoothButton::resizeEvent(event);
    requestRest();
}

void LayoutChoice::environmentChanged() {
    requestRest();
}

double LayoutChoice::restingLift() const {
    return environment().compact ? 0.8 : 1.0;
}

void LayoutChoice::requestRest() {
    const double ratio = devicePixelRatioF();
    // The picture covers the whole widget, bleed included, so paintCard() can draw it at the
    // origin. A widget of 280 by 400 at ratio 2 asks for 560 by 800 pixels.
    const Rest::Key key{m_art.isNull() ? 0 : m_art.cacheKey(),
                        m_preview.isNull() ? 0 : m_preview.cacheKey(),
                        (QSizeF(size()) * ratio).toSize(),
                        ratio,
                        m_box,
                        restingLift(),
                        environment().scale,
                        std::nullopt};
    if (key.pixels.isEmpty() || m_box <= 0) {
        return;
    }
    Rest::request(this, m_rest, Rest::Job{key, m_layout, m_index, pictureArea(), m_art, m_preview});
    // The lifted picture is made only for a chosen card, so the other cards cost one picture each.
    if (m_chosen) {
        // Lifted, the shadows keep the resting picture's softness: only their offsets follow the lift.
        Rest::Key raised = key;
        raised.lift = kChosenLift;
        raised.blurLift = restingLift();
        Rest::request(this, m_raised, Rest::Job{raised, m_layout, m_index, pictureArea(), m_art, m_preview});
    }
}

bool LayoutChoice::isPictureReady() const {
    // A picture a camera frame behind counts: frames may come faster than the workers make pictures,
    // and the newest would then never be the one shown.
    const auto ready = [](const std::shared_ptr<Rest>& rest) {
        // The art must be the very one wanted, but of the preview only its presence is compared. A
        // card drawn before the first camera frame is thus not ready once a frame has come.
        return rest && rest->fitting() && rest->shown->art == rest->wanted->art &&
               (rest->shown->preview != 0) == (rest->wanted->preview != 0);
    };
    return ready(m_rest) && (!m_chosen || ready(m_raised));
}

void LayoutChoice::setChosen(bool chosen, bool dimmed) {
    const Motion::TimePoint now = Motion::now();
    // The springs start from the value they have at this moment, so a change halfway through a
    // movement does not jump. Both comparisons need the old flags, which is why the members are
    // assigned afterwards.
    if (chosen != m_chosen) {
        m_lift = Motion::Spring{m_lift.value(now), chosen ? 1.0 : 0.0, now,
                                Motion::seconds(Theme::Durations::chooseSpring), kSpringDamping};
    }
    if (dimmed != m_dimmed) {
        m_dim = Motion::Spring{m_dim.value(now), dimmed ? kDimmedOpacity : 1.0, now,
                               Motion::seconds(Theme::Durations::chooseSpring), kSpringDamping};
    }
    m_chosen = chosen;
    m_dimmed = dimmed;
    if (chosen) {
        // Comes after m_chosen is set, since requestRest() reads it to decide whether to make the
        // lifted picture.
        requestRest();
    }
    setAccessibleDescription(chosen ? QStringLiteral("selected") : QString());
    m_ticker.wake();
}

bool LayoutChoice::isAnimating() const {
    const Motion::TimePoint now = Motion::now();
    return !m_lift.finished(now) || !m_dim.finished(now);
}

QRectF LayoutChoice::pictureArea() const {
    const GuestEnvironment& env = environment();
    // Left-aligned with the cell and square. The same rectangle goes into the worker's job and
    // into the lift's pivot, so picture and movement stay in step.
    return QRectF(env.px(kBleedX), env.px(kBleedTop), m_box, m_box);
}

QRectF LayoutChoice::cell() const {
    const GuestEnvironment& env = environment();
    const double bleedX = env.px(kBleedX);
    const double bleedTop = env.px(kBleedTop);
    return QRectF(bleedX, bleedTop, std::max(0.0, width() - 2 * bleedX), std::max(0.0, height() - bleedTop));
}

QRect LayoutChoice::geometryFor(const QRectF& cell, double scale) {
    // The result is rounded outwards to whole pixels. At scale 1 a cell at (72, 300) of 232 by
    // 308.16 gives a widget at (52, 276) of 272 by 333. Any change to the bleeds has to reach
    // cell() and pictureArea() too, which take them off again.
    return cell.adjusted(-scale * kBleedX, -scale * kBleedTop, scale * kBleedX, 0).toAlignedRect();
}

// Neighbouring widgets overlap: with a gap of 24 and a bleed of 20 on each side, they share 16.
// Limiting the shape to the cell leaves that strip to neither card.
QPainterPath LayoutChoice::hitShape() const {
    QPainterPath path;
    path.addRect(cell());
    return path;
}

QSizeF LayoutChoice::printSize() const {
    return layoutPrintSize(m_layout, m_box);
}

void LayoutChoice::paintButton(QPainter& painter) {
    const Motion::TimePoint now = Motion::now();
    const double opacity = painter.opacity() * m_dim.value(now);
    // A card at rest is its prepared picture and its words, which do not overlap: each fades by
    // itself, with no picture of the whole card to make (a dimmed card repaints every frame).
    if (opacity >= 0.999 || m_lift.value(now) < 1e-3) {
        painter.setOpacity(opacity);
        paintCard(painter);
        return;
    }
    // A lifted card fades as one picture: its stacked prints must not show through each other.
    // Its memory is kept: a held card repaints every frame.
    const double ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_layer.size() != pixels) {
        m_layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    // Set on every pass, because a kept layer can have the right pixel size but an old ratio.
    m_layer.setDevicePixelRatio(ratio);
    m_layer.fill(Qt::transparent);
    {
        // A new painter does not inherit render hints, so they are copied. The block ends it
        // before the layer is drawn below, as an image should not be read while a painter is still
        // active on it.
        QPainter inner(&m_layer);
        inner.setRenderHints(painter.renderHints());
        paintCard(inner);
    }
    painter.setOpacity(opacity);
    painter.drawImage(QPointF(0, 0), m_layer);
}

void LayoutChoice::paintCard(QPainter& painter) {
    const Motion::TimePoint now = Motion::now();
    const GuestEnvironment& env = environment();
    // 0 is at rest and 1 fully lifted; offset, scale, shadow and the blend of the two pictures all
    // follow from this one number.
    const double raised = m_lift.value(now);
    const QRectF area = pictureArea();

    const double rest = restingLift();
    const QImage* resting = m_rest ? m_rest->fitting() : nullptr;
    if (raised < 1e-3) {
        // At rest the picture comes from the worker. Until the first one is made there is nothing to
        // draw: drawing it here would stall the screen's first frame, which the screen change covers.
        if (resting != nullptr) {
            painter.drawImage(QPointF(0, 0), *resting);
        }
    } else {
        // Lifted about the picture's bottom centre.
        painter.save();
        const QPointF pivot(area.center().x(), area.bottom());
        // Moves to the pivot, raised by the rise so far, scales there and moves back. The bottom
        // centre therefore only travels upwards while the picture grows around it.
        painter.translate(pivot.x(), pivot.y() - env.px(kChosenRise) * raised);
        const double scale = 1 + (kChosenScale - 1) * raised;
        painter.scale(scale, scale);
        painter.translate(-pivot);
        if (resting != nullptr) {
            // The resting picture, and the lifted one over it as the card rises: two pictures scaled,
            // where drawing the prints would cost most of a frame.
            painter.drawImage(QPointF(0, 0), *resting);
            if (const QImage* top = m_raised ? m_raised->fitting() : nullptr) {
                // The clamp keeps the opacity in range should the spring pass either end; the
                // scale and rise use the unclamped value.
                painter.setOpacity(painter.opacity() * std::clamp(raised, 0.0, 1.0));
                painter.drawImage(QPointF(0, 0), *top);
            }
        } else {
            // The shadows keep the resting picture's softness, whose blurred shapes its worker has made
            // already: only their offsets follow the lift, and no frame waits on a blur.
            paintCardPicture(painter, m_layout, m_index, area, rest + (kChosenLift - rest) * raised, m_art,
                             m_preview, env.scale, rest);
        }
        painter.restore();
    }

    // From here on the lift's transform is undone, so the words stay put while the picture above
    // them moves.
    const QRectF texts = cell();
    double y = area.bottom() + env.pick(20, 28);
    if (m_chosen) {
        painter.fillRect(QRectF(texts.left(), y, env.px(32), env.px(3)), env.accent);
    }
    // The bar's height is added whether or not the bar was drawn, so the name does not jump when
    // the card is chosen.
    y += env.px(3) + env.pick(10, 14);
    // The texts are laid out once per width and size: a card repaints often.
    if (!m_texts || m_texts->width != texts.width() || m_texts->compact != env.compact ||
        m_texts->scale != env.scale) {
        TextStyle nameStyle;
        nameStyle.font = Theme::serifFont(env.pick(22, 26));
        nameStyle.color = Theme::paper;
        m_texts.emplace(
            Texts{texts.width(), env.compact, env.scale,
                  TextBox(cutText(m_layout.name, GuestText::name), nameStyle, texts.width(), 1, 0.7),
                  labelText(env, countLine(m_layout), 0.66, Theme::paper, texts.width(), 0.8)});
    }
    m_texts->name.paint(painter, QPointF(texts.left(), y));
    y += m_texts->name.size().height() + env.px(6);
    m_texts->count.paint(painter, QPointF(texts.left(), y));
}

// ---- Screen ---------------------------------------------------------------------------------------

SelectFormatView::Layout SelectFormatView::layout(const QSizeF& size, const GuestEnvironment& env,
                                                  qint64 choices) {
    // Everything here derives from the arguments alone, with no widget touched, so it can be
    // called at any time and gives equal results for equal input.
    Layout l;
    l.margin = env.pick(48, 72);
    const double contentWidth = std::max(1.0, size.width() - 2 * l.margin);
    const QSizeF back = BackButton::naturalSize(env, QStringLiteral("Back"));
    const TopBarLayout bar =
        topBarLayout(env, l.margin, env.pick(24, 40), contentWidth, back, stepLabelSize(env, 1, 3));
    l.topBar = bar.row;
    l.back = bar.leading;

    const TextBox label = labelText(env, QStringLiteral("Pick a keepsake"), 0.74);
    l.label = QRectF(QPointF(l.margin, l.topBar.bottom() + env.pick(8, 20)), label.size());
    const TextBox heading(QStringLiteral("Choose your print."), heroStyle(env.pick(56, 72)), contentWidth);
    l.heading = QRectF(QPointF(l.margin, l.label.bottom() + env.px(8)), heading.size());
    l.hairline = QPointF(l.margin, l.heading.bottom() + env.pick(20, 28));
    l.hairlineWidth = contentWidth;

    const double top = l.hairline.y() + 1 + env.pick(24, 36);
    const double bottom = size.height() - env.pick(24, 48);
    // In a window too low for the heading the height stops at 0, and the grid then falls back on
    // its smallest box.
    l.grid = QRectF(l.margin, top, contentWidth, std::max(0.0, bottom - top));
    l.picker = PickerGrid::compute(choices, l.grid.width(), l.grid.height(), env.compact, env.scale);

    const PickerGrid& g = l.picker;
    const double cardHeight = g.box + g.labelHeight;
    const double total = double(g.rows) * cardHeight + double(g.rows - 1) * g.rowGap;
    // Centres all rows in the space available. If they are taller than the grid, they stick out
    // equally above and below. Cards fill row by row from the left, and a short last row stays
    // left-aligned.
    const double y0 = l.grid.top() + (l.grid.height() - total) / 2;
    for (qint64 i = 0; i < choices; ++i) {
        const qint64 row = i / g.cols;
        const qint64 col = i % g.cols;
        l.cards.append(QRectF(l.grid.left() + double(col) * (g.colWidth + g.colGap),
                              y0 + double(row) * (cardHeight + g.rowGap), g.colWidth, cardHeight));
    }
    return l;
}

SelectFormatView::SelectFormatView(GuestModel& model, QWidget* parent)
    : GuestScreen(model, parent), m_back(new BackButton(QStringLiteral("Back"), this)),
      m_preview(new PreparedImage(this)) {
    connect(m_back, &QAbstractButton::clicked, this,
            [this] { this->model().sendIntent(BoothIntent(BoothIntent::StartOver{})); });
    connect(m_preview, &PreparedImage::ready, this, [this] {
        for (qsizetype i = 0; i < m_cards.size(); ++i) {
            m_cards[i]->setPictures(m_art[i]->image(), m_preview->image());
        }
    });
    connect(&model, &GuestModel::previewChanged, this, &SelectFormatView::requestPictures);
    connect(&model, &GuestModel::layoutArtChanged, this, &SelectFormatView::requestPictures);
    // The cards come first, because requestPictures() walks them and matches the model's art to
    // them by index.
    connect(&model, &GuestModel::stateChanged, this, [this] {
        rebuildCards();
        requestPictures();
        update();
    });
    rebuildCards();
}

SelectFormatView::~SelectFormatView() = default;

// Asks for the whole chain: a camera stream, each card's finished picture and each layout's art.
// One missing link keeps the screen from counting as ready.
bool SelectFormatView::picturesReady() const {
    if (!m_preview->isStreamReady()) {
        return false;
    }
    for (const LayoutChoice* card : m_cards) {
        if (!card->isPictureReady()) {
            return false;
        }
    }
    for (const PreparedImage* art : m_art) {
        if (!art->isReady()) {
            return false;
        }
    }
    return true;
}

void SelectFormatView::rebuildCards() {
    const auto& layouts = model().state().layouts;
    QList<QString> ids;
    for (const auto& layout : layouts) {
        ids << layout.id;
    }
    // With the same ids in the same order the cards stay, and with them their springs and finished
    // pictures. State changes that leave the layouts alone thus cause no flicker.
    if (ids == m_cardIDs && m_cards.size() == layouts.size()) {
        return;
    }
    m_cardIDs = ids;
    qDeleteAll(m_cards);
    qDeleteAll(m_art);
    m_cards.clear();
    m_art.clear();
    for (qint64 i = 0; i < layouts.size(); ++i) {
        auto* card = new LayoutChoice(layouts[i], i, this);
        card->setObjectName(QStringLiteral("LayoutChoice%1").arg(i));
        card->setEnvironment(environment());
        connect(card, &QAbstractButton::clicked, this, [this, i] { choose(i); });
        // Qt leaves a child hidden when it is added to a parent already on screen, so cards made
        // by a later state change need this call.
        card->show();
        m_cards.append(card);
        auto* art = new PreparedImage(this);
        connect(art, &PreparedImage::ready, this, [this, i] {
            if (i < m_cards.size()) {
                m_cards[i]->setPictures(m_art[i]->image(), m_preview->image());
            }
        });
        m_art.append(art);
    }
    // New cards start unchosen; this carries over a choice that is still being shown.
    refreshChosen();
    placeChildren();
}

void SelectFormatView::placeChildren() {
    const Layout l = layout(size(), environment(), m_cards.size());
    m_back->setGeometry(snapped(l.back));
    for (qsizetype i = 0; i < m_cards.size() && i < l.cards.size(); ++i) {
        m_cards[i]->setGeometry(LayoutChoice::geometryFor(l.cards[i], environment().scale));
        // Must follow setGeometry(), whose resize event may already have asked for a picture with
        // the old box. This call replaces that request with the right one.
        m_cards[i]->setGrid(l.picker.box, l.picker.labelHeight);
    }
    requestPictures();
    // While the guest chooses, a worker makes what the countdown after the choice shows first.
    CountdownView::prepareAhead(environment(), size(), devicePixelRatioF(), model().state(),
                                model().preview().size());
}

void SelectFormatView::requestPictures() {
    const Layout l = layout(size(), environment(), m_cards.size());
    const double ratio = devicePixelRatioF();
    PrepSpec preview;
    // One camera picture serves all the cards, so it is sized once from the common box: 204.16 *
    // 1.5 = 306.24, rounded up to 307.
    const int side = static_cast<int>(std::ceil(l.picker.box * kPreviewOversize));
    preview.size = QSize(side, side);
    preview.devicePixelRatio = ratio;
    preview.mode = PrepSpec::Mode::fit;
    preview.mirrored = model().state().previewMirrored;
    m_preview->request(model().preview(), preview);
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        PrepSpec art;
        art.size = layoutPrintSize(m_cards[i]->layout(), l.picker.box).toSize();
        art.devicePixelRatio = ratio;
        art.mode = PrepSpec::Mode::stretch;
        const bool photo = m_cards[i]->layout().kind == CaptureMode::photo;
        // value() gives a null image for an index without art, so a list shorter than the layouts
        // is no error. Cards other than photo ones have no art to draw.
        m_art[i]->request(photo ? model().layoutArt().value(i) : QImage(), art);
    }
}

void SelectFormatView::choose(qint64 index) {
    // Further taps are ignored until the reset below, so one choice cannot send two intents while
    // its animation runs.
    if (m_chosen) {
        return;
    }
    const BoothIntent intent(BoothIntent::SelectLayout{index});
    // With reduced motion there is no lift to wait for: the intent goes at once, and m_chosen
    // stays empty.
    if (environment().reduceMotion) {
        model().sendIntent(intent);
        return;
    }
    m_chosen = index;
    refreshChosen();
    // The choice is sent even when the screen is gone by then: the model outlives it.
    GuestModel* target = &model();
    QTimer::singleShot(Theme::Durations::chooseSend, target,
                       [target, intent] { target->sendIntent(intent); });
    // The number ties the reset to this choice, so an earlier timer cannot clear a later one. The
    // view is this timer's context, so it lapses with the screen; if the screen is still there,
    // the cards return to rest and can be tapped again.
    const qint64 generation = ++m_chooseGeneration;
    QTimer::singleShot(Theme::Durations::chooseReset, this, [this, generation] {
        if (generation == m_chooseGeneration) {
            m_chosen.reset();
            refreshChosen();
        }
    });
}

void SelectFormatView::refreshChosen() {
    for (LayoutChoice* card : m_cards) {
        // Without a choice both flags are false and the card is at rest. With card 2 of four
        // chosen, that one lifts and the other three dim.
        const bool chosen = m_chosen && *m_chosen == card->index();
        const bool dimmed = m_chosen && *m_chosen != card->index();
        card->setChosen(chosen, dimmed);
    }
}

void SelectFormatView::resizeEvent(QResizeEvent* event) {
    GuestScreen::resizeEvent(event);
    placeChildren();
}

void SelectFormatView::environmentChanged() {
    placeChildren();
}

void SelectFormatView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    const GuestEnvironment& env = environment();
    paintTableBackground(painter, QRectF(rect()), QPointF(0.45, 0.62));
    const Layout l = layout(size(), env, m_cards.size());
    // Under a card that lifts or dims only the table is repainted: the words above the grid are set
    // only when their part of the screen is.
    if (!event->rect().intersects(QRectF(0, 0, width(), l.hairline.y() + 1).toAlignedRect())) {
        return;
    }
    // The step numbers, texts, sizes and widths here repeat those measured in layout(). Changing
    // one side alone would move the words out of their rectangles.
    paintStepLabel(painter, env, l.topBar.right(), l.topBar.center().y(), 1, 3);
    labelText(env, QStringLiteral("Pick a keepsake"), 0.74).paint(painter, l.label.topLeft());
    TextBox(QStringLiteral("Choose your print."), heroStyle(env.pick(56, 72)), l.hairlineWidth)
        .paint(painter, l.heading.topLeft());
    paintHairline(painter, l.hairline, l.hairlineWidth);
}

} // namespace Snapwell
