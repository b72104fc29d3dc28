#pragma once

// The admin window's look: the booth's dark paper-on-ink theme as a settings window, with its type
// sizes, colours and one style sheet for every form control. Screens take their values from here.

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QPushButton;
class QWidget;

namespace Snapwell::AdminLook {

inline const QColor window = QColor(27, 25, 23);
inline const QColor sidebar = QColor(20, 19, 17);
inline const QColor card = QColor(40, 37, 34);
inline const QColor field = QColor(23, 21, 19);
inline const QColor control = QColor(60, 55, 50);
// Failures and advice, as the design's orange labels.
inline const QColor orange = QColor(255, 159, 10);

// The design's text styles, in logical pixels.
namespace Sizes {
inline constexpr double body = 15;
inline constexpr double headline = 15;
inline constexpr double callout = 14;
inline constexpr double caption = 13;
inline constexpr double footnote = 13;
inline constexpr double title2 = 24;
inline constexpr double title3 = 20;
} // namespace Sizes

QFont font(double size, QFont::Weight weight = QFont::Normal);

// The style sheet and palette of an admin window or sheet; set on its top-level widget. A window with
// a parent becomes a sheet of its parent's window (see OperatorSheet), at its own size.
void apply(QWidget* topLevel);
QString styleSheet();

// Under a style sheet a widget no longer takes its parent's font: every widget under `root` whose font
// was not set on purpose takes its parent's. Call it after building or rebuilding a part of a window.
void adoptFonts(QWidget* root);

// The button styles of the design: filled in the accent colour (the default action), red text (a
// destructive action), or text only.
void makeProminent(QPushButton* button);
void makeDestructive(QPushButton* button);
void makeBorderless(QPushButton* button);

// A symbol of the design as a glyph of `size` points in `color`, for `widget`'s screen.
QPixmap symbol(const QString& name, double size, const QColor& color, const QWidget* widget,
               QFont::Weight weight = QFont::Normal);

// "#rrggbb" or "rgba(r, g, b, a)" for a style sheet.
QString css(const QColor& color);

} // namespace Snapwell::AdminLook
