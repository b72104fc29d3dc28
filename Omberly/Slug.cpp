#include "Omberly/Slug.h"

#include <QList>
#include <QRandomGenerator>

namespace Omberly {

namespace {

// Longer slugs make unwieldy folder names and web addresses.
constexpr qsizetype kMaxSlugLength = 40;
// Leaves room for a file extension and the parent folders within the usual path limits.
constexpr qsizetype kMaxComponentLength = 80;

// Letters without a decomposition into an ASCII base letter and marks.
QStringView foldedLetter(char32_t c) {
    switch (c) {
    case U'ß':
    case U'ẞ':
        return u"ss";
    case U'æ':
    case U'Æ':
        return u"ae";
    case U'œ':
    case U'Œ':
        return u"oe";
    case U'ø':
    case U'Ø':
        return u"o";
    case U'đ':
    case U'Đ':
    case U'ð':
    case U'Ð':
        return u"d";
    case U'ł':
    case U'Ł':
        return u"l";
    case U'þ':
    case U'Þ':
        return u"th";
    case U'ı':
        return u"i";
    default:
        return {};
    }
}

// Diacritics removed (compatibility decomposition without its marks), then lower case.
QString fold(const QString& name) {
    const QString decomposed = name.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const char32_t c : decomposed.toUcs4()) {
        if (QChar::isMark(c)) {
            continue;
        }
        if (const QStringView replacement = foldedLetter(c); !replacement.isEmpty()) {
            folded.append(replacement);
        } else {
            folded.append(QChar::fromUcs4(c));
        }
    }
    return folded.toLower();
}

bool isASCIILetterOrDigit(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

} // namespace

QString Slug::make(const QString& name, const QString& fallback) {
    QString slug;
    for (const char32_t c : fold(name).toUcs4()) {
        if (isASCIILetterOrDigit(c)) {
            slug.append(QChar(static_cast<char16_t>(c)));
        } else if (!slug.isEmpty() && !slug.endsWith(u'-')) {
            slug.append(u'-');
        }
    }
    if (slug.endsWith(u'-')) {
        slug.chop(1);
    }
    if (slug.isEmpty()) {
        return fallback;
    }
    return slug.left(kMaxSlugLength);
}

QString Slug::random(qint64 length) {
    Q_ASSERT(length >= 0);
    const auto size = static_cast<quint32>(Slug::randomAlphabet.size());
    // Draws at or above the largest multiple of the alphabet size are redrawn, so that the
    // remainder is uniform (no modulo bias).
    const quint64 limit = (quint64(1) << 32) / size * size;
    QRandomGenerator* source = QRandomGenerator::system();
    QString result;
    result.reserve(qMax<qint64>(length, 0));
    for (qint64 i = 0; i < length; ++i) {
        quint32 draw = source->generate();
        while (draw >= limit) {
            draw = source->generate();
        }
        result.append(Slug::randomAlphabet[draw % size]);
    }
    return result;
}

bool Slug::isSafeComponent(QStringView text) {
    if (text.isEmpty() || text.size() > kMaxComponentLength) {
        return false;
    }
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!isASCIILetterOrDigit(u) && u != u'-' && u != u'_') {
            return false;
        }
    }
    return true;
}

bool Slug::isSafeFileName(QStringView text) {
    const QList<QStringView> pieces = text.split(u'.', Qt::KeepEmptyParts);
    if (pieces.size() != 1 && pieces.size() != 2) {
        return false;
    }
    for (const QStringView piece : pieces) {
        if (!isSafeComponent(piece)) {
            return false;
        }
    }
    return true;
}

} // namespace Omberly
