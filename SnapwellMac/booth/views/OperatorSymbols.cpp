/*
 * Turns a symbol name into a tinted pixmap, looking first in the guest screens' table and then in
 * a table of its own. A symbol from the own table is either drawn straight from its icon file or,
 * when its entry names a second file, composed in withCut(), which erases that glyph from the fill
 * and caches the result. pixmap() makes these choices and registers the icon resources before any
 * own file is read; paint() builds on it and adds only the screen's pixel ratio and the centring.
 */
#include "booth/views/OperatorSymbols.h"

#include "uikit/Symbols.h"

#include <QHash>
#include <QImage>
#include <QPainter>

#include <mutex>
#include <utility>

// Outside any namespace, as the resource macro requires.
static void initOperatorResources() {
    // The icon files are compiled in, and their ":/" paths can be opened only once they are
    // registered. The flag makes repeated calls from pixmap() cost next to nothing.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(resources); });
}

namespace Snapwell::OperatorSymbols {

namespace {

// One symbol: its icon, and for the filled symbols with a glyph inside, the glyph that is cut out of
// the fill (drawn heavier, so the cut reads at small sizes).
struct Entry {
    // The dotted name callers ask for. It also identifies the finished picture in the cache, so it
    // must be unique in the table.
    QString name;
    QString path;
    // Empty for a symbol that is drawn from `path` alone.
    QString cut;
};

// "lock-fill" becomes ":/icons/operator/lock-fill.svg".
QString icon(const char* file) {
    return QStringLiteral(":/icons/operator/") + QString::fromLatin1(file) + QStringLiteral(".svg");
}

// Our icons share the guest icons' 24-unit grid and 1.6-unit lines.
const QList<Entry>& table() {
    // Built at the first call and never changed afterwards, so the pointers ownEntry() hands out
    // stay valid. Several names may share one fill: "checkmark.circle.fill" and "play.circle.fill"
    // both start from circle-fill and differ only in their cut.
    static const QList<Entry> symbols{
        {QStringLiteral("arrow.uturn.backward"), icon("arrow-uturn-backward"), {}},
        {QStringLiteral("ipad.landscape"), icon("ipad-landscape"), {}},
        {QStringLiteral("macwindow"), icon("macwindow"), {}},
        {QStringLiteral("xmark"), icon("xmark"), {}},
        {QStringLiteral("lock.fill"), icon("lock-fill"), {}},
        {QStringLiteral("exclamationmark.circle"), icon("exclamationmark-circle"), {}},
        {QStringLiteral("exclamationmark.circle.fill"), icon("circle-fill"), icon("cut-exclamationmark")},
        {QStringLiteral("exclamationmark.triangle.fill"), icon("triangle-fill"),
         icon("cut-exclamationmark-low")},
        {QStringLiteral("checkmark.circle.fill"), icon("circle-fill"), icon("cut-checkmark")},
        {QStringLiteral("xmark.octagon.fill"), icon("octagon-fill"), icon("cut-xmark")},
        {QStringLiteral("info.circle"), icon("info-circle"), {}},
        {QStringLiteral("calendar"), icon("calendar"), {}},
        {QStringLiteral("slider.horizontal.3"), icon("slider-horizontal-3"), {}},
        {QStringLiteral("checklist"), icon("checklist"), {}},
        {QStringLiteral("dot.radiowaves.left.and.right"), icon("dot-radiowaves-left-and-right"), {}},
        {QStringLiteral("square.and.arrow.up"), icon("square-and-arrow-up"), {}},
        {QStringLiteral("arrow.up.right"), icon("arrow-up-right"), {}},
        {QStringLiteral("chevron.right"), icon("chevron-right"), {}},
        {QStringLiteral("chevron.down"), icon("chevron-down"), {}},
        // The event screens'.
        {QStringLiteral("ellipsis.circle"), icon("ellipsis-circle"), {}},
        {QStringLiteral("ellipsis"), icon("ellipsis"), {}},
        {QStringLiteral("folder"), icon("folder"), {}},
        {QStringLiteral("externaldrive"), icon("externaldrive"), {}},
        {QStringLiteral("photo"), icon("photo"), {}},
        {QStringLiteral("camera.viewfinder"), icon("camera-viewfinder"), {}},
        {QStringLiteral("person.and.background.dotted"), icon("person-and-background-dotted"), {}},
        {QStringLiteral("eye.fill"), icon("eye-fill"), icon("cut-pupil")},
        {QStringLiteral("eye.slash.fill"), icon("eye-slash-fill"), icon("cut-slash")},
        {QStringLiteral("play.circle.fill"), icon("circle-fill"), icon("cut-play")},
        {QStringLiteral("photo.on.rectangle"), icon("photo-on-rectangle"), {}},
        {QStringLiteral("macbook"), icon("macbook"), {}},
        {QStringLiteral("pencil"), icon("pencil"), {}},
        {QStringLiteral("plus.square.on.square"), icon("plus-square-on-square"), {}},
        {QStringLiteral("chart.bar.xaxis"), icon("chart-bar-xaxis"), {}},
        {QStringLiteral("trash"), icon("trash"), {}},
        {QStringLiteral("camera.fill"), icon("camera-fill"), icon("cut-lens")},
        {QStringLiteral("printer.fill"), icon("printer-fill"), {}},
        {QStringLiteral("envelope.fill"), icon("envelope-fill"), icon("cut-envelope-flap")},
        {QStringLiteral("message.fill"), icon("message-fill"), {}},
        {QStringLiteral("icloud.and.arrow.up.fill"), icon("icloud-and-arrow-up-fill"), icon("cut-arrow-up")},
        // The layout screens'.
        {QStringLiteral("square.and.arrow.down"), icon("square-and-arrow-down"), {}},
        {QStringLiteral("plus.rectangle"), icon("plus-rectangle"), {}},
        {QStringLiteral("arrow.up"), icon("arrow-up"), {}},
        {QStringLiteral("arrow.down"), icon("arrow-down"), {}},
        {QStringLiteral("rectangle"), icon("rectangle"), {}},
        {QStringLiteral("app"), icon("app"), {}},
        {QStringLiteral("oval"), icon("oval"), {}},
        {QStringLiteral("heart"), icon("heart"), {}},
        {QStringLiteral("star"), icon("star"), {}},
        {QStringLiteral("scribble"), icon("scribble"), {}},
        {QStringLiteral("pencil.and.outline"), icon("pencil-and-outline"), {}},
        // The companion window's.
        {QStringLiteral("antenna.radiowaves.left.and.right"), icon("antenna-radiowaves-left-and-right"), {}},
        {QStringLiteral("lock.shield"), icon("lock-shield"), {}},
        {QStringLiteral("wifi.exclamationmark"), icon("wifi-exclamationmark"), {}},
        {QStringLiteral("hand.wave"), icon("hand-wave"), {}},
        {QStringLiteral("timer"), icon("timer"), {}},
        {QStringLiteral("hourglass"), icon("hourglass"), {}},
        {QStringLiteral("checkmark.seal"), icon("checkmark-seal"), {}},
        {QStringLiteral("camera"), icon("camera"), {}},
    };
    return symbols;
}

// The match is exact, case included; null tells the caller that the name is not in this table.
const Entry* ownEntry(const QString& symbolName) {
    for (const Entry& entry : table()) {
        if (entry.name == symbolName) {
            return &entry;
        }
    }
    return nullptr;
}

// The fill with the glyph taken out of it, so the glyph shows whatever lies behind.
QPixmap withCut(const Entry& entry, double size, QFont::Weight weight, const QColor& color,
                double devicePixelRatio) {
    // One cache for all cut symbols, kept for the life of the program and used without a lock
    // here, hence only from the GUI thread.
    static Symbols::Cache cache;
    // Keyed by the symbol's name, not its file: with the path as key, a checkmark and an
    // exclamation mark on the same circle would return each other's picture.
    const QString key = Symbols::Cache::key(entry.name, size, weight, color, devicePixelRatio);
    if (std::optional<QPixmap> found = cache.find(key)) {
        return *found;
    }
    const QPixmap fill = Symbols::pixmapFromFile(entry.path, size, weight, color, devicePixelRatio);
    // The cut is at least demi-bold: a normal weight of 400 is raised to 600, while bold at 700
    // stays. Black serves only as an opaque colour, since the erasing below reads nothing but
    // alpha; the symbol's own colour, if translucent, would leave a faint glyph in the hole.
    const QPixmap glyph = Symbols::pixmapFromFile(entry.cut, size, std::max(weight, QFont::DemiBold),
                                                  Qt::black, devicePixelRatio);
    // If the glyph cannot be drawn the plain fill is returned, and if the fill cannot, a null
    // pixmap. Neither is kept in this cache, so the next call tries again.
    if (fill.isNull() || glyph.isNull()) {
        return fill;
    }
    // Erasing needs an alpha channel, which the pixmap's own format need not have.
    QImage image = fill.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // The inner block ends the painter before the image is handed on, so that all drawing is
        // finished by then.
        QPainter painter(&image);
        // This mode multiplies what is there by one minus the glyph's alpha: under an opaque glyph
        // pixel the fill vanishes, under a half-covered one at the rim about half of it stays,
        // which keeps the cut's edge smooth.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        // Fill and glyph were asked for at the same size and pixel ratio, so the shared origin
        // lines them up.
        painter.drawImage(0, 0, glyph.toImage());
    }
    return cache.keep(key, image, devicePixelRatio);
}

} // namespace

bool knows(const QString& symbolName) {
    // Asks the same two tables as pixmap(), so a name added to either is known here without
    // further change.
    return !Symbols::resourcePath(symbolName).isEmpty() || ownEntry(symbolName) != nullptr;
}

QStringList names() {
    // Guest names come first, then the own ones in table order. Nothing is merged: a name in both
    // tables would appear twice.
    QStringList out = Symbols::names();
    for (const Entry& entry : table()) {
        out << entry.name;
    }
    return out;
}

QPixmap pixmap(const QString& symbolName, double size, QFont::Weight weight, const QColor& color,
               double devicePixelRatio) {
    // The guest table wins, so an own entry under a name that is also there would never be drawn.
    if (!Symbols::resourcePath(symbolName).isEmpty()) {
        return Symbols::pixmap(symbolName, size, weight, color, devicePixelRatio);
    }
    const Entry* entry = ownEntry(symbolName);
    if (entry == nullptr) {
        return QPixmap();
    }
    // Must come before both ways of drawing below, as each reads files from the operator's
    // resources.
    initOperatorResources();
    if (!entry->cut.isEmpty()) {
        return withCut(*entry, size, weight, color, devicePixelRatio);
    }
    return Symbols::pixmapFromFile(entry->path, size, weight, color, devicePixelRatio);
}

void paint(QPainter& painter, const QString& symbolName, double size, QFont::Weight weight,
           const QColor& color, QPointF center) {
    // A painter that is not active has no device; 1.0 then stands in for the ratio.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap symbol = pixmap(symbolName, size, weight, color, ratio);
    // An unknown name or an unreadable icon draws nothing and leaves the painter untouched.
    if (symbol.isNull()) {
        return;
    }
    const double side = Symbols::side(size);
    // The target is in the painter's units and the source in the pixmap's own pixels, so the whole
    // picture fills the square at any ratio. With a side of 24 and the centre at 50, the square
    // runs from 38 to 62, and a 48-pixel pixmap lands there at full detail on a screen of ratio 2.
    painter.drawPixmap(QRectF(center.x() - side / 2, center.y() - side / 2, side, side), symbol,
                       QRectF(symbol.rect()));
}

} // namespace Snapwell::OperatorSymbols
