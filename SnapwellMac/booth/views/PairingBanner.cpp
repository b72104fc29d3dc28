#include "booth/views/PairingBanner.h"

#include "booth/views/OperatorSymbols.h"
#include "uikit/Components.h"
#include "uikit/PreparedImage.h"
#include "uikit/PrintVisuals.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace Snapwell {

namespace {

constexpr double kTopPadding = 24;
constexpr double kLeadingPadding = 32;
constexpr double kTrailingPadding = 16;
constexpr double kVerticalPadding = 14;
constexpr double kItemSpacing = 24;
constexpr double kLineSpacing = 4;
constexpr double kDividerHeight = 48;
constexpr double kLabelOpacity = 0.66;
constexpr double kSentenceSize = 20;
constexpr double kSentenceMinScale = 0.8;
constexpr double kCodeSize = 44;
constexpr double kCodeTracking = 2;
constexpr double kCancelSide = 44;
constexpr double kCancelSymbolSize = 16;
constexpr double kCancelSymbolOpacity = 0.8;
constexpr double kCancelRingOpacity = 0.3;
constexpr double kFillOpacity = 0.94;
// The least room left free on either side of the banner in a narrow window.
constexpr double kSideRoom = 16;
// Stacked, the words above the code: the paddings, the gap around the divider, the corner radius and
// the most lines the label and the sentence may wrap to.
constexpr double kStackPadding = 24;
constexpr double kStackTop = 18;
constexpr double kStackBottom = 14;
constexpr double kStackGap = 12;
constexpr double kStackRadius = 22;
constexpr int kStackLabelLines = 2;
constexpr int kStackSentenceLines = 3;
// The air the banner leaves around a sheet's buttons and headings.
constexpr double kClearance = 8;

// The shadow: black at 45 %, radius 24, 12 down. A radius reads as about two standard deviations.
constexpr double kShadowRadius = 24;
constexpr double kShadowDrop = 12;
constexpr double kShadowOpacity = 0.45;
constexpr double kShadowReach = kShadowRadius / 2 * 3;

// The window root's spring for the banner.
constexpr double kSpringResponse = 0.4;
constexpr double kSpringDamping = 0.85;
constexpr int kFrameMs = 16;

constexpr qsizetype kCodeGroup = 3;

QFont codeFont() {
    return Theme::serifFont(kCodeSize, QFont::Light);
}

QPainterPath capsule(const QRectF& rect, double radius) {
    QPainterPath path;
    const double r = std::min(radius, rect.height() / 2);
    path.addRoundedRect(rect, r, r);
    return path;
}

const QString& labelWords() {
    static const QString words = QStringLiteral("Pairing · enter this code on the device");
    return words;
}

// The left edge of each character and, last, the total width: digits take the width of the widest
// digit so that codes never shift as they change, and every character is followed by the tracking.
QList<double> codeAdvances(const QString& text) {
    const QFontMetricsF metrics(codeFont());
    double digitWidth = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
        digitWidth = std::max(digitWidth, metrics.horizontalAdvance(QChar(digit)));
    }
    QList<double> edges;
    double x = 0;
    for (const QChar c : text) {
        edges.append(x);
        x += (c.isDigit() ? digitWidth : metrics.horizontalAdvance(c)) + kCodeTracking;
    }
    edges.append(std::max(0.0, x - kCodeTracking));
    return edges;
}

} // namespace

// ---- The cancel button and the shadow --------------------------------------------------------------

class PairingBanner::CancelButton : public BoothButton {
public:
    explicit CancelButton(QWidget* parent) : BoothButton(parent) {
        setToolTip(QStringLiteral("Cancel pairing"));
        setAccessibleName(QStringLiteral("Cancel pairing"));
        setObjectName(QStringLiteral("cancelPairing"));
        resize(static_cast<int>(kCancelSide), static_cast<int>(kCancelSide));
    }

    void setFade(double fade) {
        if (fade != m_fade) {
            m_fade = fade;
            update();
        }
    }

protected:
    QPainterPath hitShape() const override {
        QPainterPath path;
        path.addEllipse(QRectF(rect()));
        return path;
    }

    void paintButton(QPainter& painter) override {
        painter.setOpacity(painter.opacity() * m_fade);
        const QRectF bounds(rect());
        painter.setPen(QPen(Theme::withOpacity(Theme::paper, kCancelRingOpacity), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
        OperatorSymbols::paint(painter, QStringLiteral("xmark"), kCancelSymbolSize, QFont::Normal,
                               Theme::withOpacity(Theme::paper, kCancelSymbolOpacity), bounds.center());
    }

private:
    double m_fade = 1;
};

// The banner's soft shadow, a sibling under it that never takes a tap, so that only the capsule
// itself stands in the way of the screen below. Blurred once per banner size.
class PairingBanner::Shadow : public QWidget {
public:
    explicit Shadow(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    // Places the shadow for a capsule at `capsule` (in the parent's coordinates).
    void place(const QRectF& capsule, double radius, double fade) {
        const QRectF area = capsule.adjusted(-kShadowReach, -kShadowReach + kShadowDrop, kShadowReach,
                                             kShadowReach + kShadowDrop);
        setGeometry(snapped(area));
        if (capsule.size() != m_capsule || radius != m_radius) {
            m_capsule = capsule.size();
            m_radius = radius;
            m_image = QImage();
        }
        m_fade = fade;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_capsule.isEmpty() || m_fade <= 0) {
            return;
        }
        const double ratio = devicePixelRatioF();
        if (m_image.isNull() || m_image.devicePixelRatio() != ratio) {
            m_image = render(ratio);
        }
        QPainter painter(this);
        painter.setOpacity(std::clamp(m_fade, 0.0, 1.0));
        painter.drawImage(QRectF(rect()), m_image);
    }

private:
    QImage render(double ratio) const {
        const QSizeF logical = m_capsule + QSizeF(2 * kShadowReach, 2 * kShadowReach);
        QImage image((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(ratio, ratio);
            painter.fillPath(capsule(QRectF(QPointF(kShadowReach, kShadowReach), m_capsule), m_radius),
                             QColor(0, 0, 0, static_cast<int>(std::lround(255 * kShadowOpacity))));
        }
        boxBlur(image, static_cast<int>(std::lround(kShadowRadius / 2 * ratio)));
        image.setDevicePixelRatio(ratio);
        return image;
    }

    QSizeF m_capsule;
    double m_radius = 0;
    QImage m_image;
    double m_fade = 0;
};

// ---- Pure decisions --------------------------------------------------------------------------------

QString PairingBanner::formatted(const QString& code) {
    if (code.size() != 2 * kCodeGroup) {
        return code;
    }
    return code.left(kCodeGroup) + u' ' + code.right(kCodeGroup);
}

QString PairingBanner::spokenCode(const QString& code) {
    QStringList characters;
    for (const QChar c : code) {
        characters.append(QString(c));
    }
    return QStringLiteral("Code ") + characters.join(u' ');
}

QString PairingBanner::sentence(const QString& deviceName) {
    return QStringLiteral("“") + deviceName + QStringLiteral("” wants to pair with this booth");
}

PairingBanner::Layout PairingBanner::layout(const PairingStore::Pending& pending, double maxWidth) {
    Layout l;
    l.codeAdvances = codeAdvances(formatted(pending.code));
    const QFontMetricsF codeMetrics(codeFont());
    const QSizeF codeSize(l.codeAdvances.last(), codeMetrics.height());
    TextStyle sentenceStyle;
    sentenceStyle.font = Theme::serifFont(kSentenceSize);
    sentenceStyle.color = Theme::paper;
    const TextStyle label = labelStyle(GuestEnvironment{}, kLabelOpacity, Theme::paper);
    const QString said = sentence(pending.deviceName);

    // One row where the words fit whole in what the code, the divider and the button leave them.
    const double fixed = kLeadingPadding + kItemSpacing + 1 + kItemSpacing + codeSize.width() + kItemSpacing +
                         kCancelSide + kTrailingPadding;
    const double room = std::max(1.0, maxWidth - fixed);
    l.label.emplace(labelWords(), label, room, 1);
    l.sentence.emplace(said, sentenceStyle, room, 1, kSentenceMinScale);
    if (!l.label->truncated() && !l.sentence->truncated()) {
        const double wordsWidth = std::max(l.label->size().width(), l.sentence->size().width());
        const double wordsHeight = l.label->size().height() + kLineSpacing + l.sentence->size().height();
        const double rowHeight = std::max({wordsHeight, kDividerHeight, codeSize.height(), kCancelSide});
        const double center = kVerticalPadding + rowHeight / 2;
        double x = kLeadingPadding;
        l.labelAt = QPointF(x, center - wordsHeight / 2);
        l.sentenceAt = QPointF(x, l.labelAt.y() + l.label->size().height() + kLineSpacing);
        x += wordsWidth + kItemSpacing;
        l.divider = QRectF(x, center - kDividerHeight / 2, 1, kDividerHeight);
        x += 1 + kItemSpacing;
        l.code = QRectF(QPointF(x, center - codeSize.height() / 2), codeSize);
        x += codeSize.width() + kItemSpacing;
        l.cancel = QRectF(x, center - kCancelSide / 2, kCancelSide, kCancelSide);
        x += kCancelSide + kTrailingPadding;
        l.size = QSizeF(std::ceil(x), std::ceil(kVerticalPadding + rowHeight + kVerticalPadding));
        l.radius = l.size.height() / 2;
        return l;
    }

    // Stacked: the words wrap across the banner's width, the code and the button go below them.
    l.stacked = true;
    const double codeRow = codeSize.width() + kItemSpacing + kCancelSide;
    const double inner = std::max(codeRow, maxWidth - 2 * kStackPadding);
    l.label.emplace(labelWords(), label, inner, kStackLabelLines);
    l.sentence.emplace(said, sentenceStyle, inner, kStackSentenceLines, kSentenceMinScale);
    const double width = std::max({l.label->size().width(), l.sentence->size().width(), codeRow});
    double y = kStackTop;
    l.labelAt = QPointF(kStackPadding, y);
    y += l.label->size().height() + kLineSpacing;
    l.sentenceAt = QPointF(kStackPadding, y);
    y += l.sentence->size().height() + kStackGap;
    l.divider = QRectF(kStackPadding, y, width, 1);
    y += 1 + kStackGap;
    const double rowHeight = std::max(codeSize.height(), kCancelSide);
    l.code = QRectF(QPointF(kStackPadding, y + (rowHeight - codeSize.height()) / 2), codeSize);
    l.cancel = QRectF(kStackPadding + width - kCancelSide, y + (rowHeight - kCancelSide) / 2, kCancelSide,
                      kCancelSide);
    y += rowHeight + kStackBottom;
    l.size = QSizeF(std::ceil(width + 2 * kStackPadding), std::ceil(y));
    l.radius = kStackRadius;
    return l;
}

PairingBanner::Spot PairingBanner::spot(const QSize& area, const QSizeF& size, const QList<QRectF>& keepClear,
                                        bool overSheet) {
    const double centred = std::round((area.width() - size.width()) / 2);
    if (!overSheet) {
        return {QPointF(centred, kTopPadding), Qt::TopEdge};
    }
    QList<QRectF> clear;
    for (const QRectF& each : keepClear) {
        clear.append(each.adjusted(-kClearance, -kClearance, kClearance, kClearance));
    }
    const auto covered = [&clear](const QRectF& banner) {
        double sum = 0;
        for (const QRectF& each : clear) {
            const QRectF overlap = banner.intersected(each);
            sum += overlap.isEmpty() ? 0 : overlap.width() * overlap.height();
        }
        return sum;
    };
    const double xs[] = {centred, std::round(std::max(centred, area.width() - kSideRoom - size.width())),
                         std::round(std::min(centred, kSideRoom))};
    const double lowest = std::round(area.height() - kTopPadding - size.height());
    // Along the bottom edge first.
    for (const double x : xs) {
        if (lowest >= kTopPadding && covered(QRectF(QPointF(x, lowest), size)) == 0) {
            return {QPointF(x, lowest), Qt::BottomEdge};
        }
    }
    std::optional<Spot> best;
    double leastCovered = 0;
    // Up from the bottom edge, each time to just above what is in the way; then down from the top.
    for (const Qt::Edge edge : {Qt::BottomEdge, Qt::TopEdge}) {
        for (const double x : xs) {
            double y = edge == Qt::BottomEdge ? lowest : kTopPadding;
            while (y >= kTopPadding && y <= lowest) {
                const QRectF banner(QPointF(x, y), size);
                const double taken = covered(banner);
                if (taken == 0) {
                    return {banner.topLeft(), edge};
                }
                if (!best || taken < leastCovered) {
                    best = Spot{banner.topLeft(), edge};
                    leastCovered = taken;
                }
                double next = y;
                for (const QRectF& each : clear) {
                    if (each.intersects(banner)) {
                        next = edge == Qt::BottomEdge ? std::min(next, each.top() - size.height())
                                                      : std::max(next, each.bottom());
                    }
                }
                y = edge == Qt::BottomEdge ? std::floor(next) : std::ceil(next);
                if (y == banner.top()) {
                    break;
                }
            }
        }
    }
    // A window lower than the banner: its bottom edge, the banner's top in sight.
    return best.value_or(Spot{QPointF(centred, std::max(0.0, lowest)), Qt::BottomEdge});
}

QRectF PairingBanner::frame(const Spot& spot, const QSize& area, const QSizeF& size, double progress) {
    // Far enough out that neither the banner nor its shadow shows at 0.
    if (spot.edge == Qt::BottomEdge) {
        const double travel = area.height() + kShadowReach - kShadowDrop - spot.at.y();
        return QRectF(QPointF(spot.at.x(), spot.at.y() + (1 - progress) * travel), size);
    }
    const double travel = spot.at.y() + size.height() + kShadowReach + kShadowDrop;
    return QRectF(QPointF(spot.at.x(), spot.at.y() - (1 - progress) * travel), size);
}

QRectF PairingBanner::frame(const QSize& area, const QSizeF& size, double progress) {
    return frame(spot(area, size, {}, false), area, size, progress);
}

double PairingBanner::opacity(double progress) {
    return std::clamp(progress, 0.0, 1.0);
}

// ---- The banner ------------------------------------------------------------------------------------

PairingBanner::PairingBanner(PairingStore& pairing, QWidget* parent)
    : QWidget(parent), m_pairing(&pairing), m_home(parent), m_spring(Motion::Spring::at(0)),
      m_cancel(new CancelButton(this)) {
    auto* shadow = new Shadow(parent);
    shadow->hide();
    m_shadow = shadow;
    setObjectName(QStringLiteral("pairingBanner"));
    m_spring.response = kSpringResponse;
    m_spring.dampingFraction = kSpringDamping;
    m_timer.setInterval(kFrameMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PairingBanner::tick);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (PairingStore* store = m_pairing.data()) {
            store->closePairing();
        }
    });
    connect(&pairing, &PairingStore::pendingChanged, this, &PairingBanner::pendingChanged);
    watch(parent, true);
    hide();
    pendingChanged();
}

PairingBanner::~PairingBanner() {
    delete m_shadow;
}

double PairingBanner::progress() const {
    return m_spring.value(Motion::now());
}

bool PairingBanner::isSettled() const {
    // The ticks stop once the spring has come to rest and its last place has been taken.
    return !m_timer.isActive();
}

QAbstractButton* PairingBanner::cancelButton() const {
    return m_cancel;
}

void PairingBanner::pendingChanged() {
    std::optional<PairingStore::Pending> pending;
    if (const PairingStore* store = m_pairing.data()) {
        pending = store->pending();
    }
    const double target = pending ? 1.0 : 0.0;
    if (pending) {
        m_shown = pending;
        const QString spoken = spokenCode(pending->code);
        setAccessibleName(sentence(pending->deviceName));
        setAccessibleDescription(spoken);
        relayout();
    }
    if (!m_shown) {
        return;
    }
    if (target == m_spring.to) {
        // Another device took over the pairing while the banner shows.
        place(progress());
        return;
    }
    if (target > 0) {
        rehost();
    }
    // From wherever the banner is now, so that a quick cancel turns it back smoothly.
    const Motion::TimePoint now = Motion::now();
    m_spring.from = m_spring.value(now);
    m_spring.to = target;
    m_spring.start = now;
    show();
    raise();
    if (Shadow* shadow = m_shadow.data()) {
        shadow->show();
        shadow->stackUnder(this);
    }
    place(progress());
    m_timer.start();
}

void PairingBanner::watch(QWidget* host, bool on) {
    for (QWidget* each : {host, host != nullptr ? host->window() : nullptr}) {
        if (each == nullptr) {
            continue;
        }
        if (on) {
            each->installEventFilter(this);
        } else {
            each->removeEventFilter(this);
        }
    }
}

void PairingBanner::rehost() {
    if (!m_home) {
        return;
    }
    // The deepest sheet of the booth window that shows now: the one on top.
    QWidget* host = m_home;
    int hostDepth = -1;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || !window->isModal()) {
            continue;
        }
        int depth = 0;
        bool ours = false;
        for (QWidget* up = window->parentWidget(); up != nullptr; up = up->parentWidget()) {
            ++depth;
            ours = ours || up == m_home;
        }
        if (ours && depth > hostDepth) {
            host = window;
            hostDepth = depth;
        }
    }
    if (host == parentWidget()) {
        return;
    }
    const bool shown = isVisible();
    watch(parentWidget(), false);
    setParent(host);
    if (Shadow* shadow = m_shadow.data()) {
        const bool shadowShown = shadow->isVisible();
        shadow->setParent(host);
        shadow->setVisible(shadowShown);
    }
    watch(host, true);
    relayout();
    place(progress());
    if (shown) {
        show();
        raise();
        if (Shadow* shadow = m_shadow.data()) {
            shadow->stackUnder(this);
        }
    }
}

void PairingBanner::relayout() {
    if (!m_shown || parentWidget() == nullptr) {
        return;
    }
    m_layout = layout(*m_shown, std::max(1.0, parentWidget()->width() - 2 * kSideRoom));
    m_cancel->setGeometry(snapped(m_layout->cancel));
    update();
}

bool PairingBanner::overSheet() const {
    return parentWidget() != nullptr && parentWidget() != m_home.data();
}

QList<QRectF> PairingBanner::keepClear() const {
    QList<QRectF> rects;
    QWidget* host = parentWidget();
    if (!overSheet()) {
        return rects;
    }
    for (QWidget* widget : host->findChildren<QWidget*>()) {
        if (widget == this || isAncestorOf(widget) || widget->window() != host ||
            !widget->isVisibleTo(host)) {
            continue;
        }
        const auto* label = qobject_cast<const QLabel*>(widget);
        const bool shows = label != nullptr && (!label->text().isEmpty() || !label->pixmap().isNull());
        if (!shows && qobject_cast<const QAbstractButton*>(widget) == nullptr) {
            continue;
        }
        // What scrolls can be moved from under the banner; the sheet's bars, headings and buttons stay.
        bool scrolls = false;
        for (QWidget* up = widget->parentWidget(); up != nullptr && up != host && !scrolls;
             up = up->parentWidget()) {
            scrolls = qobject_cast<QAbstractScrollArea*>(up) != nullptr;
        }
        if (!scrolls) {
            rects.append(QRectF(QPointF(widget->mapTo(host, QPoint(0, 0))), QSizeF(widget->size())));
        }
    }
    return rects;
}

void PairingBanner::place(double p) {
    if (!m_layout || parentWidget() == nullptr) {
        return;
    }
    // Looked at each time: the sheet under the banner may lay itself out anew while it shows.
    const Spot at = spot(parentWidget()->size(), m_layout->size, keepClear(), overSheet());
    const QRectF where = frame(at, parentWidget()->size(), m_layout->size, p);
    setGeometry(snapped(where));
    if (Shadow* shadow = m_shadow.data()) {
        shadow->place(QRectF(pos(), m_layout->size), m_layout->radius, opacity(p));
    }
    m_cancel->setFade(opacity(p));
    update();
}

void PairingBanner::tick() {
    // One moment for the place and the check, so that the last place is the spring's end.
    const Motion::TimePoint now = Motion::now();
    place(m_spring.value(now));
    if (!m_spring.finished(now)) {
        return;
    }
    m_timer.stop();
    if (m_spring.to == 0) {
        hide();
        if (Shadow* shadow = m_shadow.data()) {
            shadow->hide();
        }
        m_shown.reset();
        m_layout.reset();
    }
}

bool PairingBanner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        relayout();
        place(progress());
    }
    // A sheet opened over the banner's window, or the sheet it was on went away: it moves to the top.
    const QEvent::Type type = event->type();
    if (parentWidget() != nullptr && watched == parentWidget()->window() &&
        (type == QEvent::WindowBlocked || type == QEvent::WindowUnblocked || type == QEvent::Hide)) {
        rehost();
    }
    return QWidget::eventFilter(watched, event);
}

void PairingBanner::paintEvent(QPaintEvent*) {
    if (!m_layout) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setOpacity(opacity(progress()));
    const QRectF bounds(QPointF(0, 0), m_layout->size);
    const double radius = m_layout->radius;
    painter.fillPath(capsule(bounds, radius), Theme::withOpacity(Theme::ink, kFillOpacity));
    painter.setPen(QPen(Theme::hairline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(capsule(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));

    m_layout->label->paint(painter, m_layout->labelAt);
    m_layout->sentence->paint(painter, m_layout->sentenceAt);
    if (m_layout->stacked) {
        paintHairline(painter, m_layout->divider.topLeft(), m_layout->divider.width(), false);
    } else {
        paintHairline(painter, m_layout->divider.topLeft(), m_layout->divider.height(), true);
    }

    const QString code = formatted(m_shown->code);
    const QFont font = codeFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(Theme::paper);
    const double baseline = m_layout->code.top() + metrics.ascent();
    for (qsizetype i = 0; i < code.size(); ++i) {
        // Each character centred in its cell, so that a narrow digit sits where a wide one would.
        const double cell = m_layout->codeAdvances[i + 1] - m_layout->codeAdvances[i] -
                            (i + 1 < code.size() ? kCodeTracking : 0);
        const double glyph = metrics.horizontalAdvance(code[i]);
        painter.drawText(
            QPointF(m_layout->code.left() + m_layout->codeAdvances[i] + (cell - glyph) / 2, baseline),
            QString(code[i]));
    }
}

} // namespace Snapwell
