#pragma once

#include "Omberly/CaptureMode.h"
#include "Omberly/RecordCoding.h"
#include "Omberly/SlotRect.h"

namespace Omberly {

struct Template;

// One entry of a layout list: a layout of the library, or one of the animated modes.
struct LayoutSummary {
    // A library layout's file name without extension, or the engine's name for an animated mode.
    QString id;
    QString name;
    QString description;
    qint64 pageWidth = 0;
    qint64 pageHeight = 0;
    // Written as "slots"; Qt reserves that word as a macro, so the field cannot carry it.
    QList<SlotRect> slotRects;
    CaptureMode kind = CaptureMode::photo;

    LayoutSummary() = default;
    LayoutSummary(QString summaryId, QString summaryName, QString summaryDescription, qint64 width,
                  qint64 height, QList<SlotRect> rects, CaptureMode captureKind);
    // A printable layout; its rectangles carry no shape.
    LayoutSummary(QString summaryId, const Template& layout);

    qint64 photoCount() const { return slotRects.size(); }
    // The first slot's width ÷ height; 1 when there is none or its height is 0.
    double aspectRatio() const;

    static constexpr auto jsonFields() {
        using L = LayoutSummary;
        return JSONFields(field(u"id", &L::id), field(u"name", &L::name),
                          field(u"description", &L::description), field(u"pageWidth", &L::pageWidth),
                          field(u"pageHeight", &L::pageHeight), field(u"slots", &L::slotRects),
                          field(u"kind", &L::kind));
    }

    friend bool operator==(const LayoutSummary&, const LayoutSummary&) = default;
};

} // namespace Omberly
