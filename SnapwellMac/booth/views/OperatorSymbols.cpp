#include "booth/views/OperatorSymbols.h"

#include "guest/Symbols.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <cmath>
#include <mutex>
#include <utility>

// Outside any namespace, as the resource macro requires.
static void initOperatorResources() {
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(resources); });
}

namespace Snapwell::OperatorSymbols {

namespace {

// Our icons share the guest icons' 24-unit grid and 1.6-unit lines.
const QList<std::pair<QString, QString>>& table() {
    static const QList<std::pair<QString, QString>> symbols{
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral(":/icons/operator/arrow-uturn-backward.svg")},
        {QStringLiteral("ipad.landscape"), QStringLiteral(":/icons/operator/ipad-landscape.svg")},
        {QStringLiteral("macwindow"), QStringLiteral(":/icons/operator/macwindow.svg")},
        {QStringLiteral("xmark"), QStringLiteral(":/icons/operator/xmark.svg")},
    };
    return symbols;
}

QString ownPath(const QString& symbolName) {
    for (const auto& [name, path] : table()) {
        if (name == symbolName) {
            return path;
        }
    }
    return QString();
}

// The same line weights as the guest symbols.
double strokeFor(QFont::Weight weight) {
    if (weight <= QFont::Light) {
        return 1.2;
    }
    if (weight >= QFont::DemiBold) {
        return 2.1;
    }
    if (weight >= QFont::Medium) {
        return 1.85;
    }
    return 1.6;
}

constexpr qsizetype kCacheLimit = 64;

} // namespace

bool knows(const QString& symbolName) {
    return !Symbols::resourcePath(symbolName).isEmpty() || !ownPath(symbolName).isEmpty();
}

QPixmap pixmap(const QString& symbolName, double size, QFont::Weight weight, const QColor& color,
               double devicePixelRatio) {
    if (!Symbols::resourcePath(symbolName).isEmpty()) {
        return Symbols::pixmap(symbolName, size, weight, color, devicePixelRatio);
    }
    const QString path = ownPath(symbolName);
    if (path.isEmpty()) {
        return QPixmap();
    }
    initOperatorResources();
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(symbolName)
                            .arg(size)
                            .arg(static_cast<int>(weight))
                            .arg(color.name(QColor::HexArgb))
                            .arg(devicePixelRatio);
    static QHash<QString, QPixmap> cache;
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QPixmap();
    }
    QString svg = QString::fromUtf8(file.readAll());
    static const QRegularExpression stroke(QStringLiteral("stroke-width=\"[0-9.]+\""));
    svg.replace(stroke, QStringLiteral("stroke-width=\"%1\"").arg(strokeFor(weight)));
    QSvgRenderer renderer(svg.toUtf8());
    if (!renderer.isValid()) {
        return QPixmap();
    }
    const int pixels = std::max(1, static_cast<int>(std::ceil(Symbols::side(size) * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // Keep the icon's coverage, take the wanted colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    QPixmap out = QPixmap::fromImage(image);
    out.setDevicePixelRatio(devicePixelRatio);
    if (cache.size() > kCacheLimit) {
        cache.clear();
    }
    cache.insert(key, out);
    return out;
}

void paint(QPainter& painter, const QString& symbolName, double size, QFont::Weight weight,
           const QColor& color, QPointF center) {
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap symbol = pixmap(symbolName, size, weight, color, ratio);
    if (symbol.isNull()) {
        return;
    }
    const double side = Symbols::side(size);
    painter.drawPixmap(QRectF(center.x() - side / 2, center.y() - side / 2, side, side), symbol,
                       QRectF(symbol.rect()));
}

} // namespace Snapwell::OperatorSymbols
