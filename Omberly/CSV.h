#pragma once

#include <QString>

namespace Omberly::CSV {

// True when a spreadsheet would run the text as a formula: a leading "=", "@", tab or carriage
// return, or a "+" / "-" that is not the sign of a plain number or phone number.
bool looksLikeFormula(const QString& text);

// One double-quoted field: inner quotes doubled, and a text that looks like a formula prefixed with
// an apostrophe so that it stays text. Use for every cell that carries text typed by people.
QString quoted(const QString& text);

} // namespace Omberly::CSV
