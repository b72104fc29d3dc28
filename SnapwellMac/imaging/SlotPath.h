#pragma once

#include "Omberly/SlotShape.h"

#include <QPainterPath>
#include <QRectF>

namespace Snapwell {

// The outline of a slot shape as a painter path for any rectangle, in the rectangle's own
// coordinates (top-left origin, y downwards). A rectangle with a negative width or height is the
// same rectangle normalised.
QPainterPath cgPath(const Omberly::SlotShape& shape, const QRectF& rect);

} // namespace Snapwell
