#pragma once

// The symbols only the operator's screens use ("ipad.landscape", "macwindow", the admin window's
// "checkmark.circle.fill" …), drawn like the guest screens' symbols: tinted, sized like a glyph of a
// font size, thinner at lighter weights. A filled symbol with a glyph inside has the glyph cut out,
// so it shows what lies behind. A name the guest screens' table knows is drawn from there, so every
// screen keeps one look and one table of names.

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace Snapwell::OperatorSymbols {

// Whether the name is one of the operator's own symbols or a guest screen symbol.
bool knows(const QString& symbolName);
// Every name either table knows.
QStringList names();

// The symbol as a glyph of `size` points at `weight` in `color` for a screen of the given pixel
// ratio; null for an unknown name. Cached; GUI thread only.
QPixmap pixmap(const QString& symbolName, double size, QFont::Weight weight, const QColor& color,
               double devicePixelRatio);

// Draws the symbol centred on `center`.
void paint(QPainter& painter, const QString& symbolName, double size, QFont::Weight weight,
           const QColor& color, QPointF center);

} // namespace Snapwell::OperatorSymbols
