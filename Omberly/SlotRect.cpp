/*
 * Builds slot rectangles so that a plain rectangle ends up as no shape, whichever constructor with
 * arguments is used.
 */
#include "Omberly/SlotRect.h"

#include <utility>

namespace Omberly {

SlotRect::SlotRect(qint64 left, qint64 top, qint64 rectWidth, qint64 rectHeight,
                   std::optional<SlotShape> rectShape)
    : x(left), y(top), width(rectWidth), height(rectHeight), shape(std::move(rectShape)) {
    // Otherwise a rectangle given as a shape would compare unequal to the same rectangle without
    // one.
    if (shape && shape->isRectangle()) {
        shape.reset();
    }
}

SlotRect::SlotRect(const Template::Slot& slot)
    : SlotRect(slot.x, slot.y, slot.width, slot.height, slot.shape) {}

ShapeBox SlotRect::box() const {
    return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
            static_cast<double>(height)};
}

} // namespace Omberly
