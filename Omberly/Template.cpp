/*
 * Builds photo slots from numbers or from a `SlotRect`, and makes the blank layout a new template
 * starts from.
 */
#include "Omberly/Template.h"

#include "Omberly/SlotRect.h"

namespace Omberly {

namespace {

// A 6 × 4 inch page at 300 dpi, the common photo-booth print.
constexpr Template::Size kBlankPage{1800, 1200};

} // namespace

Template::Slot::Slot(qint64 left, qint64 top, qint64 slotWidth, qint64 slotHeight, SlotShape slotShape)
    : x(left), y(top), width(slotWidth), height(slotHeight), shape(std::move(slotShape)) {}

Template::Slot::Slot(const SlotRect& rect)
    : Slot(rect.x, rect.y, rect.width, rect.height, rect.outline().sanitized()) {}

ShapeBox Template::Slot::box() const {
    // Braces reject an implicit narrowing from qint64 to double, hence the casts.
    return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
            static_cast<double>(height)};
}

Template Template::makeNew(const QString& name) {
    Template blank;
    blank.name = name;
    blank.page = kBlankPage;
    // Margins of 90 and 60 pixels centre the slot: 90 + 1620 + 90 = 1800 and 60 + 1080 + 60 =
    // 1200.
    blank.photos = {Slot(90, 60, 1620, 1080)};
    // The size is in points, 72 to the inch: 288 × 432 is 4 × 6 inches, the page turned upright.
    blank.printParams = {{QStringLiteral("PageSize"), QStringLiteral("w288h432")},
                         {QStringLiteral("print-scaling"), QStringLiteral("fit")}};
    return blank;
}

double Template::aspectRatio() const {
    if (photos.isEmpty() || photos.first().height == 0) {
        return 1;
    }
    // Cast before dividing, as integer division would turn 1620 / 1080 into 1 instead of 1.5.
    return static_cast<double>(photos.first().width) / static_cast<double>(photos.first().height);
}

} // namespace Omberly
