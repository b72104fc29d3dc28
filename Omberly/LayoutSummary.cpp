/*
 * Fills one layout list entry, either from ready values or from a Template's name, description,
 * page size and photo slots, and derives an aspect ratio from the first slot.
 */
#include "Omberly/LayoutSummary.h"

#include "Omberly/Template.h"

#include <utility>

namespace Omberly {

LayoutSummary::LayoutSummary(QString summaryId, QString summaryName, QString summaryDescription, qint64 width,
                             qint64 height, QList<SlotRect> rects, CaptureMode captureKind)
    : id(std::move(summaryId)), name(std::move(summaryName)), description(std::move(summaryDescription)),
      pageWidth(width), pageHeight(height), slotRects(std::move(rects)), kind(captureKind) {}

// kind is missing from the initialisers, so it keeps its default, CaptureMode::photo.
LayoutSummary::LayoutSummary(QString summaryId, const Template& layout)
    : id(std::move(summaryId)), name(layout.name), description(layout.description),
      pageWidth(layout.page.width), pageHeight(layout.page.height) {
    slotRects.reserve(layout.photos.size());
    for (const Template::Slot& slot : layout.photos) {
        slotRects.append(SlotRect(slot));
    }
}

double LayoutSummary::aspectRatio() const {
    if (slotRects.isEmpty() || slotRects.first().height == 0) {
        return 1;
    }
    // The casts make this a floating-point division: a 600 by 400 slot gives 1.5.
    return static_cast<double>(slotRects.first().width) / static_cast<double>(slotRects.first().height);
}

} // namespace Omberly
