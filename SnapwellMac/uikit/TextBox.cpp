#include "uikit/TextBox.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QTextBoundaryFinder>
#include <QTextOption>
#include <QThread>

#include <algorithm>
#include <array>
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

// Code points drawn as emoji pictures unless a text-style selector follows (Unicode 15's Emoji_Presentation;
// the regional indicators of flags among them), as ranges in order.
constexpr std::array<std::pair<char32_t, char32_t>, 81> kEmojiPresentation{
    {{0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
     {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
     {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
     {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
     {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
     {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
     {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
     {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F1E6, 0x1F1FF}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A},
     {0x1F22F, 0x1F22F}, {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F320},
     {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
     {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC},
     {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
     {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
     {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
     {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FA7C},
     {0x1FA80, 0x1FA88}, {0x1FA90, 0x1FABD}, {0x1FABF, 0x1FAC5}, {0x1FACE, 0x1FADB}, {0x1FAE0, 0x1FAE8},
     {0x1FAF0, 0x1FAF8}}};
static_assert(std::is_sorted(kEmojiPresentation.begin(), kEmojiPresentation.end()));

constexpr char32_t kTextStyle = 0xFE0E;
constexpr char32_t kEmojiStyle = 0xFE0F;
constexpr char32_t kFirstSkinTone = 0x1F3FB;
constexpr char32_t kLastSkinTone = 0x1F3FF;

bool isEmojiPresentation(char32_t c) {
    const auto after =
        std::upper_bound(kEmojiPresentation.begin(), kEmojiPresentation.end(), c,
                         [](char32_t value, const auto& range) { return value < range.first; });
    return after != kEmojiPresentation.begin() && c <= std::prev(after)->second;
}

// A letter as the reader sees it is an emoji picture when it asks for one (U+FE0F, which keycaps carry too),
// starts with a code point drawn as one, or carries a skin tone.
bool isEmojiLetter(QStringView letter) {
    bool emoji = false;
    for (qsizetype at = 0; at < letter.size();) {
        const auto [c, units] = codePointAt(letter, at);
        if (c == kTextStyle) {
            return false;
        }
        emoji = emoji || c == kEmojiStyle || (c >= kFirstSkinTone && c <= kLastSkinTone) ||
                (at == 0 && isEmojiPresentation(c));
        at += units;
    }
    return emoji;
}

bool hasEmojiFont() {
    static const bool installed = QFontDatabase::hasFamily(Theme::Fonts::emoji);
    return installed;
}

// A text as it is laid out (see EmojiLaidOut): its emoji are set in the emoji font by name. Left to the
// text's font, each emoji walks Qt's fallback list, loading a font for each of the hundreds before the
// emoji one, and again at every size a box tries. Their U+FE0F are dropped: the emoji font has no such
// character, so each would walk the list too, and the part of the emoji after it would be drawn apart (a
// keycap as a sign and a frame).
EmojiLaidOut emojiLaidOut(const QString& text) {
    EmojiLaidOut out;
    out.text = text;
    // Every emoji holds a code point from the table's first on, or a surrogate (above it).
    const bool maybe = std::any_of(text.cbegin(), text.cend(),
                                   [](QChar c) { return c.unicode() >= kEmojiPresentation.front().first; });
    if (!maybe || !hasEmojiFont()) {
        return out;
    }
    out.text.clear();
    out.text.reserve(text.size());
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = letters.toNextBoundary(); end > start; end = letters.toNextBoundary()) {
        const QStringView letter = QStringView(text).sliced(start, end - start);
        if (!isEmojiLetter(letter)) {
            out.text += letter;
            start = end;
            continue;
        }
        const int at = static_cast<int>(out.text.size());
        for (qsizetype unit = 0; unit < letter.size(); ++unit) {
            if (letter[unit] == QChar(kEmojiStyle)) {
                out.dropped.push_back(static_cast<int>(start + unit));
            } else {
                out.text += letter[unit];
            }
        }
        const int length = static_cast<int>(out.text.size()) - at;
        if (!out.spans.isEmpty() && out.spans.back().first + out.spans.back().second == at) {
            out.spans.back().second += length;
        } else {
            out.spans.append({at, length});
        }
        start = end;
    }
    return out;
}

// The emoji font first, then the text's own for anything an emoji holds that the emoji font lacks.
QStringList emojiFamilies(const QFont& font) {
    return QStringList{Theme::Fonts::emoji} +
           (font.families().isEmpty() ? QStringList{font.family()} : font.families());
}

// `formats` (in order, none overlapping) with the emoji font on `spans`: ranges are split where they meet,
// so that none overlap.
QList<QTextLayout::FormatRange> withEmojiFont(const QList<QTextLayout::FormatRange>& formats,
                                              const QList<std::pair<int, int>>& spans, const QFont& font) {
    if (spans.isEmpty()) {
        return formats;
    }
    std::vector<int> cuts;
    for (const auto& range : formats) {
        cuts.push_back(range.start);
        cuts.push_back(range.start + range.length);
    }
    for (const auto& [start, length] : spans) {
        cuts.push_back(start);
        cuts.push_back(start + length);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    const QStringList families = emojiFamilies(font);
    QList<QTextLayout::FormatRange> split;
    qsizetype run = 0;
    qsizetype span = 0;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const int from = cuts[i];
        while (run < formats.size() && formats[run].start + formats[run].length <= from) {
            ++run;
        }
        while (span < spans.size() && spans[span].first + spans[span].second <= from) {
            ++span;
        }
        QTextLayout::FormatRange range;
        range.start = from;
        range.length = cuts[i + 1] - from;
        if (run < formats.size() && formats[run].start <= from) {
            range.format = formats[run].format;
        }
        if (span < spans.size() && spans[span].first <= from) {
            range.format.setFontFamilies(families);
        }
        if (!range.format.isEmpty()) {
            split.append(range);
        }
    }
    return split;
}

// `text` cut with "…" to `width`, as QFontMetricsF::elidedText does, with its emoji in the emoji font.
QString elidedWithEmoji(const QString& text, const EmojiLaidOut& laid, const QFont& font, double width) {
    QTextLayout layout(laid.text, font);
    layout.setFormats(withEmojiFont({}, laid.spans, font));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(kUnbounded);
    layout.endLayout();
    if (line.naturalTextWidth() <= width) {
        return text;
    }
    const double room = width - QFontMetricsF(font).horizontalAdvance(QChar(0x2026));
    int kept = line.xToCursor(room, QTextLine::CursorBetweenCharacters);
    while (kept > 0 && line.cursorToX(kept) > room) {
        kept = layout.previousCursorPosition(kept);
    }
    return text.left(laid.given(kept)) + QChar(0x2026);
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
    m_laid = emojiLaidOut(m_text);
    layout(width, maxLines, minScale);
    if (kept != nullptr) {
        if (kept->order.size() >= kLaidOutLimit) {
            kept->boxes.remove(kept->order.takeFirst());
        }
        kept->boxes.insert(key, *this);
        kept->order.append(key);
    }
}

int EmojiLaidOut::laidOut(int at) const {
    return at - static_cast<int>(std::lower_bound(dropped.begin(), dropped.end(), at) - dropped.begin());
}

int EmojiLaidOut::given(int at) const {
    for (const int unit : dropped) {
        if (unit > at) {
            break;
        }
        ++at;
    }
    return at;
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
        const int start = m_laid.given(last.textStart());
        const QString kept = m_text.left(start);
        const QString rest = m_text.mid(start).simplified();
        const double room = width > 0 ? width : kUnbounded;
        const EmojiLaidOut laid = emojiLaidOut(rest);
        m_text = kept + (laid.spans.isEmpty() ? QFontMetricsF(m_font).elidedText(rest, Qt::ElideRight, room)
                                              : elidedWithEmoji(rest, laid, m_font, room));
        m_laid = emojiLaidOut(m_text);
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

    const EmojiLaidOut& laid = m_laid;
    auto layout = std::make_shared<QTextLayout>(laid.text, m_font);
    QList<QTextLayout::FormatRange> formats;
    int at = 0;
    for (const auto& run : m_runs) {
        const int length = static_cast<int>(std::min<qsizetype>(run.text.size(), m_text.size() - at));
        if (length <= 0) {
            break;
        }
        if (run.italic || run.color) {
            QTextLayout::FormatRange range;
            range.start = laid.laidOut(at);
            range.length = laid.laidOut(at + length) - range.start;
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
    layout->setFormats(withEmojiFont(formats, laid.spans, m_font));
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

QList<QGlyphRun> TextBox::glyphRuns(int from, int length) const {
    if (!m_layout || from < 0) {
        return m_layout ? m_layout->glyphRuns() : QList<QGlyphRun>();
    }
    const int start = m_laid.laidOut(from);
    return m_layout->glyphRuns(start, length < 0 ? -1 : m_laid.laidOut(from + length) - start);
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
