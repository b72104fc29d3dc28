/*
 * Turns a colour text into a number by trimming blanks at both ends, dropping one leading hash
 * sign and reading exactly six digits; any other text gives no value.
 */
#include "Omberly/HexColor.h"

namespace Omberly {

namespace {

// Horizontal white space only: a line break inside a colour text is not trimmed away.
bool isBlank(QChar c) {
    // This category also covers the no-break space and the ideographic space.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<quint32> parseHexColor(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    QStringView view(*text);
    while (!view.isEmpty() && isBlank(view.front())) {
        view = view.sliced(1);
    }
    while (!view.isEmpty() && isBlank(view.back())) {
        view.chop(1);
    }
    // Only one sign is dropped; a second one would fail later as a digit.
    if (view.startsWith(u'#')) {
        view = view.sliced(1);
    }
    // Refuses three-digit and eight-digit forms, and keeps the result within 24 bits.
    if (view.size() != 6) {
        return std::nullopt;
    }
    quint32 value = 0;
    for (const QChar c : view) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<quint32>(digit);
    }
    return value;
}

} // namespace Omberly
