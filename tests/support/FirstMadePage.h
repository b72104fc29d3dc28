#pragma once

#include "Omberly/Template.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QStringList>
#include <QtMath>

#include <algorithm>

namespace TestSupport {

// A page of rectangular slots made as the collage was first made: each shot decoded straight to the
// size it covers its slot at (the JPEG decoder's reduction by eighths, then a smooth reduction to that
// size), then drawn into its fractional place. The yardstick for the look of the collage.
inline QImage pageAsFirstMade(const Omberly::Template& layout, const QStringList& shots) {
    QImage page(int(layout.page.width), int(layout.page.height), QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    for (qsizetype i = 0; i < std::min(layout.photos.size(), shots.size()); ++i) {
        const auto& slot = layout.photos[i];
        const QRectF rect(double(slot.x), double(slot.y), double(slot.width), double(slot.height));
        QImageReader reader(shots[i]);
        reader.setAutoTransform(false);
        const QSizeF stored(reader.size());
        const double scale = std::max(rect.width() / stored.width(), rect.height() / stored.height());
        QRectF drawn(0, 0, stored.width() * scale, stored.height() * scale);
        drawn.moveCenter(rect.center());
        reader.setScaledSize(QSize(qCeil(drawn.width()), qCeil(drawn.height())));
        painter.save();
        painter.setClipRect(rect);
        painter.drawImage(drawn, reader.read());
        painter.restore();
    }
    return page;
}

} // namespace TestSupport
