// Prints lying on the table: their shadows follow their tilt, and a print composed on a worker looks
// like the one painted in place. The still picture a screen leaves behind when it fades out.

#include "guest/PreparedPrint.h"
#include "uikit/Components.h"
#include "uikit/PrintVisuals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QPalette>
#include <QTransform>
#include <QWidget>
#include <QtTest/QTest>

using namespace Snapwell;

namespace {

// The strongest shadow (alpha, 0…255) in a small square around `at`.
int darkestAround(const QImage& image, QPoint at, int reach = 2) {
    int strongest = 0;
    for (int y = at.y() - reach; y <= at.y() + reach; ++y) {
        for (int x = at.x() - reach; x <= at.x() + reach; ++x) {
            strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
        }
    }
    return strongest;
}

} // namespace

TEST(PrintShadow, TheTightShadowTurnsWithTheTiltedPrint) {
    // A large print, tilted as the result screen tilts it: just above its top edge near the corner
    // that went down there is paper neither untilted nor tilted, only table.
    for (const double rotation : {-2.4, -1.2, 1.6}) {
        QImage table(1400, 1100, QImage::Format_ARGB32_Premultiplied);
        table.fill(Qt::transparent);
        const QRectF print(200, 200, 1000, 700);
        {
            QPainter painter(&table);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            painter.translate(print.center());
            painter.rotate(rotation);
            painter.translate(-print.center());
            paintPrintShadow(painter, print, 1.6);
        }
        // The corner that the tilt lowers: the left one for a negative angle, the right one otherwise.
        const double x = rotation < 0 ? print.left() + 30 : print.right() - 30;
        const QPoint probe(static_cast<int>(x), static_cast<int>(print.top()) + 2);
        QTransform tilt;
        tilt.translate(print.center().x(), print.center().y());
        tilt.rotate(rotation);
        tilt.translate(-print.center().x(), -print.center().y());
        ASSERT_FALSE(tilt.map(QPolygonF(print)).containsPoint(QPointF(probe), Qt::OddEvenFill))
            << "the probe must lie outside the tilted print";
        EXPECT_LT(darkestAround(table, probe), 40) << "rotation " << rotation;
        // Under the print's lower edge the shadow is there.
        const QPoint below(static_cast<int>(print.center().x()), static_cast<int>(print.bottom()) + 30);
        EXPECT_GT(darkestAround(table, below), 40) << "rotation " << rotation;
    }
}

TEST(PreparedPrint, AComposedPrintMatchesOnePaintedInPlace) {
    QImage photo(600, 400, QImage::Format_RGB32);
    photo.fill(QColor(120, 80, 60));
    PrintSpec spec;
    spec.size = QSizeF(450, 300);
    spec.border = 0.045;
    spec.rotation = -1.2;
    spec.lift = 1.3;
    const ComposedPrint composed = composePrint(photo, PrepSpec{}, spec);
    ASSERT_FALSE(composed.layer.isNull());

    const QRectF print(composed.reach, composed.reach, spec.size.width(), spec.size.height());
    QImage direct(composed.layer.size(), QImage::Format_ARGB32_Premultiplied);
    direct.fill(Qt::transparent);
    {
        QPainter painter(&direct);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        paintPresentedPrint(painter, print, photo, spec.border, spec.rotation, spec.lift);
    }
    // Everything the print and its shadows cover lies inside the composed picture: its edges are clear.
    for (int x = 0; x < composed.layer.width(); x += 7) {
        EXPECT_LT(qAlpha(composed.layer.pixel(x, 0)), 4);
        EXPECT_LT(qAlpha(composed.layer.pixel(x, composed.layer.height() - 1)), 4);
    }
    // The middle of the photo, the border and the shadow under the print agree with the painted one.
    for (const QPointF at : {print.center(), QPointF(print.center().x(), print.top() + 6),
                             QPointF(print.center().x(), print.bottom() + 30)}) {
        const QRgb a = composed.layer.pixel(at.toPoint());
        const QRgb b = direct.pixel(at.toPoint());
        EXPECT_NEAR(qAlpha(a), qAlpha(b), 6);
        EXPECT_NEAR(qRed(a), qRed(b), 6);
        EXPECT_NEAR(qGreen(a), qGreen(b), 6);
    }
}

TEST(FadeCover, AScreenOnDisplayIsCopiedAsItIsShownAndAHiddenOneIsDrawn) {
    QWidget window;
    window.resize(400, 300);
    auto* shown = new QWidget(&window);
    shown->setGeometry(40, 30, 200, 150);
    shown->setAutoFillBackground(true);
    QPalette palette = shown->palette();
    palette.setColor(QPalette::Window, QColor(200, 40, 40));
    shown->setPalette(palette);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    QCoreApplication::processEvents();

    // A change not yet painted is not in the picture: it is what the guest saw.
    palette.setColor(QPalette::Window, QColor(20, 160, 60));
    shown->setPalette(palette);
    QPixmap buffer;
    const QImage copied = FadeCover::snapshot(*shown, buffer).toImage();
    ASSERT_EQ(copied.size(), QSize(200, 150));
    EXPECT_EQ(copied.pixelColor(100, 75), QColor(200, 40, 40));
    EXPECT_EQ(copied.pixelColor(0, 0), QColor(200, 40, 40));
    EXPECT_EQ(copied.pixelColor(199, 149), QColor(200, 40, 40));

    // Not on screen: drawn as it would look.
    auto* hidden = new QWidget(&window);
    hidden->setGeometry(0, 0, 100, 100);
    hidden->setAutoFillBackground(true);
    palette.setColor(QPalette::Window, QColor(30, 90, 200));
    hidden->setPalette(palette);
    hidden->hide();
    const QImage drawn = FadeCover::snapshot(*hidden, buffer).toImage();
    ASSERT_EQ(drawn.size(), QSize(100, 100));
    EXPECT_EQ(drawn.pixelColor(50, 50), QColor(30, 90, 200));
}

TEST(FadeCover, APictureMadeInBandsIsTheWholePicture) {
    // A hidden widget with something different in every band of it.
    class Stripes : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            for (int y = 0; y < height(); y += 10) {
                painter.fillRect(QRect(0, y, width(), 10), QColor::fromHsv((y * 7) % 360, 200, 220));
            }
            painter.setPen(QPen(Qt::black, 3));
            painter.drawLine(QPoint(0, 0), QPoint(width(), height()));
        }
    };
    Stripes widget;
    widget.resize(320, 257);
    QPixmap whole;
    const QImage expected = FadeCover::snapshot(widget, whole).toImage();
    for (const int count : {1, 4, 6}) {
        QPixmap banded(QSize(10, 10)); // the wrong size: band 0 makes it right
        for (int band = 0; band < count; ++band) {
            FadeCover::snapshotBand(widget, banded, band, count);
        }
        const QImage made = banded.toImage().convertToFormat(expected.format());
        ASSERT_EQ(made.size(), expected.size());
        // Only a few pixels of the antialiased line may differ: a line cut at a band is stroked anew.
        qsizetype differing = 0;
        for (int y = 0; y < made.height(); ++y) {
            for (int x = 0; x < made.width(); ++x) {
                const QColor a = made.pixelColor(x, y);
                const QColor b = expected.pixelColor(x, y);
                const int delta = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                            std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
                differing += delta > 0 ? 1 : 0;
            }
        }
        EXPECT_LE(differing, 2 * count) << count << " bands";
    }
}
