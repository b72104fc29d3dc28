#include "booth/views/OperatorSymbols.h"

#include "guest/Symbols.h"

#include <QPainter>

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
    return Symbols::pixmapFromFile(path, size, weight, color, devicePixelRatio);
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
