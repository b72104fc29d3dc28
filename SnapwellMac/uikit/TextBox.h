#pragma once

// Text set the way the guest screens want it: wrapped to a width, limited to a number of lines,
// shrunk (down to a smallest scale) before it is cut, with two-tone runs for the headings.

#include "uikit/Theme.h"

#include <QFont>
#include <QGlyphRun>
#include <QPainter>
#include <QSizeF>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <vector>

namespace Snapwell {

// Texts from files and peers are cut before a box lays them out: a box lays out all of its text, whatever
// it shows, and a megabyte takes minutes.
// `text` when it has at most `limit` UTF-16 units, else the characters as the reader sees them (a flag, a
// joined emoji, a letter with its marks) that fit in `limit` − 1, and "…"; never part of one. A letter
// keeps at most `maxMarksPerLetter` of its combining marks: more would pile out of its line. Only the
// first few times `limit` units are read, however long the text is.
QString cutText(const QString& text, qsizetype limit);
// Real writing puts at most a few marks on one letter (Vietnamese two, pointed Hebrew or a Tibetan stack
// three); piles of dozens are made to spill over the lines and buttons around a text.
inline constexpr int maxMarksPerLetter = 3;
// The letters at the start of `text` that fit in `length` UTF-16 units (each whole, with at most
// `maxMarksPerLetter` marks), blanks at the end dropped, then "…".
QString elidedText(const QString& text, qsizetype length);

// A text as a box lays it out: the same text with each emoji (whole, as the reader sees it) in a span of its
// own, set in the emoji font, and the emoji's U+FE0F left out.
struct EmojiLaidOut {
    QString text;
    QList<std::pair<int, int>> spans; // (start, length) in `text`
    std::vector<int> dropped;         // where the units left out stood in the text given, in order

    // A position in the text given, in `text`.
    int laidOut(int at) const;
    // A position in `text`, in the text given (past the units left out before it).
    int given(int at) const;
};

struct TextStyle {
    QFont font;
    QColor color = Theme::paper;
    double tracking = 0;    // extra space between letters, logical pixels (may be negative)
    double lineSpacing = 0; // extra space between lines
    bool upperCase = false;
};

class TextBox {
public:
    // `maxLines` 0: as many lines as needed. `width` <= 0: one unbounded line per paragraph.
    TextBox(Theme::StyledText runs, TextStyle style, double width, int maxLines = 0, double minScale = 1.0,
            Qt::Alignment alignment = Qt::AlignLeft);
    TextBox(const QString& text, TextStyle style, double width, int maxLines = 0, double minScale = 1.0,
            Qt::Alignment alignment = Qt::AlignLeft);

    // The size taken: the width of the widest line (or the given width for centred and right-aligned
    // text) and the height of the lines.
    QSizeF size() const { return m_size; }
    // The scale the font was set at to fit (1 when it fitted at full size).
    double scale() const { return m_scale; }
    int lineCount() const;
    // The text did not fit even at the smallest scale and was cut.
    bool truncated() const { return m_truncated; }
    // The font as used (scaled).
    const QFont& font() const { return m_font; }
    double firstBaseline() const;
    double lastBaseline() const;
    // The glyphs that set `length` units of the text from `from`, a run for each font they are drawn in.
    QList<QGlyphRun> glyphRuns(int from = -1, int length = -1) const;

    // Draws the lines shown; a text with combining marks is drawn inside the box alone, so that marks
    // stacked above or below its lines never cover what lies around it.
    void paint(QPainter& painter, QPointF topLeft) const;

private:
    void layout(double width, int maxLines, double minScale);
    bool layoutAt(double scale, double width, int maxLines);

    Theme::StyledText m_runs;
    QString m_text;
    TextStyle m_style;
    Qt::Alignment m_alignment;
    QFont m_font;
    double m_scale = 1;
    bool m_truncated = false;
    bool m_marked = false; // the text has combining marks
    QSizeF m_size;
    int m_shownLines = 0;
    std::shared_ptr<QTextLayout> m_layout;
    EmojiLaidOut m_laid; // m_text as laid out
};

} // namespace Snapwell
