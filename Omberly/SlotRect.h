#pragma once

#include "Omberly/RecordCoding.h"
#include "Omberly/SlotShape.h"
#include "Omberly/Template.h"

#include <optional>

namespace Omberly {

// The light description of one photo area that travels over the device link, in page pixels.
struct SlotRect {
    qint64 x = 0;
    qint64 y = 0;
    qint64 width = 0;
    qint64 height = 0;
    // None means the plain rectangle; a rectangle is never held as a shape, so it has one form.
    std::optional<SlotShape> shape;

    SlotRect() = default;
    SlotRect(qint64 left, qint64 top, qint64 rectWidth, qint64 rectHeight,
             std::optional<SlotShape> rectShape = std::nullopt);
    // Takes the slot's shape as it stands, without sanitising it.
    explicit SlotRect(const Template::Slot& slot);

    SlotShape outline() const { return shape.value_or(SlotShape::rectangle()); }
    ShapeBox box() const;

    static constexpr auto jsonFields() {
        using S = SlotRect;
        return JSONFields(field(u"x", &S::x), field(u"y", &S::y), field(u"width", &S::width),
                          field(u"height", &S::height), field(u"shape", &S::shape));
    }

    friend bool operator==(const SlotRect&, const SlotRect&) = default;
};

// An unreadable shape reads as the plain rectangle, which is held as no shape.
template <>
struct JSONCoder<SlotRect> : RecordCoder<SlotRect> {
    static SlotRect decode(const JSONValue& in) {
        const SlotRect read = RecordCoder::decode(in);
        return SlotRect(read.x, read.y, read.width, read.height, read.shape);
    }
};

} // namespace Omberly
