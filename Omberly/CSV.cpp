#include "Omberly/CSV.h"

#include <algorithm>

namespace Omberly::CSV {

namespace {

// What may follow a leading sign and still be a number to a spreadsheet: "+49 170 1234567", "-5",
// "+1 (555) 123-4567". Letters, "|", "!" and the like are what turn a cell into a call.
bool isPlainNumber(QStringView text) {
    const auto isDigit = [](QChar c) {
        return c >= u'0' && c <= u'9';
    };
    if (text.isEmpty() || !(isDigit(text.front()) || text.front() == u'(')) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [&](QChar c) {
        return isDigit(c) || c == u' ' || c == u'.' || c == u',' || c == u'(' || c == u')' || c == u'-' ||
               c == u'/';
    });
}

} // namespace

bool looksLikeFormula(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    switch (text.front().unicode()) {
    case u'=':
    case u'@':
    case u'\t':
    case u'\r':
        return true;
    case u'+':
    case u'-':
        return !isPlainNumber(QStringView(text).mid(1));
    default:
        return false;
    }
}

QString quoted(const QString& text) {
    QString field = looksLikeFormula(text) ? QLatin1Char('\'') + text : text;
    field.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

} // namespace Omberly::CSV
