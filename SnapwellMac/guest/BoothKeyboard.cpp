/*
 * Builds an on-screen keyboard for an email address or a phone number and turns each tap into an
 * edited text. One table of rows drives both the buttons and their rectangles, so buttons and
 * places are matched by their position in that order. The keyboard holds no text itself: a tap
 * reads the current text through one callback, computes the new text in a static function and
 * hands it back through another. Sizes come from the environment's scale and compact flag, and
 * rows are centred again whenever the width or the environment changes.
 */
#include "guest/BoothKeyboard.h"

#include "uikit/PrintVisuals.h"
#include "uikit/Symbols.h"

#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;
namespace Snapwell {

namespace {

constexpr double kKeyCorner = 10;
constexpr double kKeyBorder = 1;
constexpr double kKeyFillOpacity = 0.05;
constexpr double kKeyBorderOpacity = 0.22;
constexpr double kDomainKeyWidth = 180;
constexpr double kDeleteKeyWidth = 120;
constexpr double kPhoneKeyWidth = 128;
constexpr double kPhoneKeySpacing = 12;
constexpr double kDeleteSymbolSize = 22;

double emailKeyWidth(bool compact) {
    return compact ? 62 : 70;
}

double rowSpacing(bool compact) {
    return compact ? 6 : 8;
}

// Gives the unscaled width. The delete key is a single UTF-16 unit, so it must be tested before
// the length; otherwise it would be as narrow as a letter. Longer keys, ".com" included, take the
// domain width.
double keyWidth(ContactKind kind, const QString& key, bool compact) {
    if (kind == ContactKind::phone) {
        return kPhoneKeyWidth;
    }
    if (key == BoothKeyboard::deleteKey) {
        return kDeleteKeyWidth;
    }
    return key.size() > 1 ? kDomainKeyWidth : emailKeyWidth(compact);
}

double keySpacing(ContactKind kind, bool compact) {
    return kind == ContactKind::phone ? kPhoneKeySpacing : rowSpacing(compact);
}

} // namespace

// ---- KeyButton ----------------------------------------------------------------------------------

KeyButton::KeyButton(const QString& key, QWidget* parent) : BoothButton(parent), m_key(key) {
    setText(key);
    // The delete key's text is a bare symbol, so assistive technology gets a word for it; other
    // keys are named by what they type.
    setAccessibleName(key == BoothKeyboard::deleteKey ? QStringLiteral("Delete") : key);
}

QPainterPath KeyButton::hitShape() const {
    QPainterPath path;
    const double corner = environment().px(kKeyCorner);
    path.addRoundedRect(QRectF(rect()), corner, corner);
    return path;
}

void KeyButton::environmentChanged() {
    // The label's font size depends on the environment, so the label is dropped here and built
    // again at the next paint.
    m_label.reset();
}

namespace {

// A key's tile, drawn once per size: a keyboard shows forty of them, and an outlined rounded
// rectangle is filled as a path.
const QImage& keyTile(const QSize& size, double ratio, double border, double corner) {
    struct Made {
        QSize size;
        double ratio = 0;
        double border = 0;
        double corner = 0;
        QImage image;
    };
    static QList<Made> made;
    for (const Made& tile : std::as_const(made)) {
        if (tile.size == size && tile.ratio == ratio && tile.border == border && tile.corner == corner) {
            return tile.image;
        }
    }
    // A keyboard has a few sizes of key; a new screen size brings new ones.
    constexpr qsizetype kKeptSizes = 16;
    // When 16 tiles are held, the next new look empties the list first; tiles still in use are
    // simply redrawn when next asked for.
    if (made.size() >= kKeptSizes) {
        made.clear();
    }
    // The image is sized in device pixels while drawing stays in logical ones: a 70 by 72 key at
    // ratio 2 gets 140 by 144 pixels.
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // A pen straddles its path, so the path moves in by half the border to keep the whole
        // stroke inside the image. With a border of 1 and a corner of 10, the path has radius 9.5
        // and the stroke's outer edge has radius 10.
        const double inset = border / 2;
        const QRectF tile = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(inset, inset, -inset, -inset);
        p.setPen(QPen(Theme::withOpacity(Theme::paper, kKeyBorderOpacity), border));
        p.setBrush(Theme::withOpacity(Theme::paper, kKeyFillOpacity));
        p.drawRoundedRect(tile, corner - inset, corner - inset);
    }
    made.append(Made{size, ratio, border, corner, std::move(image)});
    return made.last().image;
}

} // namespace

void KeyButton::paintButton(QPainter& painter) {
    const GuestEnvironment& env = environment();
    const QRectF bounds(rect());
    painter.drawImage(QPointF(0, 0),
                      keyTile(size(), devicePixelRatioF(), env.px(kKeyBorder), env.px(kKeyCorner)));
    if (m_key == BoothKeyboard::deleteKey) {
        const double symbolSize = env.px(kDeleteSymbolSize);
        const QPixmap symbol = Symbols::pixmap(QStringLiteral("delete.left"), symbolSize, QFont::Light,
                                               Theme::paper, devicePixelRatioF());
        const double side = Symbols::side(symbolSize);
        painter.drawPixmap(QRectF(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side),
                           symbol, QRectF(symbol.rect()));
        return;
    }
    if (!m_label) {
        TextStyle style;
        style.font = Theme::serifFont(env.px(m_key.size() == 1 ? 26 : 20));
        style.color = Theme::paper;
        m_label.emplace(m_key, style, 0, 1);
    }
    m_label->paint(painter, QPointF(bounds.center().x() - m_label->size().width() / 2,
                                    bounds.center().y() - m_label->size().height() / 2));
}

// ---- BoothKeyboard ------------------------------------------------------------------------------

const QString BoothKeyboard::deleteKey = QStringLiteral("\u232B");
const QString BoothKeyboard::firstDomain = QStringLiteral("@gmail.com");
const QString BoothKeyboard::secondDomain = QStringLiteral("@icloud.com");

const QList<QStringList>& BoothKeyboard::emailRows() {
    static const QList<QStringList> rows = [] {
        QList<QStringList> out;
        for (const char* letters : {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"}) {
            QStringList row;
            for (const QChar c : QString::fromLatin1(letters)) {
                row << QString(c);
            }
            out << row;
        }
        // The last letter row becomes the widest: 11 keys of 70 with 10 gaps of 8 make 850 units,
        // or 742 when compact.
        out.last() << QStringLiteral("@") << QStringLiteral(".") << QStringLiteral("_")
                   << QStringLiteral("-");
        return out;
    }();
    return rows;
}

QList<QStringList> BoothKeyboard::rows(ContactKind kind) {
    if (kind == ContactKind::phone) {
        return {{u"1"_s, u"2"_s, u"3"_s},
                {u"4"_s, u"5"_s, u"6"_s},
                {u"7"_s, u"8"_s, u"9"_s},
                {u"+"_s, u"0"_s, deleteKey}};
    }
    QList<QStringList> out = emailRows();
    out << QStringList{firstDomain, secondDomain, QStringLiteral(".com"), deleteKey};
    return out;
}

// Counts what a reader sees as characters, not UTF-16 units, so a letter with a combining accent
// counts once. An empty text gives 0.
qsizetype BoothKeyboard::characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

// Returns the edited text and leaves the input alone. Delete is handled before the length check,
// so it still works on a full text, and it removes a whole grapheme, never half of a surrogate
// pair.
QString BoothKeyboard::pressed(const QString& text, const QString& key) {
    if (key == deleteKey) {
        if (text.isEmpty()) {
            return text;
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        finder.toEnd();
        const qsizetype start = finder.toPreviousBoundary();
        return text.left(std::max<qsizetype>(0, start));
    }
    if (characterCount(text) >= maxLength) {
        return text;
    }
    return text + key;
}

// Places come out row by row in the order of rows(), which place() relies on. Rows wider than the
// given width start at a negative x.
QList<BoothKeyboard::KeyPlace> BoothKeyboard::layout(ContactKind kind, bool compact, double width,
                                                     double scale) {
    QList<KeyPlace> places;
    double y = 0;
    const double spacing = scale * keySpacing(kind, compact);
    const double height = scale * keyHeight;
    for (const QStringList& row : rows(kind)) {
        double rowWidth = spacing * std::max<qsizetype>(0, row.size() - 1);
        for (const QString& key : row) {
            rowWidth += scale * keyWidth(kind, key, compact);
        }
        double x = (width - rowWidth) / 2;
        for (const QString& key : row) {
            const double w = scale * keyWidth(kind, key, compact);
            places.append({key, QRectF(x, y, w, height)});
            x += w + spacing;
        }
        // Row gaps use rowSpacing for both kinds, so a phone pad has 12 between columns but 8
        // between rows, or 6 when compact, before scaling.
        y += height + scale * rowSpacing(compact);
    }
    return places;
}

QSizeF BoothKeyboard::naturalSize(ContactKind kind, const GuestEnvironment& environment) {
    double right = 0;
    double bottom = 0;
    double left = 0;
    // At width 0 each row is centred on x = 0, so the extremes span the widest row: a phone row of
    // 3 × 128 + 2 × 12 = 408 runs from -204 to 204. The bottom comes from the key rectangles,
    // which leaves out the gap added after the last row.
    for (const KeyPlace& place : layout(kind, environment.compact, 0, environment.scale)) {
        left = std::min(left, place.rect.left());
        right = std::max(right, place.rect.right());
        bottom = std::max(bottom, place.rect.bottom());
    }
    return QSizeF(right - left, bottom);
}

BoothKeyboard::BoothKeyboard(ContactKind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    for (const QStringList& row : rows(kind)) {
        for (const QString& key : row) {
            auto* button = new KeyButton(key, this);
            // The key is captured by copy because the list of rows lives only as long as the loop.
            connect(button, &QAbstractButton::clicked, this, [this, key] { press(key); });
            m_keys.append(button);
        }
    }
    place();
}

void BoothKeyboard::setEnvironment(const GuestEnvironment& environment) {
    m_environment = environment;
    for (KeyButton* key : m_keys) {
        key->setEnvironment(environment);
    }
    // The preferred size depends on the environment, so the parent layout is told to ask again.
    // Keys are also placed directly, since the widget may keep its size and get no resize event.
    updateGeometry();
    place();
}

KeyButton* BoothKeyboard::keyButton(const QString& key) const {
    const auto found = std::find_if(m_keys.begin(), m_keys.end(),
                                    [&](const KeyButton* button) { return button->key() == key; });
    return found == m_keys.end() ? nullptr : *found;
}

void BoothKeyboard::press(const QString& key) {
    // Activity is reported for every tap, even one that leaves the text as it was or comes before
    // both callbacks are set.
    emit activity();
    if (text && setText) {
        setText(pressed(text(), key));
    }
}

QSize BoothKeyboard::sizeHint() const {
    return naturalSize(m_kind, m_environment).toSize();
}

void BoothKeyboard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void BoothKeyboard::place() {
    const QList<KeyPlace> places = layout(m_kind, m_environment.compact, width(), m_environment.scale);
    for (qsizetype i = 0; i < places.size() && i < m_keys.size(); ++i) {
        m_keys[i]->setGeometry(snapped(places[i].rect));
    }
}

} // namespace Snapwell
