#include "Omberly/SlotRect.h"

#include <utility>

namespace Omberly {

SlotRect::SlotRect(qint64 left, qint64 top, qint64 rectWidth, qint64 rectHeight,
                   std::optional<SlotShape> rectShape)
    : x(left), y(top), width(rectWidth), height(rectHeight), shape(std::move(rectShape)) {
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

QJsonValue JSONCoder<SlotRect>::encode(const SlotRect& rect) {
    JSONObjectWriter out;
    out.put(QStringLiteral("x"), rect.x);
    out.put(QStringLiteral("y"), rect.y);
    out.put(QStringLiteral("width"), rect.width);
    out.put(QStringLiteral("height"), rect.height);
    out.put(QStringLiteral("shape"), rect.shape);
    return out.take();
}

SlotRect JSONCoder<SlotRect>::decode(const JSONValue& in) {
    // The shape reader never fails; the constructor turns a decoded rectangle into none.
    return {in.required<qint64>(u"x"), in.required<qint64>(u"y"), in.required<qint64>(u"width"),
            in.required<qint64>(u"height"), in.optional<SlotShape>(u"shape")};
}

} // namespace Omberly
