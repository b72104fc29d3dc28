#pragma once

// Operator sheets over their window: the admin window over the booth window, and each sheet,
// question and alert over the admin window. Without a window manager (the booth's own screen) a
// window is drawn where the program puts it and without a frame, so a sheet is placed inside the
// window it belongs to, follows it when that window moves or changes size, draws its own edge, and
// dims the window behind while it shows.

#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

namespace Snapwell::OperatorSheet {

// The room a sheet leaves free on each side of its window when the window is large enough.
inline constexpr int margin = 20;

// Where a sheet goes in a window at `window`: `wanted` (at least `minimum` where the window has room),
// never larger than the window less the margin on each side, centred on it. An empty `wanted` keeps
// `current`, the sheet's own size.
QRect place(const QRect& window, QSize wanted, QSize minimum, QSize current = {});

// Makes `sheet` (a window) a sheet of `over`'s window, as above, for as long as both exist; a later
// call replaces an earlier one. An empty `wanted` leaves the sheet its own size (a question sizes
// itself to its text).
void present(QWidget* sheet, QWidget* over, QSize wanted = {}, QSize minimum = {});
// The same with the size the sheet wants in a window of a given size.
void present(QWidget* sheet, QWidget* over, std::function<QSize(const QSize& window)> wanted, QSize minimum);
bool presented(const QWidget* sheet);

// The window under `widget`'s window that a sheet of it dims, while one shows; none otherwise.
QWidget* dimming(const QWidget* window);

} // namespace Snapwell::OperatorSheet
