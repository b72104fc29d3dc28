#include "uikit/TextBox.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QTextBoundaryFinder>
#include <QTextOption>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace Snapwell {

namespace {

// Shrinking tries sizes this far apart (as a fraction of the full size).
constexpr double kScaleStep = 0.02;
// Room for rounding in a line's measured width.
constexpr double kWidthSlack = 0.5;
constexpr double kUnbounded = 1e6;

// Texts laid out on the GUI thread and kept for the next box of the same text, style and room: every
// screen sets the same titles, labels and buttons again for each guest, and a layout of large serif
// type costs more than a frame's share of the thread. A few hundred are kept, the oldest dropped.
constexpr qsizetype kLaidOutLimit = 400;

QString laidOutKey(const Theme::StyledText& runs, const TextStyle& style, double width, int maxLines,
                   double minScale, Qt::Alignment alignment) {
    QString key = style.font.key();
    key += QStringLiteral("|%1|%2|%3|%4|%5|%6|%7|%8")
               .arg(style.color.rgba())
               .arg(style.tracking)
               .arg(style.lineSpacing)
               .arg(style.upperCase)
               .arg(width)
               .arg(maxLines)
               .arg(minScale)
               .arg(int(alignment));
    for (const auto& run : runs) {
        key += QStringLiteral("|%1%2|").arg(run.italic).arg(run.color ? run.color->rgba() : 0u) + run.text;
    }
    return key;
}

struct LaidOut {
    QHash<QString, TextBox> boxes;
    QList<QString> order;
};

// Only on the GUI thread: a kept box shares its layout with every copy, and a layout is not drawn
// from two threads at once.
LaidOut* laidOut() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        return nullptr;
    }
    static LaidOut kept;
    return &kept;
}

// A cut reads this many units for each it may keep, so that marks it drops do not end it at once.
constexpr qsizetype kReadPerKept = 4;

bool isMark(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// The code point at `at` and how many units it takes.
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype at) {
    const QChar c = text[at];
    if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
        return {QChar::surrogateToUcs4(c, text[at + 1]), 2};
    }
    return {c.unicode(), 1};
}

bool hasMarks(QStringView text) {
    for (qsizetype at = 0; at < text.size();) {
        const auto [c, units] = codePointAt(text, at);
        if (isMark(c)) {
            return true;
        }
        at += units;
    }
    return false;
}

// One letter with no more than `maxMarksPerLetter` of its marks, the first ones.
QString withFewMarks(QStringView letter) {
    QString kept;
    kept.reserve(letter.size());
    int marks = 0;
    for (qsizetype at = 0; at < letter.size();) {
        const auto [c, units] = codePointAt(letter, at);
        if (!isMark(c) || ++marks <= maxMarksPerLetter) {
            kept += letter.sliced(at, units);
        }
        at += units;
    }
    return kept;
}

struct Letters {
    QString text;
    bool whole = true; // every letter of the text is there
};

// The letters at the start of `text` that fit in `room` units, each with its first few marks. Only the
// head of the text is read: a letter whose marks run past it is left out, as one that does not fit.
Letters lettersIn(const QString& text, qsizetype room) {
    Letters kept;
    const qsizetype read = std::min(text.size(), std::max<qsizetype>(room, 1) * kReadPerKept);
    const QStringView head = QStringView(text).left(read);
    kept.text.reserve(std::min(room, read));
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, head.data(), head.size());
    qsizetype start = 0;
    for (qsizetype end = letters.toNextBoundary(); end > start; end = letters.toNextBoundary()) {
        const QString letter = withFewMarks(head.sliced(start, end - start));
        if ((end == read && read < text.size()) || kept.text.size() + letter.size() > room) {
            kept.whole = false;
            return kept;
        }
        kept.text += letter;
        start = end;
    }
    kept.whole = start == text.size();
    return kept;
}

QString joined(const Theme::StyledText& runs) {
    QString text;
    for (const auto& run : runs) {
        text += run.text;
    }
    return text;
}

} // namespace

QString cutText(const QString& text, qsizetype limit) {
    limit = std::max<qsizetype>(limit, 2);
    if (text.size() <= limit && !hasMarks(text)) {
        return text;
    }
    const Letters kept = lettersIn(text, limit);
    return kept.whole ? kept.text : elidedText(text, limit - 1);
}

QString elidedText(const QString& text, qsizetype length) {
    QString kept = lettersIn(text, std::max<qsizetype>(length, 0)).text;
    while (!kept.isEmpty() && kept.back().isSpace()) {
        kept.chop(1);
    }
    return kept + QChar(0x2026);
}

TextBox::TextBox(Theme::StyledText runs, TextStyle style, double width, int maxLines, double minScale,
                 Qt::Alignment alignment)
    : m_runs(std::move(runs)), m_style(std::move(style)), m_alignment(alignment) {
    LaidOut* kept = laidOut();
    QString key;
    if (kept != nullptr) {
        key = laidOutKey(m_runs, m_style, width, maxLines, minScale, alignment);
        if (const auto found = kept->boxes.constFind(key); found != kept->boxes.cend()) {
            *this = *found;
            return;
        }
    }
    m_text = joined(m_runs);
    if (m_style.upperCase) {
        m_text = m_text.toUpper();
    }
    m_text.replace(u'\n', QChar::LineSeparator);
    m_marked = hasMarks(m_text);
    layout(width, maxLines, minScale);
    if (kept != nullptr) {
        if (kept->order.size() >= kLaidOutLimit) {
            kept->boxes.remove(kept->order.takeFirst());
        }
        kept->boxes.insert(key, *this);
        kept->order.append(key);
    }
}

TextBox::TextBox(const QString& text, TextStyle style, double width, int maxLines, double minScale,
                 Qt::Alignment alignment)
    : TextBox(Theme::StyledText{{text, false, std::nullopt}}, std::move(style), width, maxLines, minScale,
              alignment) {}

void TextBox::layout(double width, int maxLines, double minScale) {
    const double smallest = std::clamp(minScale, 0.05, 1.0);
    std::vector<double> scales;
    for (double scale = 1.0; scale > smallest - 1e-9; scale -= kScaleStep) {
        scales.push_back(scale);
    }
    // A smaller size never needs more room, so the largest that fits is found by halving: each size
    // tried lays the whole text out afresh, and a line of emoji costs a picture per glyph and size.
    if (layoutAt(scales.front(), width, maxLines)) {
        return;
    }
    qsizetype tooLarge = 0;
    qsizetype fits = static_cast<qsizetype>(scales.size());
    if (scales.size() > 1 && layoutAt(scales.back(), width, maxLines)) {
        fits = static_cast<qsizetype>(scales.size()) - 1;
        while (fits - tooLarge > 1) {
            const qsizetype middle = tooLarge + (fits - tooLarge) / 2;
            if (layoutAt(scales[static_cast<size_t>(middle)], width, maxLines)) {
                fits = middle;
            } else {
                tooLarge = middle;
            }
        }
        if (m_scale != scales[static_cast<size_t>(fits)]) {
            layoutAt(scales[static_cast<size_t>(fits)], width, maxLines);
        }
        return;
    }
    // Even the smallest size overflows: keep it and cut what does not fit.
    m_truncated = true;
    layoutAt(smallest, width, maxLines);
    if (maxLines <= 0) {
        return;
    }
    // The text ends in "…" on the last line allowed, or sooner on a line that a word too long for the
    // room would carry past its edge.
    const int shown = std::min(m_layout->lineCount(), maxLines);
    int cut = m_layout->lineCount() > maxLines ? maxLines - 1 : -1;
    for (int index = 0; width > 0 && index < shown; ++index) {
        if (m_layout->lineAt(index).naturalTextWidth() > width + kWidthSlack) {
            cut = index;
            break;
        }
    }
    if (cut >= 0) {
        const QTextLine last = m_layout->lineAt(cut);
        const QString kept = m_text.left(last.textStart());
        const QString rest = m_text.mid(last.textStart()).simplified();
        QFontMetricsF metrics(m_font);
        m_text = kept + metrics.elidedText(rest, Qt::ElideRight, width > 0 ? width : kUnbounded);
        layoutAt(smallest, width, maxLines);
    }
}

bool TextBox::layoutAt(double scale, double width, int maxLines) {
    m_scale = scale;
    m_font = m_style.font;
    const double pixels = std::max(1.0, m_style.font.pixelSize() * scale);
    m_font.setPixelSize(static_cast<int>(std::lround(pixels)));
    if (m_style.tracking != 0) {
        m_font.setLetterSpacing(QFont::AbsoluteSpacing, m_style.tracking * scale);
    }

    auto layout = std::make_shared<QTextLayout>(m_text, m_font);
    QList<QTextLayout::FormatRange> formats;
    int at = 0;
    for (const auto& run : m_runs) {
        const int length = static_cast<int>(std::min<qsizetype>(run.text.size(), m_text.size() - at));
        if (length <= 0) {
            break;
        }
        if (run.italic || run.color) {
            QTextLayout::FormatRange range;
            range.start = at;
            range.length = length;
            if (run.italic) {
                range.format.setFontItalic(true);
            }
            if (run.color) {
                range.format.setForeground(*run.color);
            }
            formats.append(range);
        }
        at += length;
    }
    layout->setFormats(formats);
    QTextOption option;
    option.setWrapMode(width > 0 ? QTextOption::WordWrap : QTextOption::NoWrap);
    option.setAlignment(m_alignment);
    layout->setTextOption(option);

    const double lineWidth = width > 0 ? width : kUnbounded;
    double y = 0;
    double widest = 0;
    bool fits = true;
    int count = 0;
    layout->beginLayout();
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height() + m_style.lineSpacing;
        widest = std::max(widest, line.naturalTextWidth());
        ++count;
        if (width > 0 && line.naturalTextWidth() > width + kWidthSlack) {
            fits = false;
        }
    }
    layout->endLayout();
    if (maxLines > 0 && count > maxLines) {
        fits = false;
    }
    if (count > 0) {
        y -= m_style.lineSpacing;
    }

    // Only the lines allowed are measured and drawn.
    const int shown = maxLines > 0 ? std::min(count, maxLines) : count;
    m_shownLines = shown;
    double height = 0;
    if (shown > 0) {
        const QTextLine last = layout->lineAt(shown - 1);
        height = last.position().y() + last.height();
    }
    widest = 0;
    for (int i = 0; i < shown; ++i) {
        widest = std::max(widest, layout->lineAt(i).naturalTextWidth());
    }
    const bool aligned = (m_alignment & (Qt::AlignHCenter | Qt::AlignRight)) != 0 && width > 0;
    m_size = QSizeF(aligned ? width : std::min(widest, width > 0 ? width : widest), height);
    m_layout = std::move(layout);
    return fits;
}

int TextBox::lineCount() const {
    return m_shownLines;
}

double TextBox::firstBaseline() const {
    if (!m_layout || m_layout->lineCount() == 0) {
        return 0;
    }
    const QTextLine line = m_layout->lineAt(0);
    return line.position().y() + line.ascent();
}

double TextBox::lastBaseline() const {
    if (!m_layout || m_shownLines == 0) {
        return 0;
    }
    // The last line shown, not a cut one.
    const QTextLine line = m_layout->lineAt(m_shownLines - 1);
    return line.position().y() + line.ascent();
}

void TextBox::paint(QPainter& painter, QPointF topLeft) const {
    if (!m_layout) {
        return;
    }
    painter.save();
    painter.setPen(m_style.color);
    painter.setFont(m_font);
    if (m_marked || m_truncated || m_size.height() < m_layout->boundingRect().height() - 0.5) {
        // Lines past the allowed ones stay hidden; marks stay within the box's height (a letter's own
        // ink beside them may reach past its sides, as italics do).
        const double top = m_marked ? topLeft.y() : topLeft.y() - kUnbounded;
        painter.setClipRect(
            QRectF(topLeft.x() - kUnbounded, top, 2 * kUnbounded, topLeft.y() + m_size.height() - top),
            Qt::IntersectClip);
    }
    m_layout->draw(&painter, topLeft);
    painter.restore();
}

} // namespace Snapwell
