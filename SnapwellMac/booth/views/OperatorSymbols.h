#pragma once

// The few symbols only the operator's screens use ("ipad.landscape", "macwindow", …), drawn like the
// guest screens' symbols: tinted, sized like a glyph of a font size, thinner at lighter weights.
// A name the guest screens' table knows is drawn from there, so both screens keep one look.

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QString>

namespace Snapwell::OperatorSymbols {

// Whether the name is one of the operator's own symbols or a guest screen symbol.
bool knows(const QString& symbolName);

// The symbol as a glyph of `size` points at `weight` in `color` for a screen of the given pixel
// ratio; null for an unknown name. Cached; GUI thread only.
QPixmap pixmap(const QString& symbolName, double size, QFont::Weight weight, const QColor& color,
               double devicePixelRatio);

// Draws the symbol centred on `center`.
void paint(QPainter& painter, const QString& symbolName, double size, QFont::Weight weight,
           const QColor& color, QPointF center);

} // namespace Snapwell::OperatorSymbols
