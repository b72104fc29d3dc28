/*
 * Cleans up what a guest typed as a contact and decides whether to take it, by pattern and length
 * alone; nothing is looked up or sent. The checks hand back either the normalised text or nothing,
 * so callers use the result in place of the input. No state is kept between calls apart from one
 * compiled pattern, built on first use.
 */
#include "delivery/ContactValidation.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace Snapwell::ContactValidation {

namespace {

// The longest address mail systems accept (RFC 5321's path limit less the angle brackets).
constexpr qsizetype kMaxEmailCharacters = 254;
// E.164 allows 15 digits; fewer than 7 is no reachable number anywhere.
constexpr qsizetype kMinPhoneDigits = 7;
constexpr qsizetype kMaxPhoneDigits = 15;

// Characters as a reader counts them (grapheme clusters), not UTF-16 units.
qsizetype perceivedLength(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QString firstCharacter(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? text.left(end) : text;
}

bool isTrimmedBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

} // namespace

std::optional<QString> email(const QString& text) {
    // Runs on the lower-cased address, so [a-z] is enough for an ending typed as ".COM".
    static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[a-z]{2,}$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QString address = text.trimmed().toLower();
    if (perceivedLength(address) > kMaxEmailCharacters || !pattern.match(address).hasMatch()) {
        return std::nullopt;
    }
    return address;
}

QString masked(const QString& email) {
    const qsizetype at = email.indexOf(u'@');
    if (email.isEmpty() || at < 0) {
        return email;
    }
    return firstCharacter(email) + QChar(0x2026) + email.mid(at);
}

std::optional<QString> phone(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isTrimmedBlank(text[end - 1])) {
        --end;
    }
    const QStringView trimmed = QStringView(text).mid(begin, end - begin);

    QString digits;
    qsizetype count = 0;
    // Whole code points are walked, since a digit outside the basic plane takes two UTF-16 units
    // but must count once.
    for (const char32_t codePoint : trimmed.toUcs4()) {
        if (QChar::isNumber(codePoint)) {
            digits += QString::fromUcs4(&codePoint, 1);
            ++count;
        }
    }
    if (count < kMinPhoneDigits || count > kMaxPhoneDigits) {
        return std::nullopt;
    }
    // Only a "+" in first place survives: " +49 (30) 123456" has ten digits and becomes
    // "+4930123456".
    return trimmed.startsWith(u'+') ? QStringLiteral("+") + digits : digits;
}

} // namespace Snapwell::ContactValidation
