/*
 * Shows the finished print or animation beside a panel of actions and sends what the guest chooses
 * to the model. Nothing chosen here changes the screen directly: intents go out, and the changed
 * state or pictures come back as signals that rebuild the action rows, lay everything out and
 * request prints from workers. The print falls onto the table once it is composed, and painting
 * derives its position from a spring. Contact sheets are made ahead in small steps, fade in and
 * out as pictures of themselves, and stay open after a send until the booth has answered that
 * send.
 */
#include "guest/ResultView.h"

#include "Omberly/BoothState.h"
#include "booth/engine/GuestNotes.h"
#include "guest/ContactEntryView.h"
#include "guest/GuestModel.h"
#include "guest/GuestText.h"
#include "guest/PreparedPrint.h"
#include "uikit/Components.h"
#include "uikit/PreparedImage.h"
#include "uikit/PrintVisuals.h"
#include "uikit/Symbols.h"

#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScroller>
#include <QTimer>

#include <cmath>
#include <numbers>

namespace Snapwell {

using Omberly::BoothIntent;
using Omberly::BoothState;
using Omberly::CaptureMode;

namespace {

// Smaller than the second copy's tilt, which layout() relies on when it makes room for both with a
// single angle.
constexpr double kResultTilt = -2.4;
constexpr double kLift = 1.6;
constexpr double kDropTilt = 6;
constexpr double kDropLift = 2.2;
constexpr double kDropRise = 90;
// The deepest shadow falls 22 points per unit of lift.
constexpr double kShadowDropPerLift = 22;
constexpr double kDropResponse = 0.75;
constexpr double kDropDamping = 0.72;
// The drop starts once the screen has had a frame to appear and its print is composed, or this long
// after the screen came without a print to show.
constexpr int kDropDelayMs = 16;
constexpr std::chrono::milliseconds kDropWait{1500};
constexpr double kSecondTilt = 3.2;
constexpr double kSecondLift = 1.2;
const QPointF kSecondOffset(22, 12);
constexpr std::chrono::milliseconds kSecondCopyFade{300};
constexpr std::chrono::milliseconds kSheetFade{200};
// The contact sheets are made ahead once the print has settled, one at a time.
constexpr int kSheetPrepareDelayMs = 1200;
constexpr int kSheetPrepareGapMs = 150;
// A sheet's picture is drawn in this many strips, one in each step, so that no single step holds
// up the window for a whole sheet.
constexpr int kSheetPictureBands = 6;
constexpr double kAnimatedMargin = 0.05;
// A frame player never asks for more than 50 pictures a second.
constexpr double kFastestFrame = 0.02;
constexpr double kCaptionMinScale = 0.8;
constexpr double kHeadingLineSpacing = -8;
constexpr double kMinSpacer = 16;
constexpr double kQRCorner = 3;
constexpr double kQRTextGap = 10;
constexpr double kCopiesNumberWidth = 48;
constexpr double kCopiesSpring = 0.5;
constexpr double kCopiesDamping = 0.85;
// Room around a print for its shadow, its tilt and the height it drops from.
constexpr double kPrintReach = 140;

const QString kDone = QStringLiteral("Done");
const QString kDoneSymbol = QStringLiteral("checkmark");

// The picture of each contact sheet, for its fades.
QPixmap& sheetPicture(ContactKind kind) {
    // Each kind has a buffer of its own, so picturing one sheet ahead leaves the other's picture
    // as it was.
    return FadeCover::buffer(kind == ContactKind::email ? FadeCover::Buffer::emailSheet
                                                        : FadeCover::Buffer::phoneSheet);
}

// Takes away spaces and tabs only; a line break at either end stays.
QString trimmedBlanks(QString text) {
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t')) {
        text.remove(0, 1);
    }
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t')) {
        text.chop(1);
    }
    return text;
}

Theme::StyledText headingRuns(const QColor& accent) {
    return Theme::emphasised(QStringLiteral("That's a"), QStringLiteral("keeper."), accent);
}

TextStyle headingStyle(double size, double scale) {
    TextStyle style = heroStyle(size);
    style.lineSpacing = kHeadingLineSpacing * scale;
    return style;
}

TextStyle qrBodyStyle(double size, double scale) {
    TextStyle style;
    style.font = Theme::serifFont(size);
    style.color = Theme::withOpacity(Theme::paper, 0.9);
    style.lineSpacing = 2 * scale;
    return style;
}

const QString kQRBody = QStringLiteral("Your photos,\non your phone.");
const QString kQRLabel = QStringLiteral("Scan to save");

// The QR code's modules scaled without smoothing to `side` pixels, multiplied by the paper colour.
QImage tintedQR(const QImage& qr, int side) {
    // Fast scaling repeats pixels instead of blending them, so the edges between modules stay hard
    // for a scanner. The conversion gives four bytes a pixel, which the loop below needs to read a
    // line as QRgb.
    QImage out = qr.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QColor tint = Theme::paper;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            // Multiplying turns white (255) into exactly the paper colour and leaves black (0)
            // black, so the code blends with its tile and keeps its dark modules.
            line[x] = qRgba(qRed(p) * tint.red() / 255, qGreen(p) * tint.green() / 255,
                            qBlue(p) * tint.blue() / 255, qAlpha(p));
        }
    }
    return out;
}

} // namespace

// ---- CopiesPicker --------------------------------------------------------------------------------

CopiesPicker::CopiesPicker(QWidget* parent)
    : QWidget(parent),
      m_minus(new IconButton(QStringLiteral("minus"), 64, QStringLiteral("Fewer copies"), true, false, this)),
      m_plus(new IconButton(QStringLiteral("plus"), 64, QStringLiteral("More copies"), true, false, this)),
      m_ticker(this, [this] { return !m_change.finished(Motion::now()); }) {
    // The picker only asks. Its own number stays until set() brings the new one from the state, so
    // a request the booth does not grant leaves the display right.
    connect(m_minus, &QAbstractButton::clicked, this, [this] { emit changeRequested(m_copies - 1); });
    connect(m_plus, &QAbstractButton::clicked, this, [this] { emit changeRequested(m_copies + 1); });
}

QString CopiesPicker::copiesLabel(qint64 copies) {
    return copies == 1 ? QStringLiteral("1 copy") : QLocale().toString(copies) + QStringLiteral(" copies");
}

// Static, so that panelLayout() can reserve the room before the picker is placed. place() uses the
// same button size, and the width between the two buttons is what the number is drawn in.
QSizeF CopiesPicker::naturalSize(const GuestEnvironment& env) {
    const double side = env.px(buttonSize(env.compact));
    return QSizeF(2 * side + env.px(kCopiesNumberWidth), side);
}

QSize CopiesPicker::sizeHint() const {
    return naturalSize(m_environment).toSize();
}

// Takes the number from the state. When it differs from the one shown, the old one is kept and a
// spring from 0 to 1 is started, which paintEvent() reads as the progress of the exchange. A first
// call, an unchanged number or reduced motion starts no movement.
void CopiesPicker::set(qint64 copies, qint64 max) {
    // The first number is simply there; later ones count in.
    if (m_set && copies != m_copies && !m_environment.reduceMotion) {
        m_previous = m_copies;
        m_change = Motion::Spring{0, 1, Motion::now(), kCopiesSpring, kCopiesDamping};
        m_ticker.wake();
    }
    m_set = true;
    m_copies = copies;
    m_max = max;
    const bool fewer = fewerAllowed(copies);
    const bool more = moreAllowed(copies, max);
    m_minus->setEnabled(fewer);
    m_plus->setEnabled(more);
    setAccessibleName(copiesLabel(copies));
    update();
    m_minus->update();
    m_plus->update();
}

// The environment is stored before place() runs, because the buttons' size is computed from it.
void CopiesPicker::setEnvironment(const GuestEnvironment& environment) {
    m_environment = environment;
    m_minus->setEnvironment(environment);
    m_plus->setEnvironment(environment);
    place();
    updateGeometry();
    update();
}

void CopiesPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// The buttons sit at the two ends and are centred in the height, so extra width would go between
// them.
void CopiesPicker::place() {
    const int side = static_cast<int>(std::lround(m_environment.px(buttonSize(m_environment.compact))));
    const int top = (height() - side) / 2;
    m_minus->setGeometry(0, top, side, side);
    m_plus->setGeometry(width() - side, top, side, side);
}

void CopiesPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    TextStyle style;
    style.font = Theme::serifFont(m_environment.pick(24, 26), QFont::Medium);
    style.color = Theme::paper;
    // Begins where the left button ends, which holds the number between the buttons as long as the
    // picker has its natural width.
    const QRectF slot(m_environment.px(buttonSize(m_environment.compact)), 0,
                      m_environment.px(kCopiesNumberWidth), height());
    // The new number rises into place as the old one leaves upwards.
    const double t = std::clamp(m_change.value(Motion::now()), 0.0, 1.2);
    const auto drawNumber = [&](qint64 value, double offset, double opacity) {
        if (opacity <= 0.01) {
            return;
        }
        const TextBox number(QLocale().toString(value), style, 0, 1);
        painter.save();
        painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
        number.paint(painter, QPointF(slot.center().x() - number.size().width() / 2,
                                      slot.center().y() - number.size().height() / 2 + offset));
        painter.restore();
    };
    painter.setClipRect(slot);
    // A quarter of the height. In a slot 64 high the travel is 16: at t = 0.25 the old number is 4
    // up at opacity 0.75 and the new one 12 below its place at 0.25. A spring value past 1 lifts
    // the new number slightly above its place, at most by 3.2 here, while the old one is no longer
    // drawn.
    const double travel = 0.5 * slot.height() * 0.5;
    if (m_previous && t < 1.0) {
        drawNumber(*m_previous, -travel * t, 1 - t);
    }
    // Without an earlier number the opacity is fixed at 1, so the first number does not fade in.
    drawNumber(m_copies, travel * (1 - t), m_previous ? t : 1.0);
}

// ---- The panel's scrolling part ------------------------------------------------------------------

class ResultView::Panel : public QWidget {
public:
    // Made without a parent because the scroll area takes it over in setUpTouchScroll(), and owns
    // it from then on.
    explicit Panel(ResultView& view) : QWidget(nullptr), m_view(view) {}

protected:
    // Paints only what is not a widget: heading, rules, QR block and status lines, at the places
    // panelLayout() worked out. These are counted from the panel's own corner, so scrolling needs
    // no correction here. The buttons and rows are children that paint themselves.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                               QPainter::TextAntialiasing);
        const PanelLayout& l = m_view.m_panel;
        const GuestEnvironment& env = l.environment;
        if (l.headingText) {
            l.headingText->paint(painter, l.heading.topLeft());
        }
        for (const double y : l.rules) {
            paintHairline(painter, QPointF(0, y), width());
        }
        if (l.qrTile && l.qrText) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::paper);
            painter.drawRoundedRect(*l.qrTile, env.px(kQRCorner), env.px(kQRCorner));
            const double pad = l.sizes.qrPadding;
            const QRectF code = l.qrTile->adjusted(pad, pad, -pad, -pad);
            const double ratio = devicePixelRatioF();
            // Counted in device pixels, so that each pixel of the tinted code lands on one of the
            // screen: a code 160 wide at a pixel ratio of 2 is made 320 wide.
            const int pixels = static_cast<int>(std::lround(code.width() * ratio));
            const QImage& qr = m_view.model().qrImage();
            // Tinting goes through every pixel, so the result is kept and made again only for
            // another code or another size.
            if (!qr.isNull() && (m_view.m_qrKey != qr.cacheKey() || m_view.m_qrTinted.width() != pixels)) {
                m_view.m_qrTinted = tintedQR(qr, pixels);
                m_view.m_qrTinted.setDevicePixelRatio(ratio);
                m_view.m_qrKey = qr.cacheKey();
            }
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(code.topLeft(), m_view.m_qrTinted);
            painter.restore();
            const TextBox label = labelText(env, kQRLabel);
            label.paint(painter, l.qrText->topLeft());
            // The text width is the one panelLayout() measured with, so the lines break in the
            // same places and the block keeps its height.
            const TextBox body(kQRBody, qrBodyStyle(l.sizes.qrTextSize, env.scale), l.qrText->width());
            body.paint(painter, l.qrText->topLeft() + QPointF(0, label.size().height() + env.px(kQRTextGap)));
        }
        for (const auto& [status, rect] : l.statuses) {
            const StatusLine line(status.text, status.symbol, status.color, l.environment, width(),
                                  GuestText::messageLines);
            line.paint(painter, rect.topLeft(), devicePixelRatioF());
        }
    }

private:
    ResultView& m_view;
};

// ---- Decisions -----------------------------------------------------------------------------------

QString ResultView::eventLine(const BoothState& state) {
    const auto& event = state.event;
    // The branding's title wins whenever it is not empty. A title of blanks alone is therefore
    // chosen, trimmed to nothing below, and leaves just the date; the event's name does not step
    // in for it.
    const QString title =
        event.branding.title && !event.branding.title->isEmpty() ? *event.branding.title : event.name;
    const QString name = cutText(trimmedBlanks(title), GuestText::title);
    const QString date = QLocale().toString(event.date.toLocalTime().date(), QStringLiteral("d MMM yyyy"));
    if (name.isEmpty() || name == QLatin1String("Default event") || name == QLatin1String("My Event")) {
        return date;
    }
    return name + QStringLiteral(" · ") + date;
}

std::optional<QString> ResultView::layoutName(const BoothState& state) {
    // The index comes with the state and may not match its list of layouts, for instance when the
    // list is empty; then there is no name.
    if (state.selectedLayout < 0 || state.selectedLayout >= state.layouts.size()) {
        return std::nullopt;
    }
    return cutText(state.layouts[state.selectedLayout].name, GuestText::name);
}

// Joins what applies. A photo on a layout called "Strip" with 3 copies gives "Strip · 3 copies",
// with one copy just "Strip"; a GIF gives "Strip · Loops". With no layout and nothing to add the
// text is empty, and layout() then keeps no room for a caption.
QString ResultView::caption(const BoothState& state, bool animated) {
    QStringList parts;
    if (const auto name = layoutName(state)) {
        parts << *name;
    }
    if (animated) {
        parts << (state.captureMode == CaptureMode::gif ? QStringLiteral("Loops")
                                                        : QStringLiteral("Back and forth"));
    } else if (state.canPrint && state.printCopies >= 2) {
        parts << QLocale().toString(state.printCopies) + QStringLiteral(" copies");
    }
    return parts.join(QStringLiteral(" · "));
}

// "Print" stands only before anything was printed: one print counted, one under way or automatic
// printing each turn it into "Print again".
QString ResultView::printTitle(const BoothState& state) {
    const bool printing = state.printing.value_or(false);
    const bool automatic = state.printMode == Omberly::PrintMode::automatic;
    return state.printCount == 0 && !printing && !automatic ? QStringLiteral("Print")
                                                            : QStringLiteral("Print again");
}

QString ResultView::printAccessibleName(qint64 copies) {
    if (copies < 2) {
        return QStringLiteral("Print");
    }
    return QStringLiteral("Print ") + QLocale().toString(copies) + QStringLiteral(" copies");
}

// Says nothing after an error, even when earlier prints went through, so that the good news does
// not stand beside the warning.
std::optional<QString> ResultView::sentNote(const BoothState& state) {
    if (state.printError || state.printCount <= 0) {
        return std::nullopt;
    }
    return state.printCount == 1 ? QStringLiteral("Sent to the printer")
                                 : QStringLiteral("%1 prints sent").arg(state.printCount);
}

// The same conditions as the copies part of the caption, so the sheet behind the print and the
// words under it appear together.
bool ResultView::showsSecondCopy(const BoothState& state, bool animated) {
    return !animated && state.canPrint && state.printCopies >= 2;
}

// The order here is the order of the rows in the panel. Asking for a code is left out once there
// is one, since the panel then shows the code itself; this is why a new QR picture has to go
// through rebuild() and not just place().
QList<ResultView::Action> ResultView::secondaryItems(const BoothState& state, bool hasQR) {
    QList<Action> items;
    if (state.shareEnabled && !hasQR) {
        items << Action::qr;
    }
    if (state.emailEnabled) {
        items << Action::email;
    }
    if (state.phoneCollectionEnabled) {
        items << Action::phone;
    }
    return items;
}

QString ResultView::actionTitle(Action action) {
    switch (action) {
    case Action::qr:
        return QStringLiteral("Get a QR code");
    case Action::email:
        return QStringLiteral("Email it to me");
    case Action::phone:
        return QStringLiteral("Leave my number");
    }
    return QString();
}

QString ResultView::actionSymbol(Action action) {
    switch (action) {
    case Action::qr:
        return QStringLiteral("qrcode");
    case Action::email:
        return QStringLiteral("envelope");
    case Action::phone:
        return QStringLiteral("phone");
    }
    return QString();
}

// A print under way comes before the count of those sent. With an error neither is returned, and
// the error shows among the status lines instead.
std::optional<ResultView::Status> ResultView::printStatus(const BoothState& state) {
    const QColor color = Theme::withOpacity(Theme::paper, 0.85);
    if (state.printing.value_or(false) && !state.printError) {
        return Status{QStringLiteral("Printing…"), QStringLiteral("printer"), color};
    }
    if (const auto note = sentNote(state)) {
        return Status{*note, QStringLiteral("checkmark"), color};
    }
    return std::nullopt;
}

// Contact note, print limit and print error, in this order from the top. Whether the contact note
// is a refusal is asked of the whole note, as the cut one may have lost its end.
QList<ResultView::Status> ResultView::statusLines(const BoothState& state) {
    QList<Status> lines;
    if (state.contactNote) {
        const QString note = cutText(*state.contactNote, GuestText::message);
        // A note on something the booth would not do is a warning, not a done deed.
        lines << (GuestNotes::isRefusal(*state.contactNote)
                      ? Status{note, QStringLiteral("exclamationmark.triangle"), Theme::warning}
                      : Status{note, QStringLiteral("checkmark"), Theme::withOpacity(Theme::paper, 0.9)});
    }
    if (state.printLimitNote) {
        lines << Status{cutText(*state.printLimitNote, GuestText::message), QStringLiteral("printer"),
                        Theme::secondary};
    }
    if (state.printError) {
        lines << Status{cutText(*state.printError, GuestText::message),
                        QStringLiteral("exclamationmark.triangle"), Theme::warning};
    }
    return lines;
}

// Tight wins over compact when both are set. The sizes are in unscaled points until the loop has
// run.
ResultView::PanelSizes ResultView::panelSizes(bool compact, bool tight, double scale) {
    PanelSizes s = tight     ? PanelSizes{44, 0, 12, 20, 92, 10, 22, 16, 10, 8, 8}
                   : compact ? PanelSizes{56, 8, 20, 20, 104, 10, 22, 16, 16, 8, 12}
                             : PanelSizes{76, 24, 32, 28, 160, 16, 26, 24, 28, 12, 20};
    // Lists the sizes one by one, so a size added to the struct must be added here as well, or it
    // stays unscaled on a screen drawn at another scale.
    for (double* size : {&s.heading, &s.headingTop, &s.headingRuleTop, &s.qrSpacing, &s.qrSide, &s.qrPadding,
                         &s.qrTextSize, &s.printSpacing, &s.blockPadding, &s.statusSpacing, &s.statusTop}) {
        *size *= scale;
    }
    return s;
}

// Tries up to four arrangements, from roomy to cramped, and returns the first that fits: as the
// environment says, compact, tight, and tight with scrolling, which is taken even if it does not
// fit. Each one is measured in full, with y running down the panel as the next free position. The
// result carries the environment it was measured with, and whoever paints or places from it must
// use that one.
ResultView::PanelLayout ResultView::panelLayout(const BoothState& state, bool hasQR, const QSizeF& panel,
                                                const GuestEnvironment& environment) {
    const double w = std::max(1.0, panel.width());
    for (int candidate = 1; candidate <= 4; ++candidate) {
        PanelLayout l;
        l.candidate = candidate;
        l.tight = candidate >= 3;
        l.scrolling = candidate == 4;
        l.environment = environment;
        // Only the first attempt may be roomy. In an environment that is compact already, the
        // second attempt measures the same as the first.
        l.environment.compact = candidate == 1 ? environment.compact : true;
        const GuestEnvironment& env = l.environment;
        l.sizes = panelSizes(env.compact, l.tight, env.scale);
        const PanelSizes& s = l.sizes;

        double y = s.headingTop;
        l.headingText.emplace(headingRuns(env.accent), headingStyle(s.heading, env.scale), w);
        l.heading = QRectF(QPointF(0, y), l.headingText->size());
        y = l.heading.bottom() + s.headingRuleTop;
        l.rules << y;
        y += 1;

        if (hasQR) {
            y += s.blockPadding;
            // The padding goes around the code on both sides. With a code of 160, padding of 16
            // and spacing of 28 in a panel 510 wide, the tile is 192 wide and the text beside it
            // gets 290.
            const double tile = s.qrSide + 2 * s.qrPadding;
            const double textWidth = std::max(1.0, w - tile - s.qrSpacing);
            const TextBox label = labelText(env, kQRLabel);
            const TextBox body(kQRBody, qrBodyStyle(s.qrTextSize, env.scale), textWidth);
            const double textHeight = label.size().height() + env.px(kQRTextGap) + body.size().height();
            // The taller of tile and text sets the height of the block, and the other one is
            // centred against it.
            const double block = std::max(tile, textHeight);
            l.qrTile = QRectF(0, y + (block - tile) / 2, tile, tile);
            l.qrText = QRectF(tile + s.qrSpacing, y + (block - textHeight) / 2, textWidth, textHeight);
            y += block + s.blockPadding;
            l.rules << y;
            y += 1;
        }

        if (state.canPrint) {
            y += s.blockPadding;
            // With at most one copy allowed there is nothing to pick, and the print button starts
            // at the left edge and takes the full width. rebuild() shows the picker under the same
            // condition; the two must agree, or a picker would be visible without a place.
            const bool picker = state.maxPrintCopies >= 2;
            const QSizeF pickerSize = CopiesPicker::naturalSize(env);
            const double button = env.pick(60, 72);
            const double row = std::max(button, picker ? pickerSize.height() : 0.0);
            double x = 0;
            if (picker) {
                l.picker =
                    QRectF(0, y + (row - pickerSize.height()) / 2, pickerSize.width(), pickerSize.height());
                x = pickerSize.width() + s.printSpacing;
            }
            l.printButton = QRectF(x, y + (row - button) / 2, std::max(1.0, w - x), button);
            y += row + s.blockPadding;
            l.rules << y;
            y += 1;
        }

        for (const Action action : secondaryItems(state, hasQR)) {
            // The height depends on the title and the width, as a long title may need more room in
            // a narrow panel.
            const double h = RuleRow::heightFor(env, actionTitle(action), std::nullopt, w);
            l.rows.append({action, QRectF(0, y, w, h)});
            y += h;
            l.rules << y;
            y += 1;
        }

        const QList<Status> statuses = statusLines(state);
        if (!statuses.isEmpty()) {
            y += s.statusTop;
            for (qsizetype i = 0; i < statuses.size(); ++i) {
                // Each note in as many lines as an error message, so that the ones below it show.
                const StatusLine line(statuses[i].text, statuses[i].symbol, statuses[i].color, env, w,
                                      GuestText::messageLines);
                l.statuses.append({statuses[i], QRectF(QPointF(0, y), line.size())});
                // Spacing goes between lines only, so the last one adds none to the height that
                // has to fit.
                y += line.size().height() + (i + 1 < statuses.size() ? s.statusSpacing : 0);
            }
        }
        l.actionsHeight = y;

        const QSizeF done =
            CapsuleButton::naturalSize(CapsuleButton::Look::secondary, env, kDone, kDoneSymbol);
        double bottom = done.height();
        std::optional<QSizeF> statusSize;
        if (const auto status = printStatus(state)) {
            // The status shares its row with the button, so it may only be as wide as what the
            // button and the gap leave over.
            const StatusLine line(status->text, status->symbol, status->color, env,
                                  std::max(1.0, w - done.width() - env.px(kMinSpacer)));
            statusSize = line.size();
            bottom = std::max(bottom, statusSize->height());
        }
        // In a panel 700 high at scale 1, actions of 600 with a gap of 16 and a bottom row of 60
        // make 676 and fit; actions of 640 make 716, and the next arrangement is tried.
        const bool fits = l.actionsHeight + env.px(kMinSpacer) + bottom <= panel.height();
        if (!fits && candidate < 4) {
            continue;
        }
        // The bottom row is tied to the panel's lower edge and not to the actions, so "Done" stays
        // in place and in sight when the rest scrolls.
        l.bottomRow = QRectF(0, panel.height() - bottom, w, bottom);
        l.done = QRectF(w - done.width(), l.bottomRow.center().y() - done.height() / 2, done.width(),
                        done.height());
        if (statusSize) {
            l.printStatus =
                QRectF(QPointF(0, l.bottomRow.center().y() - statusSize->height() / 2), *statusSize);
        }
        l.scrollArea = QRectF(0, 0, w, std::max(0.0, l.bottomRow.top() - env.px(kMinSpacer)));
        return l;
    }
    return {};
}

// Divides the screen into top bar, print area and panel, then fits the print with its caption into
// its area. The panel's width is fixed by the environment, and the print area takes what is left,
// at least 1, so a very narrow screen gives no negative sizes.
ResultView::Layout ResultView::layout(const QSizeF& size, const GuestEnvironment& env, double ratio,
                                      const QString& captionText) {
    Layout l;
    l.margin = env.pick(48, 72);
    const double width = std::max(1.0, size.width() - 2 * l.margin);
    l.topBar = QRectF(l.margin, env.pick(24, 40), width, env.px(kTopBarHeight));
    const double top = l.topBar.bottom();
    const double bottom = size.height() - env.pick(24, 40);
    const double panelWidth = env.pick(440, 510);
    const double gap = env.pick(48, 64);
    const double height = std::max(1.0, bottom - top);
    l.panel = QRectF(l.margin + width - panelWidth, top, panelWidth, height);
    l.printArea = QRectF(l.margin, top, std::max(1.0, width - panelWidth - gap), height);

    const double vertical = env.pick(16, 32);
    const double horizontal = env.pick(16, 24);
    const double spacing = env.pick(24, 32);
    std::optional<TextBox> captionBox;
    double captionRoom = 0;
    if (!captionText.isEmpty()) {
        captionBox.emplace(
            labelText(env, captionText, 0.7, Theme::paper, l.printArea.width(), kCaptionMinScale));
        // Room for the caption is taken off before the print is fitted, so a caption makes the
        // print smaller and does not run into it.
        captionRoom = spacing + captionBox->size().height();
    }
    const QSizeF space(l.printArea.width() - 2 * horizontal,
                       l.printArea.height() - 2 * vertical - captionRoom);
    // The print lies tilted, and a second copy may lie turned further and offset behind it: the print
    // is made small enough that the pair stays inside its area, with the caption below the lowest
    // corner, whatever the number of copies, so nothing moves when a copy is added.
    QSizeF print = fittedSize(space, ratio);
    // The larger of the two tilts is used for both sheets. A sheet of 400 × 600 turned by 3.2
    // degrees covers about 433 × 621.
    const double turn = std::abs(kSecondTilt) * std::numbers::pi / 180;
    const auto turned = [&](const QSizeF& sheet) {
        return QSizeF(sheet.width() * std::cos(turn) + sheet.height() * std::sin(turn),
                      sheet.width() * std::sin(turn) + sheet.height() * std::cos(turn));
    };
    const QPointF offset(env.px(std::abs(kSecondOffset.x())), env.px(std::abs(kSecondOffset.y())));
    if (const QSizeF pair = turned(print) + QSizeF(offset.x(), offset.y()); !pair.isEmpty()) {
        // Never enlarges. With the offset of 22 and 12 that sheet's pair needs about 455 × 633; in
        // a space of 500 × 600 the height decides, the factor is 0.947 and the print becomes 379 ×
        // 568.
        const double shrink = std::min({1.0, space.width() / pair.width(), space.height() / pair.height()});
        print *= std::max(shrink, 0.0);
    }
    const QSizeF bounds = turned(print);
    const double pairHeight = bounds.height() + offset.y();
    // Pair and caption are centred in the height as one block.
    const double stackTop = l.printArea.center().y() - (pairHeight + captionRoom) / 2;
    // The second sheet sticks out to the right, so the first moves left by half the offset, 11 at
    // scale 1, and the pair as a whole is centred.
    const QPointF center(l.printArea.center().x() - offset.x() / 2, stackTop + bounds.height() / 2);
    l.print = QRectF(center.x() - print.width() / 2, center.y() - print.height() / 2, print.width(),
                     print.height());
    if (captionBox) {
        const QSizeF c = captionBox->size();
        l.caption = QRectF(l.printArea.center().x() - c.width() / 2, stackTop + pairHeight + spacing,
                           c.width(), c.height());
    }
    return l;
}

// ---- The screen ----------------------------------------------------------------------------------

ResultView::ResultView(GuestModel& model, QWidget* parent)
    : GuestScreen(model, parent), m_printLayer(new PreparedPrint(this)),
      m_secondLayer(new PreparedPrint(this)), m_scroll(new QScrollArea(this)), m_panelView(new Panel(*this)),
      m_copies(new CopiesPicker(m_panelView)),
      m_print(new PrimaryButton(QStringLiteral("Print"), QStringLiteral("printer"), true, m_panelView)),
      m_done(new SecondaryButton(kDone, kDoneSymbol, false, this)),
      m_printMark(new AccessibleMark(QStringLiteral("Your print"), AccessibleMark::Kind::picture, this)),
      m_qrMark(new AccessibleMark(QStringLiteral("QR code to save your photos"),
                                  AccessibleMark::Kind::picture, m_panelView)),
      m_sheetCover(new FadeCover(this)), m_ticker(
                                             this,
                                             [this] {
                                                 // Frames are wanted while the print falls or the
                                                 // second copy fades. Whatever starts one of these
                                                 // has to wake the ticker afterwards.
                                                 const Motion::TimePoint now = Motion::now();
                                                 return isDropping() || !m_secondCopy.finished(now);
                                             },
                                             [this] { return printBounds().toAlignedRect(); }),
      m_frameTimer(new QTimer(this)) {
    // Hands the panel to the scroll area before the drag helper is made for it.
    setUpTouchScroll(m_scroll, m_panelView);
    m_dragScroll = new DragScroll(m_scroll);

    connect(m_print, &QAbstractButton::clicked, this,
            [this] { this->model().sendIntent(BoothIntent(BoothIntent::Print{})); });
    // The number goes to the booth and returns through stateChanged(), which is what finally
    // changes the picker.
    connect(m_copies, &CopiesPicker::changeRequested, this, [this](qint64 copies) {
        this->model().sendIntent(BoothIntent(BoothIntent::SetPrintCopies{copies}));
    });
    connect(m_done, &QAbstractButton::clicked, this,
            [this] { this->model().sendIntent(BoothIntent(BoothIntent::StartOver{})); });
    // The cover finishes after closing as well as after opening. closeSheet() has cleared both
    // members by then, so only an opening brings a sheet forward.
    connect(m_sheetCover, &FadeCover::finished, this, [this] {
        // An opening sheet takes over from its picture.
        if (m_sheet && m_entering) {
            m_sheet->show();
            m_sheet->raise();
        }
    });

    // Animation frames follow the clock; the player repaints only when its frame changes.
    m_frameTimer->setTimerType(Qt::PreciseTimer);
    connect(m_frameTimer, &QTimer::timeout, this, &ResultView::frameTick);

    for (PreparedPrint* layer : {m_printLayer, m_secondLayer}) {
        // Limited to the print's surroundings, so that a finished picture does not repaint the
        // whole screen.
        connect(layer, &PreparedPrint::ready, this, [this] { update(printBounds().toAlignedRect()); });
    }
    // New pictures change only proportions and prints, so laying out again is enough. A QR code or
    // a new state can also change which rows there are and what the buttons say.
    connect(&model, &GuestModel::collageImageChanged, this, &ResultView::place);
    connect(&model, &GuestModel::animationFramesChanged, this, &ResultView::place);
    connect(&model, &GuestModel::qrImageChanged, this, &ResultView::rebuild);
    connect(&model, &GuestModel::stateChanged, this, &ResultView::stateChanged);
    // Begins at its final value, so a second copy that is already wanted is there from the start
    // and does not fade in.
    m_secondCopy = Motion::Tween::at(showsSecondCopy(model.state(), isAnimated()) ? 1.0 : 0.0);
    rebuild();
}

ResultView::~ResultView() = default;

// The mode alone is not enough: until the frames have arrived, a GIF or boomerang is laid out and
// painted as a still picture.
bool ResultView::isAnimated() const {
    return model().state().captureMode != CaptureMode::photo && !model().animationFrames().isEmpty();
}

bool ResultView::isDropping() const {
    return m_drop && !m_drop->finished(Motion::now());
}

// Waits for the layers, each frame, the sheet's fade and the copies' movement. m_dropped is set as
// the fall begins, so the fall itself has to be asked about separately.
bool ResultView::picturesReady() const {
    if (!m_printLayer->isReady() || !m_secondLayer->isReady() || m_sheetCover->isFading()) {
        return false;
    }
    for (const PreparedImage* frame : m_frames) {
        if (!frame->isReady()) {
            return false;
        }
    }
    // Settled once the print lies on the table.
    return m_dropped && !isDropping() && !m_copies->isChanging();
}

RuleRow* ResultView::actionRow(Action action) const {
    for (const auto& [kind, row] : m_rows) {
        if (kind == action) {
            return row;
        }
    }
    return nullptr;
}

// Takes the booth's answer to one send. An answer is ignored when the sheet has been closed since,
// or when it belongs to an earlier send: if the guest cancels the first and sends again from a new
// sheet, the late answer to send 1 does not match m_sends = 2.
void ResultView::contactVerdict(quint64 send) {
    if (!m_awaiting || send != m_sends || !m_sheet) {
        return;
    }
    m_awaiting = false;
    m_sheet->setWaiting(false);
    const std::optional<QString>& note = model().state().contactNote;
    // The answer itself carries no outcome, so it is read from the state's note. A refusal keeps
    // the sheet open with the reason; any other note, or none, counts as accepted and closes it.
    if (note && GuestNotes::isRefusal(*note)) {
        m_sheet->setRefusal(note);
        return;
    }
    closeSheet();
}

void ResultView::stateChanged() {
    const BoothState& state = model().state();
    const bool second = showsSecondCopy(state, isAnimated());
    // Compared with where the fade is heading and not with its present value, so state changes in
    // the middle of a fade do not start it again.
    if ((m_secondCopy.to > 0.5) != second) {
        const Motion::TimePoint now = Motion::now();
        m_secondCopy = environment().reduceMotion
                           ? Motion::Tween::at(second ? 1.0 : 0.0)
                           : Motion::Tween::towards(m_secondCopy, second ? 1.0 : 0.0, kSecondCopyFade,
                                                    Motion::Curve::easeInOut, now);
        m_ticker.wake();
    }
    rebuild();
}

// Brings the widgets in line with the state, then places them. The rows have to exist before
// place() runs, since it looks each one up by its action.
void ResultView::rebuild() {
    const BoothState& state = model().state();
    const bool hasQR = !model().qrImage().isNull();

    const QString title = printTitle(state);
    if (m_print->text() != title) {
        m_print->setText(title);
    }
    m_print->setAccessibleName(printAccessibleName(state.printCopies));
    m_copies->set(state.printCopies, state.maxPrintCopies);

    const QList<Action> items = secondaryItems(state, hasQR);
    QList<Action> shown;
    for (const auto& entry : m_rows) {
        shown << entry.first;
    }
    // Rows are made anew only when the list of actions differs, so a row under a finger survives
    // the state changes that leave the list alone.
    if (shown != items) {
        for (const auto& entry : m_rows) {
            // Deletion is put off so that a row is not destroyed inside its own click, should that
            // click lead here. Hiding it takes it off the panel at once.
            entry.second->deleteLater();
            entry.second->hide();
        }
        m_rows.clear();
        for (const Action action : items) {
            auto* row = new RuleRow(actionTitle(action), actionSymbol(action), std::nullopt, m_panelView);
            connect(row, &QAbstractButton::clicked, this, [this, action] {
                switch (action) {
                case Action::qr:
                    model().sendIntent(BoothIntent(BoothIntent::Share{}));
                    break;
                case Action::email:
                    open(ContactKind::email);
                    break;
                case Action::phone:
                    open(ContactKind::phone);
                    break;
                }
            });
            m_rows.append({action, row});
        }
    }
    m_dragScroll->watch(m_panelView);
    place();
    // Shown once placed: a widget shown before it has a size is first sized to its size hint, which
    // lays its text out once more for nothing.
    m_print->setVisible(state.canPrint);
    m_copies->setVisible(state.canPrint && state.maxPrintCopies >= 2);
    for (const auto& entry : m_rows) {
        entry.second->show();
    }
}

double ResultView::printRatio() const {
    // The first frame gives the proportions for the whole animation. A height of 0 is counted as 1
    // to avoid a division by zero.
    if (isAnimated()) {
        const QImage& first = model().animationFrames().first();
        return double(first.width()) / std::max(1, first.height());
    }
    const QImage& collage = model().collageImage();
    return photoPrintRatio(std::nullopt,
                           collage.isNull() ? std::nullopt : std::optional<QSize>(collage.size()));
}

// Everything that moves around the print must stay within this area, as the animations repaint
// nothing else. At scale 1 it reaches 140 beyond the print on the left and 230 above it for the
// height of the fall. The second copy's offset brings the right side to 162 and the bottom to 152.
QRectF ResultView::printBounds() const {
    const GuestEnvironment& env = environment();
    const double reach = env.px(kPrintReach);
    QRectF bounds = m_layout.print.adjusted(-reach, -reach - env.px(kDropRise), reach, reach);
    return bounds.united(bounds.translated(kSecondOffset * env.scale));
}

// The one place where positions are set, run after each change of size, environment, state or
// picture. The print area comes first because its layout also gives the panel's size, which
// decides the arrangement of the actions.
void ResultView::place() {
    const GuestEnvironment& env = environment();
    const BoothState& state = model().state();
    m_layout = layout(size(), env, printRatio(), caption(state, isAnimated()));
    m_panel = panelLayout(state, !model().qrImage().isNull(), m_layout.panel.size(), env);

    const QPointF origin = m_layout.panel.topLeft();
    // The panel's places are counted from its own corner. The scroll area and "Done" are children
    // of the screen and need the origin added; the widgets inside the panel do not.
    m_scroll->setGeometry(snapped(m_panel.scrollArea.translated(origin)));
    const int viewport = m_scroll->viewport()->height();
    // At least as high as the visible part, so the panel fills it when the actions are short, and
    // rounded up so that the last line is not cut off.
    m_panelView->resize(static_cast<int>(std::round(m_layout.panel.width())),
                        std::max(viewport, static_cast<int>(std::ceil(m_panel.actionsHeight))));
    // The chosen arrangement may be compact where the screen is not. The buttons must get the
    // environment they were measured with, or their contents would not match their rectangles;
    // this also replaces the one GuestScreen::setEnvironment() gave them just before.
    for (BoothButton* button : m_panelView->findChildren<BoothButton*>()) {
        button->setEnvironment(m_panel.environment);
    }
    m_copies->setEnvironment(m_panel.environment);
    if (m_panel.picker) {
        m_copies->setGeometry(snapped(*m_panel.picker));
    }
    if (m_panel.printButton) {
        m_print->setGeometry(snapped(*m_panel.printButton));
    }
    for (const auto& [action, rect] : m_panel.rows) {
        if (RuleRow* row = actionRow(action)) {
            row->setGeometry(snapped(rect));
        }
    }
    m_done->setEnvironment(m_panel.environment);
    m_done->setGeometry(snapped(m_panel.done.translated(origin)));
    m_qrMark->place(m_panel.qrTile);
    m_printMark->place(m_layout.print);
    m_panelView->update();

    if (m_sheet) {
        m_sheet->setGeometry(rect());
    }
    m_sheetCover->setGeometry(rect());
    // Comes after the layout because the prints are composed at its size. Placing often is cheap
    // here, as repeated requests for the same print are dropped.
    preparePrint();
    update();
}

// Asks the workers for what the layout needs: for an animation one blank print and a picture for
// each frame, otherwise the photo's print and, where printing is possible, a second one with
// another tilt and lift. The second is composed before a second copy is chosen, so it can fade in
// without waiting.
void ResultView::preparePrint() {
    PrintSpec spec;
    spec.size = m_layout.print.size();
    spec.rotation = kResultTilt;
    spec.lift = kLift;
    spec.devicePixelRatio = devicePixelRatioF();
    spec.scale = environment().scale;
    const QList<QImage>& frames = model().animationFrames();
    if (isAnimated()) {
        // The paper and its shadow are made once; the frames are drawn onto it as they play.
        spec.border = kAnimatedMargin;
        m_printLayer->request(QImage(), PrepSpec{}, spec);
        PrepSpec frameSpec;
        frameSpec.size = photoArea(m_layout.print, kAnimatedMargin).size().toSize();
        frameSpec.devicePixelRatio = devicePixelRatioF();
        frameSpec.mode = PrepSpec::Mode::fill;
        // The sheen goes over each frame as it is made, not over the turned print at every frame.
        const QRectF area = photoArea(m_layout.print, kAnimatedMargin);
        // The sheen belongs to the whole sheet, so its rectangle is given as seen from the frame's
        // corner: on a print of 400 × 600 with a border of 20 it starts at (-20, -20) and is 400 ×
        // 600 large.
        frameSpec.sheen = QRectF(m_layout.print.topLeft() - area.topLeft(), m_layout.print.size());
        // Existing frame holders are kept and only the difference is added or removed, so a new
        // layout still has the earlier pictures to show while the new ones are made.
        while (m_frames.size() < frames.size()) {
            auto* frame = new PreparedImage(this);
            connect(frame, &PreparedImage::ready, this, [this] { update(printBounds().toAlignedRect()); });
            m_frames.append(frame);
        }
        while (m_frames.size() > frames.size()) {
            delete m_frames.takeLast();
        }
        for (qsizetype i = 0; i < frames.size(); ++i) {
            m_frames[i]->request(frames[i], frameSpec);
        }
        const double period = std::max(model().animationDelay(), kFastestFrame);
        // Ticks twice in each frame, so a change is noticed at most about half a frame late. A
        // delay of 0.1 seconds gives 50 ms; a delay of 0 is raised to 0.02 and gives 10 ms.
        m_frameTimer->start(static_cast<int>(std::max(1.0, std::round(period * 1000 / 2))));
        return;
    }
    // Reached for a still picture, also when frames were there before: the player stops and its
    // pictures are freed.
    m_frameTimer->stop();
    qDeleteAll(m_frames);
    m_frames.clear();
    m_printLayer->request(model().collageImage(), PrepSpec{}, spec);
    // Only a print that can have copies has a second one behind it.
    if (model().state().canPrint) {
        PrintSpec second = spec;
        second.rotation = kSecondTilt;
        second.lift = kSecondLift;
        m_secondLayer->request(model().collageImage(), PrepSpec{}, second);
    }
}

// The frame follows from the clock and not from counting ticks, so a late tick skips frames but
// does not slow the loop. At 1.25 seconds with 0.1 a frame and 8 frames, step 12 falls on frame 4.
// paintEvent() uses the same formula and records the frame it drew, which is what the comparison
// here goes by.
void ResultView::frameTick() {
    if (m_frames.isEmpty()) {
        return;
    }
    const double period = std::max(model().animationDelay(), kFastestFrame);
    const qsizetype index =
        static_cast<qsizetype>(std::floor(Motion::seconds(Motion::now().time_since_epoch()) / period)) %
        m_frames.size();
    if (index != m_shownFrame) {
        update(printBounds().toAlignedRect());
    }
}

void ResultView::showEvent(QShowEvent* event) {
    GuestScreen::showEvent(event);
    // The fall and the preparation of the sheets are set going once; hiding and showing the screen
    // again does not repeat them.
    if (m_dropQueued) {
        return;
    }
    m_dropQueued = true;
    m_shownAt = Motion::now();
    QTimer::singleShot(kDropDelayMs, this, &ResultView::dropWhenReady);
    schedulePrepare(kSheetPrepareDelayMs);
}

// Asks again every 16 ms until the print can fall, and gives up waiting after 1.5 seconds, so that
// the screen does not stay without a print when no picture comes.
void ResultView::dropWhenReady() {
    const bool pictured =
        isAnimated() ? !m_frames.isEmpty() && m_frames.first()->isReady() : !model().collageImage().isNull();
    // A composed layer alone does not prove there is a picture, since a request without one yields
    // a blank print; this is why both conditions are needed.
    const bool composed = m_printLayer->isReady() && !m_printLayer->print().layer.isNull();
    if ((pictured && composed) || Motion::now() - m_shownAt >= kDropWait) {
        startDrop();
        return;
    }
    QTimer::singleShot(kDropDelayMs, this, &ResultView::dropWhenReady);
}

void ResultView::startDrop() {
    // No spring is set in this case, so paintEvent() draws the print at rest from its first
    // appearance.
    if (environment().reduceMotion) {
        m_dropped = true;
        return;
    }
    // The print jumps, unseen, up and tilted; on the next turn it falls into place on a spring.
    m_drop = Motion::Spring::at(0);
    update(printBounds().toAlignedRect());
    // The spring takes its starting time on the next turn of the event loop, so work still left in
    // this turn does not use up the beginning of the fall.
    QTimer::singleShot(0, this, [this] {
        m_drop = Motion::Spring{0, 1, Motion::now(), kDropResponse, kDropDamping};
        m_dropped = true;
        m_ticker.wake();
    });
}

// Makes a hidden sheet of the screen's full size, owned by the screen and ready to be pictured. It
// keeps the consent texts it was made with, so a change of those needs a new sheet, which
// sheetKey() detects.
ContactEntryView* ResultView::makeSheet(ContactKind kind) {
    const BoothState& state = model().state();
    auto* sheet = new ContactEntryView(kind, state.consentText, state.optInText, this);
    connect(sheet, &ContactEntryView::activity, this,
            [this] { model().sendIntent(BoothIntent(BoothIntent::Activity{})); });
    connect(sheet, &ContactEntryView::sent, this,
            [this, kind](const QString& text, const Omberly::ContactConsent& consent) {
                // The sheet stays until the booth has answered this send, however long its write takes
                // and whatever else changes meanwhile: a refused address is said so, and kept.
                m_awaiting = true;
                // Each send gets a number that its answer brings back, so contactVerdict() can
                // tell the latest from older ones.
                const quint64 send = ++m_sends;
                if (m_sheet) {
                    m_sheet->setWaiting(true);
                }
                const BoothIntent intent = kind == ContactKind::email
                                               ? BoothIntent(BoothIntent::SendEmail{text, consent})
                                               : BoothIntent(BoothIntent::LeavePhone{text, consent});
                model().sendContact(intent, this, [this, send] { contactVerdict(send); });
            });
    connect(sheet, &ContactEntryView::cancelled, this, [this] { closeSheet(); });
    sheet->hide();
    sheet->setGeometry(rect());
    sheet->setEnvironment(environment());
    return sheet;
}

// Holds what a prepared sheet depends on: kind, size, colours, reduced motion and the two texts. A
// sheet whose key no longer matches is thrown away. A missing text is written as a control
// character, so it differs from a text that is present but empty.
QString ResultView::sheetKey(ContactKind kind) const {
    const BoothState& state = model().state();
    const GuestEnvironment& env = environment();
    return QStringLiteral("%1|%2x%3|%4|%5|%6|%7|%8")
        .arg(int(kind))
        .arg(width())
        .arg(height())
        .arg(env.accent.name())
        .arg(env.background.name())
        .arg(env.reduceMotion)
        .arg(state.consentText.value_or(QStringLiteral("\u0001")))
        .arg(state.optInText.value_or(QStringLiteral("\u0001")));
}

// Keeps at most one step waiting. A call made meanwhile is dropped along with its delay, so the
// earlier timer decides when the step runs.
void ResultView::schedulePrepare(int delayMs) {
    if (m_prepareQueued) {
        return;
    }
    m_prepareQueued = true;
    QTimer::singleShot(delayMs, this, [this] {
        m_prepareQueued = false;
        prepareSheets();
    });
}

// Does one piece of work and books the next, until both kinds are complete or not offered; then it
// books nothing more. With both offered that is 2 × (1 + 6) = 14 steps, the first 1200 ms after
// the show and the last about 3150 ms after it if nothing holds them up.
void ResultView::prepareSheets() {
    const BoothState& state = model().state();
    // Not while a sheet is open or the print is falling.
    if (m_entering || isDropping() || !isVisible()) {
        schedulePrepare(kSheetPrepareGapMs);
        return;
    }
    for (const ContactKind kind : {ContactKind::email, ContactKind::phone}) {
        const bool offered = kind == ContactKind::email ? state.emailEnabled : state.phoneCollectionEnabled;
        ReadySheet& ready = m_ready[kind];
        // Finished or unwanted kinds are passed over, so the email sheet is completed before the
        // phone sheet is begun.
        if (!offered || (ready.sheet && ready.key == sheetKey(kind) && ready.pictured)) {
            continue;
        }
        // One step per turn: the sheet, then its picture band by band.
        if (!ready.sheet || ready.key != sheetKey(kind)) {
            // Deleting is right here because a prepared sheet is never the open one: open() takes
            // it out of this entry.
            delete ready.sheet;
            ready.sheet = makeSheet(kind);
            ready.key = sheetKey(kind);
            // A new sheet needs a new picture, so the strips start again from the first.
            ready.bands = 0;
            ready.pictured = false;
        } else {
            // The strip is drawn before the count goes up, so the strips are numbered 0 to 5 and
            // the picture is complete when the count reaches 6.
            FadeCover::snapshotBand(*ready.sheet, sheetPicture(kind), ready.bands, kSheetPictureBands);
            ready.pictured = ++ready.bands == kSheetPictureBands;
        }
        schedulePrepare(kSheetPrepareGapMs);
        return;
    }
}

// Uses the sheet made ahead if it still matches, finishing its picture in one go if strips are
// missing, and otherwise makes a new one on the spot. The opening is then slower but works the
// same, so nothing depends on the preparation having run.
void ResultView::open(ContactKind kind) {
    // Set until the sheet closes, so a second tap during the fade, or on the other row, opens
    // nothing.
    if (m_entering) {
        return;
    }
    m_entering = kind;
    ReadySheet& ready = m_ready[kind];
    if (ready.sheet && ready.key == sheetKey(kind)) {
        m_sheet = ready.sheet;
        if (!ready.pictured) {
            FadeCover::snapshot(*m_sheet, sheetPicture(kind));
        }
    } else {
        delete ready.sheet;
        m_sheet = makeSheet(kind);
        FadeCover::snapshot(*m_sheet, sheetPicture(kind));
    }
    // The sheet now belongs to m_sheet. Left in the entry, it would be deleted or pictured by
    // prepareSheets() as if it were still waiting.
    ready.sheet = nullptr;
    // The sheet fades in as a picture of itself, then takes over.
    m_sheetCover->setGeometry(rect());
    m_sheetCover->start(sheetPicture(kind), 0.0, 1.0, kSheetFade);
}

// Fades the sheet out as a picture taken now, with what the guest has typed. The picture has to be
// taken before the sheet is hidden and the kind read before the sheet is let go.
void ResultView::closeSheet() {
    if (!m_sheet) {
        return;
    }
    // An answer that comes after this is ignored by contactVerdict().
    m_awaiting = false;
    const ContactKind kind = m_sheet->kind();
    m_entering.reset();
    const QPixmap& picture = FadeCover::snapshot(*m_sheet, sheetPicture(kind));
    m_sheet->hide();
    // Put off because the sheet's own cancelled signal leads here, and the sheet must outlive its
    // signal.
    m_sheet->deleteLater();
    m_sheet = nullptr;
    m_sheetCover->start(picture, 1.0, 0.0, kSheetFade);
    // The next opening starts afresh: a new sheet is made once this one has gone.
    schedulePrepare(kSheetPrepareDelayMs);
}

void ResultView::resizeEvent(QResizeEvent* event) {
    GuestScreen::resizeEvent(event);
    place();
}

void ResultView::environmentChanged() {
    // Only the open sheet is told. One made ahead is found out of date by its key, if the change
    // touches what the key holds, and is made again.
    if (m_sheet) {
        m_sheet->setEnvironment(environment());
    }
    place();
}

// Paints the table, the top line, the second copy, the print with its frame, the caption and the
// printer's status, from back to front. Positions come from the last place(), and movement from
// the spring and the fade read at a single moment, so all parts of one frame agree.
void ResultView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    const BoothState& state = model().state();
    const GuestEnvironment& env = environment();
    const Layout& l = m_layout;
    const QRect dirty = event->rect();
    paintTableBackground(painter, QRectF(rect()), QPointF(0.28, 0.47));

    if (dirty.intersects(l.topBar.toAlignedRect())) {
        // The step label on the right is measured first, and the event line gets the width it
        // leaves less a gap, so the two cannot meet.
        const QSizeF step = stepLabelSize(env, 3, 3);
        const TextBox line = labelText(env, eventLine(state), 0.7, Theme::paper,
                                       std::max(1.0, l.topBar.width() - step.width() - env.px(16)));
        line.paint(painter, QPointF(l.margin, l.topBar.center().y() - line.size().height() / 2));
        paintStepLabel(painter, env, l.topBar.right(), l.topBar.center().y(), 3, 3);
    }

    const Motion::TimePoint now = Motion::now();
    // Until it falls, the print is not on the table yet.
    const bool onTable = m_drop.has_value() || m_dropped;
    if (onTable && dirty.intersects(printBounds().toAlignedRect())) {
        // Painted before the print, which puts it underneath.
        const double second = m_secondCopy.value(now);
        if (second > 0.001) {
            m_secondLayer->paint(painter, l.print.translated(kSecondOffset * env.scale), second);
        }
        // 0: up, tilted and clear, about to fall; 1: at rest.
        const double s = m_drop ? m_drop->value(now) : 1.0;
        // The tolerance lets the smooth, ready-made picture take over as soon as the remaining
        // movement is too small to see.
        const bool atRest = std::abs(s - 1.0) < 1e-4;
        // At s = 0.5 and scale 1 the print is 45 above its place, turned by 1.8 degrees, with a
        // lift of 1.9 and half clear. A spring value past 1 takes it slightly below its place,
        // while the opacity stays at 1.
        const QRectF print = l.print.translated(0, -env.px(kDropRise) * (1 - s));
        const double rotation = kDropTilt + (kResultTilt - kDropTilt) * s;
        const double lift = kDropLift + (kLift - kDropLift) * s;
        const double opacity = std::clamp(s, 0.0, 1.0);
        const auto turned = [&](QPainter& p) {
            p.translate(print.center());
            p.rotate(rotation);
            p.translate(-print.center());
        };
        if (opacity > 0.001) {
            painter.save();
            painter.setOpacity(opacity);
            if (atRest) {
                m_printLayer->paint(painter, print);
            } else {
                // Falling: the resting shadow, lower the higher the print, and the flat sheet, both turned
                // as the print goes (a shadow left untilted would show its edge beside the turned sheet).
                // Both come ready from the worker; a frame only turns and copies them.
                const ComposedPrint& composed = m_printLayer->print();
                if (!composed.shadow.isNull()) {
                    // Starts from the resting place and not from the raised print, so the shadow
                    // stays on the table while the sheet comes down to it. The picture already
                    // holds the shadow for a lift of 1.6, so only the difference is added: 0.6 ×
                    // 22 = 13.2 lower at the start of the fall, 0 at rest.
                    const QRectF rest = l.print.translated(0, env.px(kShadowDropPerLift) * (lift - kLift));
                    painter.save();
                    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
                    painter.translate(rest.center());
                    painter.rotate(rotation);
                    painter.translate(-rest.center());
                    // The shadow's picture extends by its reach beyond the print on every side;
                    // the sheet below has no such edge and is drawn at the print's own corner.
                    painter.drawImage(rest.topLeft() - QPointF(composed.reach, composed.reach),
                                      composed.shadow);
                    painter.restore();
                }
                if (!composed.sheet.isNull()) {
                    painter.save();
                    // In motion the sheet is turned without smoothing, which is several times cheaper
                    // and does not show; at rest the smoothly made picture takes over.
                    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
                    turned(painter);
                    painter.drawImage(print.topLeft(), composed.sheet);
                    painter.restore();
                }
            }
            if (isAnimated() && !m_frames.isEmpty()) {
                const double period = std::max(model().animationDelay(), kFastestFrame);
                // Recorded for frameTick(), which asks for a repaint only when the clock has moved
                // on to another frame than this one.
                m_shownFrame =
                    static_cast<qsizetype>(std::floor(Motion::seconds(now.time_since_epoch()) / period)) %
                    m_frames.size();
                // Taken from the moved print, so the frame falls and turns with its paper.
                const QRectF area = photoArea(print, kAnimatedMargin);
                painter.save();
                // As the sheet, a frame in motion is turned without smoothing.
                painter.setRenderHint(QPainter::SmoothPixmapTransform, atRest);
                turned(painter);
                // The frame covers its area exactly: a clip on the turned print would cost more than it.
                paintImageView(painter, area, m_frames[m_shownFrame]->image(), true);
                painter.restore();
            }
            painter.restore();
        }
        if (l.caption) {
            // Made with the same width and smallest scale as in layout(), so the text fits the
            // rectangle kept for it.
            const TextBox captionText = labelText(env, caption(state, isAnimated()), 0.7, Theme::paper,
                                                  l.printArea.width(), kCaptionMinScale);
            captionText.paint(painter, l.caption->topLeft());
        }
    }

    // What the printer is doing, beside "Done".
    if (m_panel.printStatus) {
        // The place was measured at the last layout and the words come from the present state; if
        // there is no status any more, nothing is drawn.
        if (const auto status = printStatus(state)) {
            const QRectF at = m_panel.printStatus->translated(l.panel.topLeft());
            if (dirty.intersects(at.toAlignedRect())) {
                const StatusLine line(status->text, status->symbol, status->color, m_panel.environment,
                                      m_panel.printStatus->width());
                line.paint(painter, at.topLeft(), devicePixelRatioF());
            }
        }
    }
}

} // namespace Snapwell
