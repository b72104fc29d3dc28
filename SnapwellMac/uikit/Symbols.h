#pragma once

// The design's symbol names ("gearshape", "arrow.right", …) drawn from small SVG icons of our own,
// through one table. Symbols come tinted in any colour and sized like a glyph of a font size.

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

namespace Snapwell::Symbols {

// The resource path of a symbol's icon; empty for a name the table does not know.
QString resourcePath(const QString& symbolName);
// Every symbol name of the table.
QStringList names();

// The symbol drawn as a glyph of `size` points at `weight` (lighter weights draw thinner lines), in
// `color`, for a screen of the given pixel ratio. Null for an unknown name. Cached; GUI thread only.
QPixmap pixmap(const QString& symbolName, double size, QFont::Weight weight, const QColor& color,
               double devicePixelRatio);
// The same for an SVG icon of another table drawn on the same 24-unit grid (`iconPath` a resource
// path the caller has loaded).
QPixmap pixmapFromFile(const QString& iconPath, double size, QFont::Weight weight, const QColor& color,
                       double devicePixelRatio);
// The side of the square a symbol of `size` points takes.
double side(double size);

// Drawn symbols by what they were drawn from (a name or a path) and how; a few hundred at most.
// GUI thread only.
class Cache {
public:
    static QString key(const QString& source, double size, QFont::Weight weight, const QColor& color,
                       double devicePixelRatio);
    std::optional<QPixmap> find(const QString& key) const;
    // Keeps `image` as a pixmap for a screen of `devicePixelRatio`, and returns that pixmap.
    QPixmap keep(const QString& key, const QImage& image, double devicePixelRatio);

private:
    QHash<QString, QPixmap> m_pixmaps;
};

} // namespace Snapwell::Symbols
