#include "ShippedLayoutMaker.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ShippedLayoutMaker {

using Omberly::Template;

namespace {

// Pages are 300 dpi prints; every length below is in page pixels.
constexpr int kDotsPerMetre = 11811;

struct Spec {
    QString fileName;
    QString name;
    QString description;
    Template::Size page;
    int columns = 1;
    int rows = 1;
    // The least margin around the photos, and the space between them.
    qint64 margin = 0;
    qint64 gutter = 0;
    // Width ÷ height of every photo; 0 fills the page inside the margins.
    double aspect = 0;
    // The photos sit at the top, margins equal on three sides, and the rest of the page below
    // them is a band with a quiet rule; without it they are centred on the page.
    bool band = false;
    QString pageSize;
    bool duplicateHorizontal = false;
};

const QList<Spec>& specs() {
    static const QList<Spec> table{
        {QStringLiteral("single-photo.json"),
         QStringLiteral("Single photo"),
         QStringLiteral("One photo on a 6 × 4 inch print."),
         {1800, 1200},
         1,
         1,
         60,
         0,
         0,
         false,
         QStringLiteral("w288h432"),
         false},
        {QStringLiteral("grid.json"),
         QStringLiteral("Grid"),
         QStringLiteral("Four photos in a grid on a 6 × 4 inch print."),
         {1800, 1200},
         2,
         2,
         40,
         20,
         0,
         false,
         QStringLiteral("w288h432"),
         false},
        // Three photos fill a 2 × 6 inch strip only when they are square; landscape shots would
        // leave a third of the strip empty.
        {QStringLiteral("strip.json"),
         QStringLiteral("Strip"),
         QStringLiteral("Three photos in a 2 × 6 inch strip, printed twice side by side."),
         {600, 1800},
         1,
         3,
         40,
         20,
         1.0,
         true,
         QStringLiteral("w288h432-div2"),
         true},
        // Portrait 2:3, the camera's own frame turned upright.
        {QStringLiteral("portrait-four.json"),
         QStringLiteral("Portrait four"),
         QStringLiteral("Four photos on a 4 × 6 inch portrait print."),
         {1200, 1800},
         2,
         2,
         48,
         24,
         2.0 / 3.0,
         true,
         QStringLiteral("w288h432"),
         false},
    };
    return table;
}

QString pngDataURI(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

Made makeLayout(const Spec& spec) {
    const qint64 width = spec.page.width;
    const qint64 height = spec.page.height;
    const qint64 across = width - 2 * spec.margin - (spec.columns - 1) * spec.gutter;
    const qint64 down = height - 2 * spec.margin - (spec.rows - 1) * spec.gutter;
    qint64 photoWidth = across / spec.columns;
    qint64 photoHeight = down / spec.rows;
    if (spec.aspect > 0) {
        photoHeight = std::llround(static_cast<double>(photoWidth) / spec.aspect);
        if (photoHeight * spec.rows > down) {
            photoHeight = down / spec.rows;
            photoWidth = std::llround(static_cast<double>(photoHeight) * spec.aspect);
        }
    }
    const qint64 blockWidth = spec.columns * photoWidth + (spec.columns - 1) * spec.gutter;
    const qint64 blockHeight = spec.rows * photoHeight + (spec.rows - 1) * spec.gutter;
    const qint64 left = (width - blockWidth) / 2;
    const qint64 top = spec.band ? left : (height - blockHeight) / 2;

    Template layout;
    layout.name = spec.name;
    layout.description = spec.description;
    layout.page = spec.page;
    for (int row = 0; row < spec.rows; ++row) {
        for (int column = 0; column < spec.columns; ++column) {
            layout.photos.append(Template::Slot(left + column * (photoWidth + spec.gutter),
                                                top + row * (photoHeight + spec.gutter), photoWidth,
                                                photoHeight));
        }
    }
    if (spec.band) {
        layout.foreground = pngDataURI(bandArt(spec.page, top + blockHeight));
    }
    layout.printParams = {{QStringLiteral("PageSize"), spec.pageSize},
                          {QStringLiteral("print-scaling"), QStringLiteral("fit")}};
    layout.duplicateHorizontal = spec.duplicateHorizontal;
    return {spec.fileName, layout};
}

} // namespace

QImage bandArt(const Template::Size& page, qint64 bandTop) {
    QImage art(static_cast<int>(page.width), static_cast<int>(page.height),
               QImage::Format_ARGB32_Premultiplied);
    art.fill(Qt::transparent);
    art.setDotsPerMeterX(kDotsPerMetre);
    art.setDotsPerMeterY(kDotsPerMetre);
    QPainter painter(&art);
    painter.setRenderHint(QPainter::Antialiasing);

    // A warm mid grey reads on white paper without claiming a colour scheme for the event.
    const QColor ink(0x9a, 0x94, 0x8c);
    constexpr double kStroke = 3;
    constexpr double kHalfRule = 130;
    constexpr double kDiamond = 9; // half its diagonal
    constexpr double kGap = 12;    // between the rule and the diamond

    const double centreX = static_cast<double>(page.width) / 2;
    const double centreY = static_cast<double>(bandTop + page.height) / 2;
    painter.setPen(QPen(ink, kStroke, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(centreX - kHalfRule, centreY), QPointF(centreX - kDiamond - kGap, centreY));
    painter.drawLine(QPointF(centreX + kDiamond + kGap, centreY), QPointF(centreX + kHalfRule, centreY));

    QPainterPath diamond;
    diamond.moveTo(centreX, centreY - kDiamond);
    diamond.lineTo(centreX + kDiamond, centreY);
    diamond.lineTo(centreX, centreY + kDiamond);
    diamond.lineTo(centreX - kDiamond, centreY);
    diamond.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPath(diamond);
    return art;
}

QList<Made> make() {
    QList<Made> made;
    for (const Spec& spec : specs()) {
        made.append(makeLayout(spec));
    }
    return made;
}

} // namespace ShippedLayoutMaker
