/*
 * Turns an icon name into a tinted pixmap: the name is looked up in a fixed table, the SVG text is
 * read and its line widths are rewritten for the weight, then the shape is rendered and
 * recoloured. Every finished pixmap goes through one static cache, which is asked before any file
 * is read. Icons from other tables join at `pixmapFromFile`, past the name lookup and the resource
 * set-up, and share that cache.
 */
#include "uikit/Symbols.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <cmath>
#include <mutex>
#include <utility>

// Outside any namespace, as the resource macro requires.
static void initGuestResources() {
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(resources); });
}

namespace Snapwell::Symbols {

namespace {

// The design's symbol names and our icons for them.
const QList<std::pair<QString, QString>>& table() {
    static const QList<std::pair<QString, QString>> symbols{
        {QStringLiteral("arrow.right"), QStringLiteral(":/icons/arrow-right.svg")},
        {QStringLiteral("arrow.left"), QStringLiteral(":/icons/arrow-left.svg")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral(":/icons/arrow-clockwise.svg")},
        {QStringLiteral("arrow.counterclockwise"), QStringLiteral(":/icons/arrow-counterclockwise.svg")},
        {QStringLiteral("checkmark"), QStringLiteral(":/icons/checkmark.svg")},
        {QStringLiteral("gearshape"), QStringLiteral(":/icons/gearshape.svg")},
        {QStringLiteral("printer"), QStringLiteral(":/icons/printer.svg")},
        {QStringLiteral("rectangle.3.group"), QStringLiteral(":/icons/rectangle-3-group.svg")},
        {QStringLiteral("qrcode"), QStringLiteral(":/icons/qrcode.svg")},
        {QStringLiteral("envelope"), QStringLiteral(":/icons/envelope.svg")},
        {QStringLiteral("phone"), QStringLiteral(":/icons/phone.svg")},
        {QStringLiteral("minus"), QStringLiteral(":/icons/minus.svg")},
        {QStringLiteral("plus"), QStringLiteral(":/icons/plus.svg")},
        {QStringLiteral("delete.left"), QStringLiteral(":/icons/delete-left.svg")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral(":/icons/exclamationmark-triangle.svg")},
    };
    return symbols;
}

// The icons are drawn with 1.6-unit lines on a 24-unit grid, which reads as a regular weight.
double strokeFor(QFont::Weight weight) {
    // The heavier test must come before Medium, since DemiBold would pass that one too. Normal
    // matches none of them and keeps the drawn 1.6.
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

// A symbol's glyph box is a little larger than the font size, as with a font's symbols.
constexpr double kSideFactor = 1.05;

} // namespace

QString resourcePath(const QString& symbolName) {
    for (const auto& [name, path] : table()) {
        if (name == symbolName) {
            return path;
        }
    }
    return QString();
}

QStringList names() {
    QStringList out;
    for (const auto& entry : table()) {
        out << entry.first;
    }
    return out;
}

double side(double size) {
    return size * kSideFactor;
}

QPixmap pixmap(const QString& symbolName, double size, QFont::Weight weight, const QColor& color,
               double devicePixelRatio) {
    initGuestResources();
    const QString path = resourcePath(symbolName);
    // An unknown name ends here, before the cache is touched.
    if (path.isEmpty()) {
        return QPixmap();
    }
    return pixmapFromFile(path, size, weight, color, devicePixelRatio);
}

QPixmap pixmapFromFile(const QString& iconPath, double size, QFont::Weight weight, const QColor& color,
                       double devicePixelRatio) {
    static Cache cache;
    // Keyed by path, not symbol name, so two names for one icon would share a pixmap.
    const QString key = Cache::key(iconPath, size, weight, color, devicePixelRatio);
    if (std::optional<QPixmap> found = cache.find(key)) {
        return *found;
    }

    QFile file(iconPath);
    // Failures are not cached: the next call tries the file again.
    if (!file.open(QIODevice::ReadOnly)) {
        return QPixmap();
    }
    QString svg = QString::fromUtf8(file.readAll());
    static const QRegularExpression stroke(QStringLiteral("stroke-width=\"[0-9.]+\""));
    // Widths are in the SVG's own units, so lines thicken along with the icon's size.
    svg.replace(stroke, QStringLiteral("stroke-width=\"%1\"").arg(strokeFor(weight)));
    QSvgRenderer renderer(svg.toUtf8());
    if (!renderer.isValid()) {
        return QPixmap();
    }

    // Rounded up to whole pixels, at least one: size 15 at ratio 2 gives 15.75 × 2 = 31.5, so 32.
    const int pixels = std::max(1, static_cast<int>(std::ceil(side(size) * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and leftover alpha would be tinted below as if it
    // were icon.
    image.fill(Qt::transparent);
    {
        // The scope ends the painter before the image is converted.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // Keep the icon's coverage, take the wanted colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The SVG's own colours are lost here; only its alpha counts, multiplied by that of
        // `color`.
        painter.fillRect(image.rect(), color);
    }
    return cache.keep(key, image, devicePixelRatio);
}

QString Cache::key(const QString& source, double size, QFont::Weight weight, const QColor& color,
                   double devicePixelRatio) {
    // HexArgb keeps alpha in the key, so a translucent tint never answers for an opaque one.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(source)
        .arg(size)
        .arg(static_cast<int>(weight))
        .arg(color.name(QColor::HexArgb))
        .arg(devicePixelRatio);
}

std::optional<QPixmap> Cache::find(const QString& key) const {
    if (const auto found = m_pixmaps.constFind(key); found != m_pixmaps.constEnd()) {
        return *found;
    }
    return std::nullopt;
}

QPixmap Cache::keep(const QString& key, const QImage& image, double devicePixelRatio) {
    QPixmap out = QPixmap::fromImage(image);
    // Set before inserting, so later hits also draw at logical size: 32 pixels at ratio 2 cover 16
    // points.
    out.setDevicePixelRatio(devicePixelRatio);
    // Emptied whole rather than by age, so it peaks at 257 entries. Pixmaps already handed out
    // stay valid, as QPixmap shares its data by reference count.
    if (m_pixmaps.size() > 256) {
        m_pixmaps.clear();
    }
    m_pixmaps.insert(key, out);
    return out;
}

} // namespace Snapwell::Symbols
