/*
 * Turns text from a peer into one bounded line: the head is filtered character by character,
 * blanks are collapsed, and the result is returned whole or handed to elidedText.
 */
#include "companion/PeerText.h"

#include "uikit/TextBox.h"

#include <algorithm>

namespace Snapwell {

namespace {

bool isDirectionControl(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString PeerText::bounded(const QString& text, qsizetype limit) {
    // A limit below 2 is raised to 2, so that limit - 1 leaves room for at least one character
    // besides the mark.
    limit = std::max<qsizetype>(limit, 2);
    // Only the head is looked at: what lies past it is never shown, however long the text is.
    const qsizetype head = std::min(text.size(), limit * 4);
    QString line;
    line.reserve(head);
    for (qsizetype index = 0; index < head; ++index) {
        const QChar c = text.at(index);
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            line += u' ';
        } else if (!isDirectionControl(c.unicode())) {
            line += c;
        }
    }
    line = line.simplified();
    // An unread tail counts as too long even when the line fits: with limit 80 only 320 characters
    // are read, so 500 characters that shrink to 50 are still elided.
    if (line.size() <= limit && head == text.size()) {
        return line;
    }
    return elidedText(line, std::min(line.size(), limit - 1));
}

} // namespace Snapwell
