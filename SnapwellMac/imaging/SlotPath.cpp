/*
 * Replays a shape's outline commands, in order, onto a Qt painter path, one path call per command.
 */
#include "imaging/SlotPath.h"

namespace Snapwell {

using Omberly::OutlineCommand;
using Omberly::ShapeBox;

QPainterPath cgPath(const Omberly::SlotShape& shape, const QRectF& rect) {
    // With x 10 and width -4 this gives x 6 and width 4.
    const QRectF r = rect.normalized();
    const ShapeBox box{r.x(), r.y(), r.width(), r.height()};
    QPainterPath path;
    for (const OutlineCommand& command : shape.outline(box)) {
        if (const auto* move = command.as<OutlineCommand::Move>()) {
            path.moveTo(move->point.x, move->point.y);
        } else if (const auto* line = command.as<OutlineCommand::Line>()) {
            path.lineTo(line->point.x, line->point.y);
        } else if (const auto* curve = command.as<OutlineCommand::Curve>()) {
            path.cubicTo(curve->c1.x, curve->c1.y, curve->c2.x, curve->c2.y, curve->end.x, curve->end.y);
        } else {
            // Any command kind without a branch above lands here and closes the subpath.
            path.closeSubpath();
        }
    }
    return path;
}

} // namespace Snapwell
