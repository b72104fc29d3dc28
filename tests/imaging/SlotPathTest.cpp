/*
 * Checks that cgPath turns a SlotShape and a target rectangle into a painter path lying on that
 * rectangle. The plain rectangle is compared element by element, while other shapes are judged by
 * their bounds and by one point inside them.
 */
#include "imaging/SlotPath.h"

#include <gtest/gtest.h>

using Omberly::ShapePoint;
using Omberly::SlotShape;
using Snapwell::cgPath;

TEST(SlotPath, RectangleIsMoveThreeLinesAndClose) {
    const QPainterPath path = cgPath(SlotShape::rectangle(), QRectF(10, 20, 100, 50));
    // The far corner is (10 + 100, 20 + 50) = (110, 70); closing the path adds a fifth element
    // back at the start.
    const QList<QPointF> expected{{10, 20}, {110, 20}, {110, 70}, {10, 70}, {10, 20}};
    ASSERT_EQ(path.elementCount(), expected.size());
    for (int i = 0; i < path.elementCount(); ++i) {
        EXPECT_EQ(QPointF(path.elementAt(i)), expected[i]) << i;
    }
    EXPECT_EQ(path.elementAt(0).type, QPainterPath::MoveToElement);
}

TEST(SlotPath, NegativeSizesNameTheSameRectangle) {
    const QPainterPath flipped = cgPath(SlotShape::ellipse(), QRectF(110, 20, -100, 50));
    const QPainterPath plain = cgPath(SlotShape::ellipse(), QRectF(10, 20, 100, 50));
    EXPECT_EQ(flipped, plain);
    EXPECT_EQ(plain.boundingRect(), QRectF(10, 20, 100, 50));
}

TEST(SlotPath, ShapesStayInsideTheirRectangle) {
    const QRectF rect(0, 0, 300, 200);
    for (const SlotShape& shape : {SlotShape::heart(), SlotShape::star(), SlotShape::rounded(0.3),
                                   SlotShape::path({{0, 0}, {1, 0}, {0.5, 1}}, false)}) {
        const QPainterPath path = cgPath(shape, rect);
        EXPECT_TRUE(rect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(path.boundingRect()));
        // The triangle narrows towards y = 200, but at y = 110 it still spans x from 82.5 to
        // 217.5.
        EXPECT_TRUE(path.contains(QPointF(150, 110)));
    }
    // Too few points for a custom outline: the rectangle.
    EXPECT_EQ(cgPath(SlotShape::path({{0, 0}, {1, 1}}, true), rect).boundingRect(), rect);
}
