/*
 * Draws the operator's window: the dashboard itself paints the backdrop, label, title and rule, an
 * opaque panel shows the camera or a still, and a scrollable column holds the status rows and
 * actions. Changes in the engine, camera kind, display or preview rate go through engineChanged(),
 * which either calls refresh() to push new values down or marks a hidden dashboard stale. Geometry
 * comes from static layout functions that keep no state and run again for placing and painting.
 * The compact flag must reach the children before the column's height is measured, so
 * placeChildren() updates it first.
 */
#include "booth/views/OperatorDashboard.h"

#include "booth/engine/AppState.h"
#include "booth/views/CameraPreview.h"
#include "booth/views/OperatorSymbols.h"
#include "camera/CameraManager.h"
#include "uikit/Components.h"
#include "uikit/PreparedImage.h"
#include "uikit/PrintVisuals.h"
#include "uikit/Symbols.h"

#include <QEvent>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScroller>

#include <cmath>

namespace Snapwell {

using Omberly::BoothScreen;

namespace {

// ---- Metrics (compact / regular where there are two) ----------------------------------------------

double pick(bool compact, double compactValue, double regularValue) {
    return compact ? compactValue : regularValue;
}

constexpr double kMargin = 48;
constexpr double kTopBarTop = 24;
constexpr double kGearSize = 64;
// The gear's tap area reaches past the margin so that its glyph lines up with the content's edge.
constexpr double kGearOutset = 20;
constexpr double kLabelOpacity = 0.74;
constexpr double kTitleTop = 8;
constexpr double kTitleMinScale = 0.6;
constexpr double kRowGap = 48;
constexpr double kColumnWidth = 400;
// Where the table's glow sits on the dashboard, as a share of its size.
constexpr QPointF kGlowCenter{0.35, 0.55};

// Preview panel.
constexpr double kPanelRadius = 3;
constexpr double kStillPadding = 24;
constexpr double kCaptionInset = 24;
constexpr double kCaptionSymbolSize = 15;
constexpr double kCaptionGap = 10;
constexpr double kCaptionOpacity = 0.9;
constexpr double kCaptionSymbolOpacity = 0.8;
constexpr double kCaptionMinScale = 0.8;
constexpr double kShadeOpacity = 0.8;

// Status rows.
constexpr double kStatusSpacing = 16;
constexpr double kStatusTitleGap = 6;
constexpr double kStatusTitleOpacity = 0.6;
constexpr double kStatusValueMinScale = 0.8;
constexpr double kStatusLeastFlexible = 16;
constexpr double kDotSize = 8;
// In the compact form a title takes no more than this share of the line.
constexpr double kCompactTitleShare = 0.6;
constexpr double kActionsGap = 32;

// Larger rates are no rate a camera preview has: shown as unknown.
constexpr double kLargestRate = 1e6;

TextStyle valueStyle(bool compact) {
    TextStyle style;
    style.font = Theme::serifFont(pick(compact, 18, 20));
    style.color = Theme::paper;
    return style;
}

// The height of one line in a style, whatever its text (an empty text has no height of its own).
double lineHeight(const TextStyle& style) {
    return TextBox(QStringLiteral("Ag"), style, 0, 1).size().height();
}

QString decimal(qint64 value) {
    return QString::number(value);
}

// The system's short time style. Some locales' short style (the C locale's among them) keeps the
// seconds; the guest screen row wants hours and minutes only.
QString shortTime(const QDateTime& at) {
    // Matches the separator together with the seconds, so "HH:mm:ss" becomes "HH:mm" and "h:mm:ss
    // AP" becomes "h:mm AP". Being static, the expression is built once.
    static const QRegularExpression seconds(QStringLiteral("[:.]s{1,2}"));
    const QLocale locale = QLocale::system();
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(seconds);
    // The moment is converted to local time first, so a time stored in UTC reads as the operator's
    // own clock.
    return locale.toString(at.toLocalTime().time(), format);
}

// A list row of the dashboard's actions. The operator's symbols the guest screens' table does not
// have are drawn here, where the row would draw its own.
class ActionRow : public RuleRow {
public:
    // The base class gets the symbol name too, for the symbols it can draw itself; the copy kept
    // here decides in paintButton() whether this class must add the drawing.
    ActionRow(const QString& title, const QString& systemImage, QWidget* parent)
        : RuleRow(title, systemImage, std::nullopt, parent), m_symbol(systemImage) {}

protected:
    void paintButton(QPainter& painter) override {
        RuleRow::paintButton(painter);
        // A resource path means the shared table has the symbol and the base call above has dealt
        // with it. Going on would draw a second symbol in the same row.
        if (!Symbols::resourcePath(m_symbol).isEmpty()) {
            return;
        }
        // The row's own symbol metrics.
        const double size = environment().pick(18, 20);
        const QRectF bounds(rect());
        // The position is the symbol's centre, so half its side is taken off the right edge to
        // make it end flush with the row.
        OperatorSymbols::paint(painter, m_symbol, size, QFont::Light, Theme::withOpacity(Theme::paper, 0.78),
                               QPointF(bounds.right() - Symbols::side(size) / 2, bounds.center().y()));
    }

private:
    QString m_symbol;
};

} // namespace

// ---- StatusRow ------------------------------------------------------------------------------------

StatusRow::Layout StatusRow::layout(const Content& content, double width, bool compact) {
    Layout l;
    const double padding = pick(compact, 12, 14);
    const TextStyle titleStyle = labelStyle(GuestEnvironment{}, kStatusTitleOpacity);
    const TextStyle values = valueStyle(compact);
    const double titleLine = lineHeight(titleStyle);
    const double valueLine = lineHeight(values);
    // Items 16 apart, the dot last.
    const double contentRight = width - kDotSize - kStatusSpacing;

    if (!compact) {
        // In a row 400 wide the dot and its spacing leave 376, and one more spacing leaves 360 for
        // the text. The floor of 1 keeps the width positive in a very narrow row.
        const double room = std::max(1.0, contentRight - kStatusSpacing);
        l.title.emplace(content.title, titleStyle, room, 1);
        l.value.emplace(content.value, values, room, 1, kStatusValueMinScale);
        // The height is built from full-size line heights and not from the measured texts, so a
        // shrunken value or an empty one leaves it unchanged. It depends on the form alone, which
        // is why new content needs no new placing.
        l.height = padding + titleLine + kStatusTitleGap + valueLine + padding;
        l.titleAt = QPointF(0, padding + (titleLine - l.title->size().height()) / 2);
        const double valueTop = padding + titleLine + kStatusTitleGap;
        // A value that was scaled down is shorter than its line, so it is centred in the line
        // instead of hanging from its top.
        l.valueAt = QPointF(0, valueTop + (valueLine - l.value->size().height()) / 2);
    } else {
        // Title, a flexible space of at least 16, value: all on one line.
        const double room =
            std::max(1.0, contentRight - kStatusSpacing - kStatusLeastFlexible - kStatusSpacing);
        const double natural = TextBox(content.title, titleStyle, 0, 1).size().width();
        // At a width of 400 the room is 376 - 16 - 16 - 16 = 328, so the title gets at most 196.8.
        // A title shorter than that takes only its natural width and leaves the rest to the value.
        const double titleWidth = std::min(natural, room * kCompactTitleShare);
        l.title.emplace(content.title, titleStyle, std::max(1.0, titleWidth), 1);
        // The value gets what the title really used up, not what it was allowed: with a room of
        // 328 and a title 100 wide, 228 remain.
        const double valueWidth = std::max(1.0, room - l.title->size().width());
        l.value.emplace(content.value, values, valueWidth, 1, kStatusValueMinScale, Qt::AlignRight);
        const double line = std::max(titleLine, valueLine);
        l.height = padding + line + padding;
        const double center = l.height / 2;
        l.titleAt = QPointF(0, center - l.title->size().height() / 2);
        // The value ends at contentRight in the compact form, so the values of the rows line up on
        // the right, just before the dots.
        l.valueAt = QPointF(contentRight - l.value->size().width(), center - l.value->size().height() / 2);
    }
    l.dot = QRectF(width - kDotSize, l.height / 2 - kDotSize / 2, kDotSize, kDotSize);
    return l;
}

StatusRow::StatusRow(QWidget* parent) : QWidget(parent) {
    // The row only displays, so mouse events pass through it to the column behind.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StatusRow::setContent(const Content& content) {
    // Each refresh of the dashboard sends contents to the rows, changed or not. Equal content ends
    // here, without a repaint or a new accessible name.
    if (content == m_content) {
        return;
    }
    m_content = content;
    // Read as one element: title, value and what the dot says.
    setAccessibleName(content.title + QStringLiteral(", ") + content.value + QStringLiteral(", ") +
                      (content.ok ? QStringLiteral("OK") : QStringLiteral("Problem")));
    // A repaint is enough, since the row's height does not depend on its texts.
    update();
}

void StatusRow::setCompact(bool compact) {
    if (compact == m_compact) {
        return;
    }
    m_compact = compact;
    // This repaints but does not resize, although the two forms differ in height. The owner has to
    // place the rows again afterwards, as StatusColumn::setEnvironment() does.
    update();
}

double StatusRow::rowHeight() const {
    // The fixed column width can stand in for the real one because the height does not vary with
    // the width.
    return layout(m_content, kColumnWidth, m_compact).height;
}

void StatusRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // The layout is worked out at each paint from the current width, so nothing cached can go
    // stale after a resize.
    const Layout l = layout(m_content, width(), m_compact);
    l.title->paint(painter, l.titleAt);
    l.value->paint(painter, l.valueAt);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_content.ok ? Theme::confirm : Theme::cancel);
    painter.drawEllipse(l.dot);
}

// ---- Status column --------------------------------------------------------------------------------

// The five status rows and the three actions, each followed by a hairline. In its plain form the
// actions sit at the bottom of the height it is given; when it scrolls, 32 points below the rows.
class OperatorDashboard::StatusColumn : public QWidget {
public:
    explicit StatusColumn(QWidget* parent = nullptr) : QWidget(parent) {
        for (int i = 0; i < 5; ++i) {
            rows.append(new StatusRow(this));
        }
        reset =
            new ActionRow(QStringLiteral("Reset to welcome"), QStringLiteral("arrow.uturn.backward"), this);
        showHere = new ActionRow(QStringLiteral("Show guest screen here"), QStringLiteral("macwindow"), this);
        disconnectIPad =
            new ActionRow(QStringLiteral("Disconnect guest screen"), QStringLiteral("xmark"), this);
        reset->setObjectName(QStringLiteral("resetToWelcome"));
        showHere->setObjectName(QStringLiteral("showGuestScreenHere"));
        disconnectIPad->setObjectName(QStringLiteral("disconnect"));
    }

    QList<StatusRow*> rows;
    RuleRow* reset;
    RuleRow* showHere;
    RuleRow* disconnectIPad;

    QList<RuleRow*> actions() const { return {reset, showHere, disconnectIPad}; }

    void setContents(const QList<StatusRow::Content>& contents) {
        // Contents are matched to rows by position, so the order of
        // OperatorDashboard::statusRows() is the order on screen. If the lists differ in length,
        // the surplus on either side is ignored.
        for (qsizetype i = 0; i < rows.size() && i < contents.size(); ++i) {
            rows[i]->setContent(contents[i]);
        }
    }

    void setEnvironment(const GuestEnvironment& environment) {
        for (StatusRow* row : std::as_const(rows)) {
            row->setCompact(environment.compact);
        }
        for (RuleRow* action : actions()) {
            action->setEnvironment(environment);
        }
        // Placing comes last because the heights of rows and actions depend on the metrics just
        // set.
        place();
    }

    // The height with the least gap before the actions.
    double naturalHeight() const {
        // Each item counts with 1 for its hairline. With rows 60 tall and actions 50 tall this
        // gives 32 + 5 × 61 + 3 × 51 = 490. Beyond that, place() hands out spare height as a
        // larger gap.
        double height = kActionsGap;
        for (const StatusRow* row : rows) {
            height += row->rowHeight() + 1;
        }
        for (const RuleRow* action : actions()) {
            height += action->heightForWidth(kColumnWidth) + 1;
        }
        return height;
    }

    bool scrolls() const { return m_scrolls; }
    void setScrolls(bool scrolls) {
        m_scrolls = scrolls;
        // Placing happens here too, because a change of mode without a change of size brings no
        // resize event.
        place();
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (const double y : std::as_const(m_hairlines)) {
            paintHairline(painter, QPointF(0, y), width());
        }
    }

private:
    void place() {
        // The hairlines are collected again during placing and drawn in paintEvent(), so old
        // positions must go first or they would be painted as well.
        m_hairlines.clear();
        const int w = width();
        double y = 0;
        const auto stack = [&](QWidget* item, double height) {
            item->setGeometry(0, static_cast<int>(std::lround(y)), w, static_cast<int>(std::lround(height)));
            // Heights are rounded before they are added up, so fractions do not build up from row
            // to row. A first row of 60.4 covers 0 to 60, its hairline lies at 60 and the next row
            // starts at 61.
            y += std::round(height);
            m_hairlines.append(y);
            y += 1;
        };
        for (StatusRow* row : std::as_const(rows)) {
            stack(row, row->rowHeight());
        }
        // The plain form pushes the actions to the bottom.
        const double gap =
            m_scrolls ? kActionsGap : std::max(kActionsGap, height() - naturalHeight() + kActionsGap);
        // The natural height already holds the least gap, so that gap is added back to the spare
        // height. With a natural height of 490 in a column of 600 the gap is 142: the rows end at
        // 305, the actions start at 447 and end at 600.
        y += gap;
        for (RuleRow* action : actions()) {
            stack(action, action->heightForWidth(double(w)));
        }
        update();
    }

    bool m_scrolls = false;
    QList<double> m_hairlines;
};

// ---- Preview panel ---------------------------------------------------------------------------------

// What the guest sees, with the caption over a shade at the bottom. Opaque, so that a camera frame
// repaints the panel alone.
class OperatorDashboard::PreviewPanel : public QWidget {
public:
    PreviewPanel(CameraManager& camera, QWidget* parent)
        : QWidget(parent), m_camera(new CameraPreview(camera, false, this)),
          m_still(new PreparedImage(this)) {
        // Qt does not clear the background of such a widget, so paintEvent() has to cover all of
        // it, including the corners outside the rounded shape.
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(m_camera, &CameraPreview::changed, this, [this] {
            // A late camera frame must not cause repaints while a still is on show.
            if (m_picture == Picture::camera) {
                update();
            }
        });
        // A still is requested in prepare() and may arrive later, so its arrival triggers the
        // repaint.
        connect(m_still, &PreparedImage::ready, this, qOverload<>(&QWidget::update));
    }

    Picture picture() const { return m_picture; }
    const QString& caption() const { return m_caption; }

    void present(Picture picture, const QImage& still, const QString& caption) {
        // The comparison has to come before the members are overwritten. The still is not part of
        // it: when only the image is new, the repaint comes from the still's ready signal.
        const bool changed = picture != m_picture || caption != m_caption;
        m_picture = picture;
        m_stillSource = still;
        if (caption != m_caption) {
            m_caption = caption;
            // Dropping the laid-out text makes paintCaption() build it again from the new caption.
            m_captionText.reset();
        }
        prepare();
        if (changed) {
            update();
        }
    }

    // Only the source now on show counts, so a still left over from an earlier screen does not
    // hold this back.
    bool isSettled() const { return m_picture == Picture::camera ? m_camera->isReady() : m_still->isReady(); }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The caption is fitted to the panel's width, and the still and camera are prepared for
        // its size, so a resize makes both out of date.
        m_captionText.reset();
        prepare();
    }
    void showEvent(QShowEvent*) override { prepare(); }
    // The preview is switched off while the panel is hidden; showEvent() switches it on again
    // through prepare(), if the camera is the picture.
    void hideEvent(QHideEvent*) override { m_camera->setActive(false); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                               QPainter::TextAntialiasing);
        const QRectF bounds(rect());
        // The corners are painted before the clip is set, because the rounded clip would cut away
        // exactly the pixels they cover.
        paintCorners(painter);

        QPainterPath shape;
        shape.addRoundedRect(bounds, kPanelRadius, kPanelRadius);
        painter.save();
        painter.setClipPath(shape);
        if (m_picture == Picture::camera) {
            m_camera->paint(painter, bounds);
        } else {
            painter.fillRect(bounds, Theme::ink);
            const QImage& still = m_still->image();
            // Until a still has been prepared the image is null, and the panel shows plain ink
            // under the shade and caption.
            if (!still.isNull()) {
                paintImageView(painter, stillArea(), still, false);
            }
        }
        // The shade runs from clear at mid-height to 0.8 at the bottom edge. In a panel 600 tall
        // it starts at 300 and has an opacity of about 0.4 at 450, so the caption stays readable
        // over a bright picture.
        QLinearGradient shade(0, bounds.center().y(), 0, bounds.bottom());
        shade.setColorAt(0, Qt::transparent);
        shade.setColorAt(1, Theme::withOpacity(Theme::ink, kShadeOpacity));
        painter.fillRect(QRectF(0, bounds.center().y(), bounds.width(), bounds.height() / 2), shade);
        paintCaption(painter);
        painter.restore();

        // The outline is drawn after the clip is lifted. The inset of 0.5 puts the middle of the
        // 1-wide pen half a unit inside the edge so that the whole line falls within the panel,
        // and the radius shrinks by the same amount, from 3 to 2.5.
        painter.setPen(QPen(Theme::hairline, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius - 0.5,
                                kPanelRadius - 0.5);
    }

private:
    QRectF stillArea() const {
        return QRectF(rect()).adjusted(kStillPadding, kStillPadding, -kStillPadding, -kStillPadding);
    }

    void prepare() {
        const double ratio = devicePixelRatioF();
        m_camera->setSize(size(), ratio);
        // The camera preview runs only while it can be seen: showing a still stops it, and so does
        // a hidden panel.
        m_camera->setActive(m_picture == Picture::camera && isVisible());
        if (m_picture == Picture::camera) {
            return;
        }
        PrepSpec spec;
        // The still is prepared for the very area it is painted into: a panel of 800 by 600 leaves
        // 752 by 552 inside the padding. The pixel ratio goes along for sharpness on dense
        // screens.
        spec.size = stillArea().size().toSize();
        spec.devicePixelRatio = ratio;
        spec.mode = PrepSpec::Mode::fit;
        m_still->request(m_stillSource, spec);
    }

    // Outside the rounded corners the dashboard's backdrop shows, painted here since the panel is
    // opaque.
    void paintCorners(QPainter& painter) {
        const QWidget* host = parentWidget();
        if (host == nullptr) {
            return;
        }
        const double r = kPanelRadius;
        QRegion corners;
        corners += QRect(0, 0, int(r), int(r));
        corners += QRect(width() - int(r), 0, int(r), int(r));
        corners += QRect(0, height() - int(r), int(r), int(r));
        corners += QRect(width() - int(r), height() - int(r), int(r), int(r));
        painter.save();
        // The clip is set before the translation because the corner squares are in the panel's
        // coordinates, while the backdrop below is painted in the host's.
        painter.setClipRegion(corners);
        // Shifting by the panel's position puts the origin at the host's top left. The glow is
        // then computed over the whole dashboard and meets the surrounding backdrop without a
        // seam.
        painter.translate(-QPointF(pos()));
        paintBackdrop(painter, QRectF(host->rect()));
        painter.restore();
    }

    void paintCaption(QPainter& painter) {
        const double side = Symbols::side(kCaptionSymbolSize);
        const double textLeft = kCaptionInset + side + kCaptionGap;
        // The text is laid out at the first paint and kept until the caption or the panel's size
        // changes, so camera frames do not measure it again.
        if (!m_captionText) {
            m_captionText.emplace(labelText(GuestEnvironment{}, m_caption, kCaptionOpacity, Theme::paper,
                                            std::max(1.0, width() - textLeft - kCaptionInset),
                                            kCaptionMinScale));
        }
        const double line = std::max(side, m_captionText->size().height());
        // Symbol and text share one centre line, placed so that the taller of the two ends 24
        // above the bottom. In a panel 600 tall with a line of 20 the centre is at 600 - 24 - 10 =
        // 566.
        const double center = height() - kCaptionInset - line / 2;
        OperatorSymbols::paint(painter, QStringLiteral("ipad.landscape"), kCaptionSymbolSize, QFont::Normal,
                               Theme::withOpacity(Theme::paper, kCaptionSymbolOpacity),
                               QPointF(kCaptionInset + side / 2, center));
        m_captionText->paint(painter, QPointF(textLeft, center - m_captionText->size().height() / 2));
    }

    CameraPreview* m_camera;
    PreparedImage* m_still;
    Picture m_picture = Picture::camera;
    QImage m_stillSource;
    QString m_caption;
    std::optional<TextBox> m_captionText;
};

// ---- Pure decisions --------------------------------------------------------------------------------

OperatorDashboard::Picture OperatorDashboard::picture(BoothScreen screen, bool hasCollage, bool hasLastShot) {
    // A still needs both its screen and its image. A result screen without a collage, or a review
    // without a shot, falls through to the camera, so the panel is not left empty.
    if (screen == BoothScreen::result && hasCollage) {
        return Picture::collage;
    }
    if (screen == BoothScreen::review && hasLastShot) {
        return Picture::lastShot;
    }
    return Picture::camera;
}

QString OperatorDashboard::guestScreenLabel(const ScreenFacts& facts) {
    // There is no default case; a value outside those listed leaves the switch and gives an empty
    // label.
    switch (facts.screen) {
    case BoothScreen::attract:
        return QStringLiteral("Welcome");
    case BoothScreen::selectFormat:
        return QStringLiteral("Choosing a layout");
    case BoothScreen::countdown:
        // No number at the moment of the shot.
        return QStringLiteral("Countdown · ") +
               (facts.countdownValue ? decimal(*facts.countdownValue) : QStringLiteral("📸"));
    case BoothScreen::review:
        // The index counts from 0 and the label from 1: index 0 with 4 shots reads "Reviewing
        // photo 1 of 4".
        return QStringLiteral("Reviewing photo ") + decimal(facts.shotIndex + 1) + QStringLiteral(" of ") +
               decimal(facts.shotsRequired);
    case BoothScreen::processing:
        return QStringLiteral("Making the print");
    case BoothScreen::result:
        return facts.printCount < 1 ? QStringLiteral("Result") : QStringLiteral("Result · printed");
    case BoothScreen::error:
        return QStringLiteral("Error");
    }
    return QString();
}

QString OperatorDashboard::caption(const QString& guestScreenLabel) {
    return QStringLiteral("Guest sees · ") + guestScreenLabel;
}

QString OperatorDashboard::guestScreenValue(const LinkStatus::Display& display,
                                            std::optional<double> previewRate) {
    QString value = display.name;
    // Without a valid time the "since" part is left out and the name stands alone.
    if (display.connectedAt.isValid()) {
        value += QStringLiteral(" · since ") + shortTime(display.connectedAt);
    }
    // A rate that is no number of frames (not finite, negative or absurd) is left out.
    if (previewRate && std::isfinite(*previewRate) && *previewRate >= 0 && *previewRate < kLargestRate) {
        // The fraction is cut off, not rounded: 29.97 reads "29 fps". The limits checked above
        // also keep the conversion to an integer within range. A rate of 0 is shown.
        value += QStringLiteral(" · ") + decimal(static_cast<qint64>(std::trunc(*previewRate))) +
                 QStringLiteral(" fps");
    }
    return value;
}

QList<StatusRow::Content> OperatorDashboard::statusRows(const StatusFacts& f) {
    // An empty name counts as no name, so the row falls back to other wording instead of showing a
    // blank.
    const bool named = f.printerName && !f.printerName->isEmpty();
    QString printer = QStringLiteral("Not found");
    if (f.hasPrinter) {
        printer = named ? *f.printerName : QStringLiteral("System default");
    } else if (f.printerStatus.state == PrinterStatus::State::paused ||
               f.printerStatus.state == PrinterStatus::State::rejecting) {
        // The queue is there but will not print: its state and the print system's reason, where the
        // operator looks for the printer.
        const QString queue = named                             ? *f.printerName
                              : f.printerStatus.queue.isEmpty() ? QStringLiteral("System default")
                                                                : f.printerStatus.queue;
        printer = queue + QStringLiteral(" · ") + f.printerStatus.text();
    }
    QString prints = decimal(f.eventPrints);
    bool printsOK = true;
    if (f.printLimitPerEvent) {
        prints += QStringLiteral(" of ") + decimal(*f.printLimitPerEvent);
        // The dot turns red as soon as the limit is reached, not when it is passed: 49 of 50 is
        // fine, 50 of 50 is not. Without a limit it stays green.
        printsOK = f.eventPrints < *f.printLimitPerEvent;
    }
    // The order must match the rows of StatusColumn, which are filled by position. The guest
    // screen and saved sessions are plain information and do not turn red.
    return {
        {QStringLiteral("Guest screen"), guestScreenValue(f.display, f.previewRate), true},
        {QStringLiteral("Camera"), f.cameraKind, f.cameraReady},
        {QStringLiteral("Printer"), printer, f.hasPrinter},
        {QStringLiteral("Prints this event"), prints, printsOK},
        {QStringLiteral("Sessions saved"), decimal(f.sessionsSaved) + QStringLiteral(" for this event"),
         true},
    };
}

bool OperatorDashboard::isCompact(const QSizeF& size) {
    return size.height() < Theme::compactBelowHeight;
}

OperatorDashboard::Layout OperatorDashboard::layout(const QSizeF& size, const QString& eventName,
                                                    double columnHeight) {
    Layout l;
    const bool compact = isCompact(size);
    l.compact = compact;
    // The floor of 1 keeps the text and column widths positive in a window narrower than its two
    // margins.
    const double contentWidth = std::max(1.0, size.width() - 2 * kMargin);

    l.labelText.emplace(labelText(GuestEnvironment{}, QStringLiteral("Operator"), kLabelOpacity));
    const TopBarLayout bar = topBarLayout(GuestEnvironment{}, kMargin, kTopBarTop, contentWidth,
                                          l.labelText->size(), QSizeF(kGearSize, kGearSize));
    l.topBar = bar.row;
    l.label = bar.leading;
    l.gear = bar.trailing.translated(kGearOutset, 0);

    // The title keeps the height of a full-size line however far a long name shrinks.
    const TextStyle titleStyle = heroStyle(pick(compact, 44, 56));
    l.titleText.emplace(eventName, titleStyle, contentWidth, 1, kTitleMinScale);
    const double titleLine = std::max(lineHeight(titleStyle), l.titleText->size().height());
    const double titleTop = bar.row.bottom() + kTitleTop;
    // The title is centred in the height reserved for it, so a name scaled down to fit does not
    // move the hairline or what lies below.
    l.title = QRectF(kMargin, titleTop + (titleLine - l.titleText->size().height()) / 2,
                     l.titleText->size().width(), l.titleText->size().height());

    double y = titleTop + titleLine + pick(compact, 16, 24);
    l.hairline = QPointF(kMargin, y);
    l.hairlineWidth = contentWidth;
    y += 1 + pick(compact, 24, 32);
    // In a very short window the bottom margin would end above the row's top; the row then gets
    // height 0 rather than a negative one.
    const double bottom = std::max(y, size.height() - pick(compact, 32, 48));
    const double rowHeight = bottom - y;

    const double columnWidth = std::min(kColumnWidth, contentWidth);
    // The column is flush right and the panel takes what is left. At a window width of 1280 the
    // content is 1184 wide, the column starts at 832 and the panel runs from 48 to 784. At 500
    // nothing is left and the panel's width is 0.
    const double columnLeft = kMargin + contentWidth - columnWidth;
    l.column = QRectF(columnLeft, y, columnWidth, rowHeight);
    l.panel = QRectF(kMargin, y, std::max(0.0, columnLeft - kRowGap - kMargin), rowHeight);
    // A column that fits exactly does not scroll.
    l.scrolls = columnHeight > rowHeight;
    return l;
}

void OperatorDashboard::paintBackdrop(QPainter& painter, const QRectF& area) {
    // The glow's centre is a share of the area, so callers pass the whole dashboard's rectangle
    // even when, like the panel's corners, they need only a small part of it.
    painter.fillRect(area, Theme::canvas);
    paintTableBackground(painter, area, kGlowCenter);
}

// ---- The dashboard ---------------------------------------------------------------------------------

OperatorDashboard::OperatorDashboard(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_gear(new IconButton(QStringLiteral("gearshape"), kGearSize,
                                                             QStringLiteral("Admin"), false, false, this)),
      m_panel(new PreviewPanel(state.camera(), this)), m_scroll(new QScrollArea(this)),
      m_column(new StatusColumn) {
    m_gear->setObjectName(QStringLiteral("adminGear"));
    connect(m_gear, &QAbstractButton::clicked, this, [this] { m_state.setPresentingGate(true); });

    m_scroll->setObjectName(QStringLiteral("statusColumn"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The column was created without a parent; the scroll area takes ownership of it here.
    m_scroll->setWidget(m_column);
    // The scroll area fills its widget's background; the backdrop shows through here.
    m_column->setAutoFillBackground(false);
    // A touch screen scrolls the column with a finger; the wheel works as usual.
    QScroller::grabGesture(m_scroll->viewport(), QScroller::TouchGesture);

    // The reset goes straight to the engine. The other two actions concern the linked display, so
    // they are passed on as signals for the owner to handle.
    connect(m_column->reset, &QAbstractButton::clicked, this, [this] { m_state.startOver(); });
    connect(m_column->showHere, &QAbstractButton::clicked, this,
            &OperatorDashboard::showGuestScreenRequested);
    connect(m_column->disconnectIPad, &QAbstractButton::clicked, this,
            &OperatorDashboard::disconnectRequested);

    connect(&state, &AppState::changed, this, &OperatorDashboard::engineChanged);
    // The camera announces a change of kind by its own signal, and that kind is the value of the
    // camera row.
    connect(&state.camera(), &CameraManager::kindChanged, this, &OperatorDashboard::engineChanged);
    // The first fill calls refresh() directly, since engineChanged() would only note the change
    // while the widget is not yet visible.
    refreshEnvironment();
    refresh();
}

// The child widgets are freed by Qt along the parent chain, the column through the scroll area.
OperatorDashboard::~OperatorDashboard() = default;

void OperatorDashboard::setDisplay(const LinkStatus::Display& display) {
    // An unset m_display equals no display, so the first call goes through even with default
    // values.
    if (m_display == display) {
        return;
    }
    m_display = display;
    engineChanged();
}

void OperatorDashboard::setPreviewRate(std::optional<double> rate) {
    // Two unset rates count as equal and end here; passing no rate after a known one clears it
    // from the row.
    if (m_previewRate == rate) {
        return;
    }
    m_previewRate = rate;
    engineChanged();
}

void OperatorDashboard::engineChanged() {
    // A hidden dashboard catches up when it shows again.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    refresh();
}

void OperatorDashboard::refresh() {
    // The mark is cleared on each refresh, so showing the dashboard again does not repeat the work
    // without a new change.
    m_stale = false;
    AppState& s = m_state;
    const BoothScreen screen = s.screen();
    const ScreenFacts facts{screen, s.countdownValue(), s.shotIndex(), s.shotsRequired(), s.printCount()};
    // Both a missing image and an image without pixels count as no collage, so the copy further
    // down reads only an image that exists.
    const bool hasCollage = s.collageImage() && !s.collageImage()->isNull();
    const bool hasShot = s.lastShotImage() && !s.lastShotImage()->isNull();
    const Picture shown = picture(screen, hasCollage, hasShot);
    // The image stays null for the camera, where the panel does not use it.
    QImage still;
    if (shown == Picture::collage) {
        still = *s.collageImage();
    } else if (shown == Picture::lastShot) {
        still = *s.lastShotImage();
    }
    // The panel compares the picture and caption with what it has, so calling this at each change
    // of the engine costs no needless repaint.
    m_panel->present(shown, still, caption(guestScreenLabel(facts)));

    // The settings are read afresh, so what shows is always current.
    const Omberly::ResolvedSettings settings = s.liveSettings();
    StatusFacts status;
    // Before a display has been set, the row is built from a default one.
    status.display = m_display.value_or(LinkStatus::Display{});
    status.previewRate = m_previewRate;
    status.cameraKind = s.camera().kind();
    status.cameraReady = s.cameraReady();
    status.hasPrinter = s.hasPrinter();
    status.printerStatus = s.printerStatus();
    status.printerName = settings.printerName;
    status.eventPrints = s.eventPrints();
    status.printLimitPerEvent = settings.printLimitPerEvent;
    // Kept by the engine: listing the photos folder at every change of the booth is no job for here.
    status.sessionsSaved = s.savedSessions();
    m_column->setContents(statusRows(status));
    // The event's name may have changed.
    update();
}

void OperatorDashboard::refreshEnvironment() {
    GuestEnvironment environment;
    // The accent follows the system's highlight colour, which is why changeEvent() comes back here
    // when the palette changes.
    environment.accent = palette().color(QPalette::Highlight);
    environment.compact = m_compact;
    m_gear->setEnvironment(environment);
    m_column->setEnvironment(environment);
}

OperatorDashboard::Layout OperatorDashboard::currentLayout() const {
    // The column measures itself with the metrics it last received, so this is right only once
    // refreshEnvironment() has run for the current form.
    return layout(QSizeF(size()), m_state.activeEvent().name, m_column->naturalHeight());
}

void OperatorDashboard::placeChildren() {
    const bool compact = isCompact(QSizeF(size()));
    // This has to come before currentLayout(): after crossing the height limit the column would
    // otherwise still report the height of the other form, and the choice whether to scroll would
    // rest on it.
    if (compact != m_compact) {
        m_compact = compact;
        refreshEnvironment();
    }
    const Layout l = currentLayout();
    m_gear->setGeometry(snapped(l.gear));
    m_panel->setGeometry(snapped(l.panel));
    m_scroll->setGeometry(snapped(l.column));
    m_column->setScrolls(l.scrolls);
    // With 400 of space and a natural height of 490 the column becomes 490 tall and scrolls. With
    // 752 of space it fills all 752, and place() widens the gap to 294 so that the actions sit at
    // the bottom.
    const double height = l.scrolls ? m_column->naturalHeight() : l.column.height();
    // The scroll area is not told to resize its widget, so the column's size is set by hand. A new
    // size also makes the column place its items again.
    m_column->resize(static_cast<int>(std::lround(l.column.width())), static_cast<int>(std::ceil(height)));
}

OperatorDashboard::Picture OperatorDashboard::shownPicture() const {
    return m_panel->picture();
}

QString OperatorDashboard::captionText() const {
    return m_panel->caption();
}

QList<StatusRow*> OperatorDashboard::statusRows() const {
    return m_column->rows;
}

bool OperatorDashboard::statusScrolls() const {
    return m_column->scrolls();
}

bool OperatorDashboard::isSettled() const {
    return m_panel->isSettled();
}

void OperatorDashboard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void OperatorDashboard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Changes that came while the dashboard was hidden were only noted; they are made up for here
    // in one refresh.
    if (m_stale) {
        refresh();
    }
}

void OperatorDashboard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        refreshEnvironment();
    }
}

void OperatorDashboard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    paintBackdrop(painter, QRectF(rect()));
    // The layout reads the event's name at each paint, so after a rename the update() in refresh()
    // is enough to show the new title.
    const Layout l = currentLayout();
    l.labelText->paint(painter, l.label.topLeft());
    l.titleText->paint(painter, l.title.topLeft());
    paintHairline(painter, l.hairline, l.hairlineWidth);
}

} // namespace Snapwell
