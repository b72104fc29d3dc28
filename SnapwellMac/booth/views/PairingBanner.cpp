#include "booth/views/PairingBanner.h"

#include "booth/views/OperatorSymbols.h"
#include "link/LinkStatus.h"
#include "uikit/Components.h"
#include "uikit/PreparedImage.h"
#include "uikit/PrintVisuals.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTabBar>
#include <QTextEdit>

#include <algorithm>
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
// The air the banner leaves around a sheet's controls and texts.
constexpr double kClearance = 8;
// Narrower stacks the banner may take to fit between what lies on a sheet, widest first.
constexpr double kNarrowStacks[] = {560, 440};
// The room a window makes for the banner: above and below it on a sheet, below it on the booth window
// (above it there, its top padding).
constexpr double kRoomGap = 12;
constexpr double kRoomBelow = 16;
// The banner looks at the pairing's ends at least this often, so a clock set anew is noticed.
constexpr int kEndsCheckMs = 1000;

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
    explicit Shadow(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("pairingBannerShadow"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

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

PairingBanner::Layout PairingBanner::layout(const PairingStore::Pending& pending, double maxWidth,
                                            bool oneRow) {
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
    if (oneRow && !l.label->truncated() && !l.sentence->truncated()) {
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

QList<PairingBanner::Layout> PairingBanner::forms(const PairingStore::Pending& pending, double width) {
    QList<Layout> all{layout(pending, std::max(1.0, width - 2 * kSideRoom))};
    for (const double narrower : kNarrowStacks) {
        if (narrower >= all.last().size.width()) {
            continue;
        }
        Layout stack = layout(pending, narrower, false);
        if (!stack.label->truncated() && !stack.sentence->truncated() &&
            stack.size.width() < all.last().size.width()) {
            all.append(std::move(stack));
        }
    }
    return all;
}

std::optional<PairingBanner::Spot> PairingBanner::spot(const QSize& area, const QSizeF& size,
                                                       const QList<QRectF>& keepClear, bool overSheet) {
    const double centred = std::round((area.width() - size.width()) / 2);
    if (!overSheet) {
        return Spot{QPointF(centred, kTopPadding), Qt::TopEdge};
    }
    const double lowest = std::round(area.height() - kTopPadding - size.height());
    if (size.width() > area.width() || lowest < kTopPadding) {
        return std::nullopt;
    }
    QList<QRectF> clear;
    for (const QRectF& each : keepClear) {
        clear.append(each.adjusted(-kClearance, -kClearance, kClearance, kClearance));
    }
    const auto isClear = [&clear](const QRectF& banner) {
        return std::none_of(clear.cbegin(), clear.cend(),
                            [&banner](const QRectF& each) { return each.intersects(banner); });
    };
    const double leftmost = std::round(std::min(centred, kSideRoom));
    const double rightmost = std::round(std::max(centred, area.width() - kSideRoom - size.width()));
    QList<double> xs{centred, rightmost, leftmost};
    // Then beside each thing in the way, nearest the middle first.
    QList<double> beside;
    for (const QRectF& each : clear) {
        for (const double x : {std::ceil(each.right()), std::floor(each.left() - size.width())}) {
            if (x >= leftmost && x <= rightmost && !xs.contains(x) && !beside.contains(x)) {
                beside.append(x);
            }
        }
    }
    std::sort(beside.begin(), beside.end(), [centred](double a, double b) {
        return std::abs(a - centred) < std::abs(b - centred) ||
               (std::abs(a - centred) == std::abs(b - centred) && a < b);
    });
    xs.append(beside);
    // Along the bottom edge first.
    for (const double x : xs) {
        if (isClear(QRectF(QPointF(x, lowest), size))) {
            return Spot{QPointF(x, lowest), Qt::BottomEdge};
        }
    }
    // Up from the bottom edge, each time to just above what is in the way; then down from the top.
    for (const Qt::Edge edge : {Qt::BottomEdge, Qt::TopEdge}) {
        for (const double x : xs) {
            double y = edge == Qt::BottomEdge ? lowest : kTopPadding;
            while (y >= kTopPadding && y <= lowest) {
                const QRectF banner(QPointF(x, y), size);
                if (isClear(banner)) {
                    return Spot{banner.topLeft(), edge};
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
    return std::nullopt;
}

int PairingBanner::roomHeight(const QSizeF& size, bool overSheet) {
    return static_cast<int>(
        std::ceil(overSheet ? size.height() + 2 * kRoomGap : kTopPadding + size.height() + kRoomBelow));
}

PairingBanner::Placement PairingBanner::place(const QSize& area, const QList<QSizeF>& forms,
                                              const QList<QRectF>& keepClear, bool overSheet) {
    if (forms.isEmpty()) {
        return {};
    }
    const QSizeF first = forms.first();
    const double centred = std::round((area.width() - first.width()) / 2);
    if (!overSheet) {
        return {Spot{QPointF(centred, kTopPadding), Qt::TopEdge}, 0, true};
    }
    for (qsizetype i = 0; i < forms.size(); ++i) {
        if (const std::optional<Spot> clear = spot(area, forms[i], keepClear, true)) {
            return {*clear, i, false};
        }
    }
    // In the middle of the room the sheet makes along its bottom.
    const double y = area.height() - roomHeight(first, true) + kRoomGap;
    return {Spot{QPointF(centred, std::round(y)), Qt::BottomEdge}, 0, true};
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
    return frame(*spot(area, size, {}, false), area, size, progress);
}

double PairingBanner::opacity(double progress) {
    return std::clamp(progress, 0.0, 1.0);
}

// ---- The banner ------------------------------------------------------------------------------------

PairingBanner::PairingBanner(LinkStatus& link, QWidget* parent)
    : QWidget(parent), m_link(&link), m_pairing(&link.pairing()), m_home(parent),
      m_clock([] { return QDateTime::currentDateTimeUtc(); }), m_spring(Motion::Spring::at(0)),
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
    m_ends.setSingleShot(true);
    m_ends.setTimerType(Qt::PreciseTimer);
    connect(&m_ends, &QTimer::timeout, this, &PairingBanner::refresh);
    m_rearrange.setSingleShot(true);
    m_rearrange.setInterval(0);
    connect(&m_rearrange, &QTimer::timeout, this, &PairingBanner::arrange);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (PairingStore* store = m_pairing.data()) {
            store->closePairing();
        }
    });
    connect(m_pairing, &PairingStore::pendingChanged, this, &PairingBanner::refresh);
    connect(m_pairing, &PairingStore::pairingOpenUntilChanged, this, &PairingBanner::refresh);
    connect(&link, &LinkStatus::pairingDevicesChanged, this, &PairingBanner::refresh);
    watch(parent, true);
    hide();
    refresh();
}

PairingBanner::~PairingBanner() {
    if (m_watchingAll) {
        qApp->removeEventFilter(this);
    }
    // The banner goes with the window it lies on, which takes its room along: nothing is given back.
    delete m_shadow;
}

void PairingBanner::setClock(std::function<QDateTime()> now) {
    m_clock = now ? std::move(now) : [] {
        return QDateTime::currentDateTimeUtc();
    };
    refresh();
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

void PairingBanner::refresh() {
    std::optional<PairingStore::Pending> pending;
    std::optional<QDateTime> openUntil;
    if (const PairingStore* store = m_pairing.data()) {
        pending = store->pending();
        openUntil = store->pairingOpenUntil();
    }
    QSet<QString> atPrompt;
    if (const LinkStatus* link = m_link.data()) {
        atPrompt = link->pairingDevices();
    }
    const QDateTime now = m_clock();
    m_ends.stop();
    if (PairingStore::showsCode(pending, openUntil, now, atPrompt)) {
        // Looked at again as the code expires or the window closes, and at least once a second.
        const qint64 untilEnd = now.msecsTo(*PairingStore::codeEndsAt(pending, openUntil)) + 1;
        m_ends.start(static_cast<int>(std::clamp<qint64>(untilEnd, 0, kEndsCheckMs)));
    } else {
        pending.reset();
    }
    const double target = pending ? 1.0 : 0.0;
    bool changed = false;
    if (pending) {
        changed = !m_shown || m_shown->code != pending->code || m_shown->deviceName != pending->deviceName;
        m_shown = pending;
        setAccessibleName(sentence(pending->deviceName));
        setAccessibleDescription(spokenCode(pending->code));
    }
    if (!m_shown) {
        return;
    }
    if (target == m_spring.to) {
        // Another device took over the pairing while the banner shows, or a new code replaced the old.
        if (changed) {
            arrange();
        }
        return;
    }
    // From wherever the banner is now, so that a quick cancel turns it back smoothly.
    const Motion::TimePoint moment = Motion::now();
    m_spring.from = m_spring.value(moment);
    m_spring.to = target;
    m_spring.start = moment;
    if (target > 0) {
        watchAll(true);
        rehost();
        arrange();
    }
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

void PairingBanner::watchAll(bool on) {
    if (on == m_watchingAll) {
        return;
    }
    m_watchingAll = on;
    if (on) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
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
    // The window it leaves has its room back.
    dropRoom();
    watch(parentWidget(), false);
    setParent(host);
    if (Shadow* shadow = m_shadow.data()) {
        const bool shadowShown = shadow->isVisible();
        shadow->setParent(host);
        shadow->setVisible(shadowShown);
    }
    watch(host, true);
    arrange();
    if (shown) {
        show();
        raise();
        if (Shadow* shadow = m_shadow.data()) {
            shadow->stackUnder(this);
        }
    }
}

bool PairingBanner::overSheet() const {
    return parentWidget() != nullptr && parentWidget() != m_home.data();
}

bool PairingBanner::isOurs(const QWidget* widget) const {
    return widget == this || isAncestorOf(widget) || widget == m_shadow.data();
}

namespace {

// Whether a widget of a sheet is in the banner's way as a whole: a control, a text, a picture or a list.
// Containers are not; what they hold is looked at instead.
bool inTheWayWhole(const QWidget* widget) {
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(widget)) {
        // What scrolls can come under any part of it: a list, a text, or a page that scrolls. A page
        // that does not is looked into.
        const bool scrolls =
            area->verticalScrollBar()->maximum() > 0 || area->horizontalScrollBar()->maximum() > 0;
        return scrolls || qobject_cast<const QAbstractItemView*>(widget) != nullptr ||
               qobject_cast<const QTextEdit*>(widget) != nullptr ||
               qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return !label->text().isEmpty() || !label->pixmap().isNull();
    }
    if (qobject_cast<const QAbstractButton*>(widget) != nullptr ||
        qobject_cast<const QLineEdit*>(widget) != nullptr ||
        qobject_cast<const QComboBox*>(widget) != nullptr ||
        qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
        qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
        qobject_cast<const QProgressBar*>(widget) != nullptr ||
        qobject_cast<const QTabBar*>(widget) != nullptr) {
        return true;
    }
    // A control of our own that takes focus.
    if (widget->focusPolicy() != Qt::NoFocus) {
        return true;
    }
    // A picture, chart or canvas of our own, drawn by hand with nothing inside; not a layer laid over a
    // sheet that lets every touch through.
    const bool ownClass = !QByteArray(widget->metaObject()->className()).startsWith('Q');
    const bool holdsWidgets =
        !widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
    return ownClass && !holdsWidgets && !widget->testAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace

QList<QRectF> PairingBanner::keepClear() const {
    QList<QRectF> rects;
    QWidget* host = parentWidget();
    if (host == nullptr) {
        return rects;
    }
    // Each widget as far as it shows: inside every widget it lies in.
    const std::function<void(QWidget*, const QRect&)> visit = [&](QWidget* parent, const QRect& clip) {
        for (QObject* child : parent->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (widget == nullptr || widget->isWindow() || !widget->isVisibleTo(host) || isOurs(widget)) {
                continue;
            }
            const QRect shows = QRect(widget->mapTo(host, QPoint(0, 0)), widget->size()) & clip;
            if (shows.isEmpty()) {
                continue;
            }
            if (inTheWayWhole(widget)) {
                rects.append(QRectF(shows));
            } else {
                visit(widget, shows);
            }
        }
    };
    visit(host, host->rect());
    return rects;
}

void PairingBanner::arrange() {
    QWidget* host = parentWidget();
    if (!m_shown || host == nullptr) {
        return;
    }
    if (m_spring.to == 0 && m_layout) {
        // On its way out: it keeps its shape and place.
        place(progress());
        return;
    }
    const QList<Layout> shapes = forms(*m_shown, host->width());
    const bool sheet = overSheet();
    if (m_roomHost.data() == host) {
        // The window may have changed its width, and the banner its shape with it.
        setRoom(roomHeight(shapes.first().size, sheet));
    } else {
        dropRoom();
        QList<QSizeF> sizes;
        for (const Layout& each : shapes) {
            sizes.append(each.size);
        }
        const Placement placement = place(host->size(), sizes, sheet ? keepClear() : QList<QRectF>(), sheet);
        m_layout = shapes[placement.form];
        m_spot = placement.spot;
        if (placement.makeRoom) {
            makeRoom(roomHeight(shapes.first().size, sheet));
        }
    }
    if (m_roomHost.data() == host) {
        m_layout = shapes.first();
        const QSizeF size = m_layout->size;
        if (!sheet) {
            m_spot = *spot(host->size(), size, {}, false);
        } else {
            // In the middle of the band below the sheet's content.
            const int band = host->layout()->contentsMargins().bottom();
            m_spot = Spot{QPointF(std::round((host->width() - size.width()) / 2),
                                  std::round(host->height() - band + (band - size.height()) / 2)),
                          Qt::BottomEdge};
        }
    }
    m_cancel->setGeometry(snapped(m_layout->cancel));
    update();
    place(progress());
}

void PairingBanner::makeRoom(int height) {
    QWidget* host = parentWidget();
    if (host == nullptr || host->layout() == nullptr) {
        return;
    }
    m_roomHost = host;
    m_roomAtTop = !overSheet();
    m_room = 0;
    setRoom(height);
}

void PairingBanner::setRoom(int height) {
    QWidget* host = m_roomHost.data();
    QLayout* layout = host != nullptr ? host->layout() : nullptr;
    if (layout == nullptr || height == m_room) {
        return;
    }
    // The window's content is laid out short of the room: on a sheet above it, on the booth window
    // below it.
    QMargins margins = layout->contentsMargins();
    if (m_roomAtTop) {
        margins.setTop(std::max(0, margins.top() - m_room + height));
    } else {
        margins.setBottom(std::max(0, margins.bottom() - m_room + height));
    }
    m_room = height;
    layout->setContentsMargins(margins);
    emit roomChanged();
}

bool PairingBanner::madeRoom() const {
    return m_roomHost && m_room > 0;
}

void PairingBanner::keepSheetInside() {
    QWidget* sheet = m_roomHost.data();
    if (sheet == nullptr || sheet != parentWidget() || !sheet->isWindow() ||
        sheet->parentWidget() == nullptr) {
        return;
    }
    // A question that grew to make room stays inside the window it was asked over, as far as it fits.
    const QRect window = sheet->parentWidget()->window()->geometry();
    QRect moved = sheet->geometry();
    moved.moveRight(std::min(moved.right(), window.right()));
    moved.moveBottom(std::min(moved.bottom(), window.bottom()));
    moved.moveLeft(std::max(moved.left(), window.left()));
    moved.moveTop(std::max(moved.top(), window.top()));
    if (moved != sheet->geometry()) {
        // Its inside, as the window it was asked over is measured; moving it would place its frame.
        sheet->setGeometry(moved);
    }
}

void PairingBanner::dropRoom() {
    setRoom(0);
    m_roomHost = nullptr;
    m_room = 0;
}

void PairingBanner::place(double p) {
    if (!m_layout || parentWidget() == nullptr) {
        return;
    }
    const QRectF where = frame(m_spot, parentWidget()->size(), m_layout->size, p);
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
        dropRoom();
        watchAll(false);
        m_shown.reset();
        m_layout.reset();
    }
}

bool PairingBanner::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    QWidget* host = parentWidget();
    if (watched == host && (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Move)) {
        // After whoever places the sheet has done so: a question centres itself as it shows, a sheet on its
        // window as that changes, neither knowing it grew by the room.
        QTimer::singleShot(0, this, &PairingBanner::keepSheetInside);
        if (type == QEvent::Resize) {
            arrange();
        }
    } else if (host != nullptr && m_spring.to > 0 && overSheet() &&
               (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Move ||
                type == QEvent::Resize)) {
        // Something on the sheet came, went or moved: what lies under the banner may have changed.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget != host && !widget->isWindow() && widget->window() == host &&
            !isOurs(widget)) {
            m_rearrange.start();
        }
    }
    // A sheet opened over the banner's window, or the sheet it was on went away: it moves to the top.
    if (host != nullptr && watched == host->window() &&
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
