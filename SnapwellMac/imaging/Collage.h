#pragma once

#include "Omberly/Template.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

// The finished page of a photo session: the shots in a layout's photo areas between its background
// and foreground art, and the print sheet for layouts that print several copies on one sheet.
// Stateless; safe on any thread (QImage and QPainter only).
namespace Snapwell::Collage {

// A layout's decoded art; make it once and share it between compositions.
struct Art {
    std::optional<QImage> foreground;
    std::optional<QImage> background;

    Art() = default;
    // Each of "foreground" and "background" is a "data:" image or an absolute file path; art that
    // is absent, unreadable, oversized or undecodable is left out.
    explicit Art(const Omberly::Template& layout);
};

// Composes the page of `layout` from `shots` (JPEG files in the order of the layout's photo areas)
// and writes it as a JPEG to `output`; for a layout with a duplicate flag also the print sheet
// "<name>_print.jpg" beside it. The art is made from the layout when none is given. Nothing when
// the page cannot be made or written; an old print sheet beside `output` never outlives the call
// unless a new one replaces it.
std::optional<QImage> compose(const Omberly::Template& layout, const QStringList& shots,
                              const QString& output, const std::optional<Art>& art = std::nullopt);

} // namespace Snapwell::Collage
