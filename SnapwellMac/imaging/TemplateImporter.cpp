#include "imaging/TemplateImporter.h"

#include "imaging/SlotPath.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

namespace Snapwell {

using Omberly::ShapeBox;
using Omberly::ShapePoint;
using Omberly::SlotShape;
using Omberly::Template;

namespace {

// Only nearly opaque pixels can be key colour; the design's soft edges never are.
constexpr int kKeyMinAlpha = 200;
// A key colour's strong channels reach at least this ...
constexpr int kKeyStrong = 190;
// ... and its weak channels at most this.
constexpr int kKeyWeak = 70;
// Pixels below this alpha count as open (a transparent hole).
constexpr int kOpenAlpha = 8;
// The component search works on at most this many blocks along the longer side, whatever the size.
constexpr double kMaxBlocksPerSide = 800;
// A window's bounding box covers at least this share of all blocks, so specks are no windows ...
constexpr double kMinWindowShare = 0.015;
// ... and its blocks fill at least this share of that box, so rings and scribbles are no windows.
constexpr double kMinWindowFill = 0.8;
// Pixels searched beyond a window's blocks (besides one block) when it is refined to pixels.
constexpr qint64 kRefineMargin = 2;
// Longer side a layout page may have; larger designs are scaled down to it.
constexpr qint64 kMaxDesignSide = 3600;
// Found windows grow this much so no sliver of the design's hole shows beside a photo.
constexpr qint64 kSlotGrowth = 2;
// Without any window the one slot covers this share of the page, for the operator to adjust.
constexpr double kDefaultSlotShare = 0.9;
// De-spill: each unit of excess key colour takes 1/128 of the alpha, so 128 clears the pixel.
constexpr double kSpillAlphaPerUnit = 0.0078125;
// Portrait strips of about 1 : 3 print twice side by side on one 4 × 6 sheet.
constexpr double kStripRatio = 1.0 / 3.0;
constexpr double kStripTolerance = 0.05;
// The soft cut stays this far inside a slot's box: the growth of found windows.
constexpr qint64 kCutInset = 2;
// Boxes narrower or lower than this are cut without inset, or nothing would be left of them.
constexpr qint64 kMinInsetSide = 9;
// Mask values from this up count as inside the slot.
constexpr int kMaskInside = 128;
// A slot area that is this share open already needs no cut.
constexpr double kAlreadyOpenShare = 0.5;
// Slots are at least this many pixels a side where the page allows, so a photo stays visible.
constexpr qint64 kMinSlotSide = 40;

// Keying labels: key colour, first and second fringe ring, everything else.
constexpr quint8 kLabelKey = 0;
constexpr quint8 kLabelFringe1 = 1;
constexpr quint8 kLabelFringe2 = 2;
constexpr quint8 kLabelUntouched = 3;

struct Colour {
    int r = 0;
    int g = 0;
    int b = 0;
};

// Un-premultiplied colour; a fully transparent pixel has none, and its bytes are taken as they are.
Colour unpremultiplied(const uchar* p) {
    const int a = p[3];
    if (a == 255 || a == 0) {
        return {p[0], p[1], p[2]};
    }
    const auto channel = [a](int c) {
        return std::min(255, c * 255 / a);
    };
    return {channel(p[0]), channel(p[1]), channel(p[2])};
}

bool isKey(const uchar* p, TemplateImporter::KeyColor key) {
    if (p[3] < kKeyMinAlpha) {
        return false;
    }
    const Colour c = unpremultiplied(p);
    if (key == TemplateImporter::KeyColor::green) {
        return c.r <= kKeyWeak && c.g >= kKeyStrong && c.b <= kKeyWeak;
    }
    return c.r >= kKeyStrong && c.g <= kKeyWeak && c.b >= kKeyStrong;
}

// Moves the key colour out of a fringe pixel and lowers its alpha by the amount removed.
void despill(uchar* p, TemplateImporter::KeyColor key) {
    const int alpha = p[3];
    Colour c = unpremultiplied(p);
    int excess = 0;
    if (key == TemplateImporter::KeyColor::green) {
        const int others = std::max(c.r, c.b);
        excess = std::max(c.g - others, 0);
        c.g = std::min(c.g, others);
    } else {
        excess = std::max(std::min(c.r, c.b) - c.g, 0);
        c.r = std::max(c.r - excess, 0);
        c.b = std::max(c.b - excess, 0);
    }
    const int newAlpha =
        static_cast<int>((1.0 - std::min(static_cast<double>(excess) * kSpillAlphaPerUnit, 1.0)) * alpha);
    p[0] = static_cast<uchar>(c.r * newAlpha / 255);
    p[1] = static_cast<uchar>(c.g * newAlpha / 255);
    p[2] = static_cast<uchar>(c.b * newAlpha / 255);
    p[3] = static_cast<uchar>(newAlpha);
}

// Every pixel labelled `from` lowers the labels above `to` in its 3 × 3 neighbourhood to `to`.
void spread(std::vector<quint8>& labels, qint64 width, qint64 height, quint8 from, quint8 to) {
    for (qint64 y = 0; y < height; ++y) {
        const quint8* row = labels.data() + y * width;
        for (qint64 x = 0; x < width; ++x) {
            if (row[x] != from) {
                continue;
            }
            for (qint64 ny = std::max<qint64>(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny) {
                quint8* neighbours = labels.data() + ny * width;
                for (qint64 nx = std::max<qint64>(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
                    if (neighbours[nx] > to) {
                        neighbours[nx] = to;
                    }
                }
            }
        }
    }
}

qint64 blockSide(qint64 width, qint64 height) {
    const double side = std::ceil(static_cast<double>(std::max(width, height)) / kMaxBlocksPerSide);
    return std::max<qint64>(1, static_cast<qint64>(side));
}

double centre(const TemplateImporter::Rect& r) {
    return static_cast<double>(r.y) + static_cast<double>(r.height) / 2;
}

bool isStrip(qint64 width, qint64 height) {
    const double ratio = static_cast<double>(width) / static_cast<double>(std::max<qint64>(height, 1));
    return std::abs(ratio - kStripRatio) < kStripTolerance;
}

// A grey mask of the shape over `area` in a width × height buffer; a null image when none can be made.
QImage shapeMask(const SlotShape& shape, qint64 width, qint64 height, qint64 inset, bool antialias) {
    QImage mask(static_cast<int>(width), static_cast<int>(height), QImage::Format_Grayscale8);
    if (mask.isNull()) {
        return {};
    }
    mask.fill(0);
    if (shape.isRectangle()) {
        // Whole pixels: the same with or without antialiasing.
        for (qint64 y = inset; y < height - inset; ++y) {
            std::memset(mask.scanLine(static_cast<int>(y)) + inset, 255,
                        static_cast<size_t>(width - 2 * inset));
        }
        return mask;
    }
    const QRectF area(static_cast<double>(inset), static_cast<double>(inset),
                      static_cast<double>(width - 2 * inset), static_cast<double>(height - 2 * inset));
    QPainterPath path = cgPath(shape, area);
    path.setFillRule(Qt::WindingFill);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing, antialias);
    painter.fillPath(path, QColor(255, 255, 255));
    painter.end();
    return mask;
}

// Rounds a page coordinate scaled into design pixels and keeps it inside 0...limit.
qint64 toDesignPixel(double value, qint64 limit) {
    return static_cast<qint64>(std::clamp(std::round(value), 0.0, static_cast<double>(limit)));
}

// One axis of keeping a slot on its page: the new position and size.
std::pair<qint64, qint64> clampAxis(qint64 position, qint64 size, qint64 pageSide) {
    const qint64 side = std::max<qint64>(pageSide, 1);
    const qint64 newSize = std::min(std::max(size, std::min(kMinSlotSide, side)), side);
    return {std::min(std::max<qint64>(position, 0), side - newSize), newSize};
}

} // namespace

std::optional<TemplateImporter::KeyColor> TemplateImporter::Mode::keyColor() const {
    if (const auto* chroma = std::get_if<ChromaKey>(&value)) {
        return chroma->key;
    }
    return std::nullopt;
}

std::optional<TemplateImporter::Pixels> TemplateImporter::Pixels::read(const QImage& image) {
    if (image.isNull()) {
        return std::nullopt;
    }
    Pixels pixels;
    pixels.m_buffer = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (pixels.m_buffer.isNull()) {
        return std::nullopt;
    }
    pixels.width = pixels.m_buffer.width();
    pixels.height = pixels.m_buffer.height();
    return pixels;
}

TemplateImporter::Analysis TemplateImporter::analyze(const QImage& image) {
    Analysis analysis;
    analysis.imageWidth = image.width();
    analysis.imageHeight = image.height();
    const qint64 w = analysis.imageWidth;
    const qint64 h = analysis.imageHeight;
    if (w <= 0 || h <= 0) {
        return analysis;
    }
    const std::optional<Pixels> pixels = Pixels::read(image);
    if (!pixels) {
        return analysis;
    }

    const auto count = static_cast<size_t>(w * h);
    std::vector<quint8> open(count, 0);
    std::vector<quint8> green(count, 0);
    std::vector<quint8> magenta(count, 0);
    bool anyOpen = false;
    bool anyGreen = false;
    bool anyMagenta = false;
    const uchar* p = pixels->bytes();
    for (size_t i = 0; i < count; ++i, p += 4) {
        if (p[3] < kOpenAlpha) {
            open[i] = 1;
            anyOpen = true;
        } else if (isKey(p, KeyColor::green)) {
            green[i] = 1;
            anyGreen = true;
        } else if (isKey(p, KeyColor::magenta)) {
            magenta[i] = 1;
            anyMagenta = true;
        }
    }

    const std::pair<const std::vector<quint8>*, Mode> tries[] = {
        {anyOpen ? &open : nullptr, Mode::transparent()},
        {anyGreen ? &green : nullptr, Mode::chromaKey(KeyColor::green)},
        {anyMagenta ? &magenta : nullptr, Mode::chromaKey(KeyColor::magenta)},
    };
    for (const auto& [mask, mode] : tries) {
        if (!mask) {
            continue;
        }
        QList<Rect> windows = findWindows(*mask, w, h);
        if (!windows.isEmpty()) {
            analysis.mode = mode;
            analysis.windows = std::move(windows);
            return analysis;
        }
    }
    return analysis;
}

QList<TemplateImporter::Rect> TemplateImporter::findWindows(std::span<const quint8> mask, qint64 width,
                                                            qint64 height) {
    if (width <= 0 || height <= 0 || static_cast<qint64>(mask.size()) / width < height) {
        return {};
    }
    const qint64 d = blockSide(width, height);
    const qint64 cols = (width + d - 1) / d;
    const qint64 rows = (height + d - 1) / d;
    const auto blocks = static_cast<size_t>(cols * rows);

    // Set pixels per block, in one pass over the mask.
    std::vector<qint64> set(blocks, 0);
    for (qint64 y = 0; y < height; ++y) {
        const quint8* row = mask.data() + y * width;
        qint64* blockRow = set.data() + (y / d) * cols;
        for (qint64 bx = 0; bx < cols; ++bx) {
            const qint64 end = std::min((bx + 1) * d, width);
            qint64 n = 0;
            for (qint64 x = bx * d; x < end; ++x) {
                n += row[x] != 0 ? 1 : 0;
            }
            blockRow[bx] += n;
        }
    }
    std::vector<quint8> on(blocks, 0);
    for (qint64 by = 0; by < rows; ++by) {
        const qint64 blockHeight = std::min(d, height - by * d);
        for (qint64 bx = 0; bx < cols; ++bx) {
            const qint64 blockWidth = std::min(d, width - bx * d);
            const auto i = static_cast<size_t>(by * cols + bx);
            on[i] = 2 * set[i] >= blockWidth * blockHeight ? 1 : 0;
        }
    }

    std::vector<quint8> visited(blocks, 0);
    std::vector<qint64> stack;
    QList<Rect> found;
    const double minBoxBlocks = kMinWindowShare * static_cast<double>(cols * rows);
    for (qint64 start = 0; start < cols * rows; ++start) {
        const auto s = static_cast<size_t>(start);
        if (!on[s] || visited[s]) {
            continue;
        }
        qint64 count = 0;
        qint64 minCol = start % cols;
        qint64 maxCol = minCol;
        qint64 minRow = start / cols;
        qint64 maxRow = minRow;
        visited[s] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            const qint64 block = stack.back();
            stack.pop_back();
            ++count;
            const qint64 c = block % cols;
            const qint64 r = block / cols;
            minCol = std::min(minCol, c);
            maxCol = std::max(maxCol, c);
            minRow = std::min(minRow, r);
            maxRow = std::max(maxRow, r);
            const auto visit = [&](qint64 neighbour) {
                const auto n = static_cast<size_t>(neighbour);
                if (on[n] && !visited[n]) {
                    visited[n] = 1;
                    stack.push_back(neighbour);
                }
            };
            if (c > 0) {
                visit(block - 1);
            }
            if (c + 1 < cols) {
                visit(block + 1);
            }
            if (r > 0) {
                visit(block - cols);
            }
            if (r + 1 < rows) {
                visit(block + cols);
            }
        }

        const double boxBlocks = static_cast<double>((maxCol - minCol + 1) * (maxRow - minRow + 1));
        if (boxBlocks < minBoxBlocks || static_cast<double>(count) / boxBlocks < kMinWindowFill) {
            continue;
        }

        // The blocks only approximate the area: take the exact extent of the mask around them.
        const qint64 margin = d + kRefineMargin;
        const qint64 left = std::max<qint64>(minCol * d - margin, 0);
        const qint64 right = std::min((maxCol + 1) * d - 1 + margin, width - 1);
        const qint64 top = std::max<qint64>(minRow * d - margin, 0);
        const qint64 bottom = std::min((maxRow + 1) * d - 1 + margin, height - 1);
        qint64 minX = right + 1;
        qint64 maxX = -1;
        qint64 minY = bottom + 1;
        qint64 maxY = -1;
        for (qint64 y = top; y <= bottom; ++y) {
            const quint8* row = mask.data() + y * width;
            for (qint64 x = left; x <= right; ++x) {
                if (row[x]) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = y;
                }
            }
        }
        if (maxX >= minX && maxY >= minY) {
            found.append({minX, minY, maxX - minX + 1, maxY - minY + 1});
        }
    }
    return readingOrder(found);
}

QList<TemplateImporter::Rect> TemplateImporter::readingOrder(const QList<Rect>& rects) {
    QList<Rect> sorted = rects;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Rect& a, const Rect& b) { return centre(a) < centre(b); });

    struct Row {
        double openerCentre = 0;
        double openerHeight = 0;
        QList<Rect> members;
    };
    std::vector<Row> rows;
    for (const Rect& rect : sorted) {
        const double c = centre(rect);
        if (!rows.empty() && std::abs(c - rows.back().openerCentre) <= rows.back().openerHeight / 2) {
            rows.back().members.append(rect);
        } else {
            rows.push_back({c, static_cast<double>(rect.height), {rect}});
        }
    }

    QList<Rect> ordered;
    ordered.reserve(rects.size());
    for (Row& row : rows) {
        std::stable_sort(row.members.begin(), row.members.end(),
                         [](const Rect& a, const Rect& b) { return a.x < b.x; });
        ordered.append(row.members);
    }
    return ordered;
}

std::optional<TemplateImporter::Result>
TemplateImporter::makeTemplate(const QString& name, const QImage& image, const Analysis& analysis) {
    const qint64 longer = std::max(image.width(), image.height());
    double scale = 1;
    QImage used = image;
    if (longer > kMaxDesignSide) {
        scale = static_cast<double>(kMaxDesignSide) / static_cast<double>(longer);
        const auto side = [scale](int length) {
            return std::max(1, static_cast<int>(std::round(static_cast<double>(length) * scale)));
        };
        used = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                   .scaled(side(image.width()), side(image.height()), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
        if (used.isNull()) {
            return std::nullopt;
        }
    }
    const qint64 pageWidth = used.width();
    const qint64 pageHeight = used.height();

    Template layout;
    layout.name = name;
    layout.page = {pageWidth, pageHeight};
    for (const Rect& window : analysis.windows) {
        // The first in reading order: the library refuses a layout with more.
        if (layout.photos.size() >= Template::maxPhotos) {
            break;
        }
        // Computed in floating point and kept on the page, so a window outside the image gives an
        // empty slot that is dropped rather than a negative size.
        const auto scaled = [scale](double v) {
            return std::round(scale * v);
        };
        const auto onPage = [](double v, qint64 low, qint64 high) {
            return static_cast<qint64>(std::clamp(v, static_cast<double>(low), static_cast<double>(high)));
        };
        const double growth = static_cast<double>(kSlotGrowth);
        const auto x = static_cast<double>(window.x);
        const auto y = static_cast<double>(window.y);
        const qint64 left = onPage(scaled(x) - growth, 0, pageWidth);
        const qint64 top = onPage(scaled(y) - growth, 0, pageHeight);
        const qint64 right = onPage(scaled(x + static_cast<double>(window.width)) + growth, left, pageWidth);
        const qint64 bottom =
            onPage(scaled(y + static_cast<double>(window.height)) + growth, top, pageHeight);
        if (right > left && bottom > top) {
            layout.photos.append(Template::Slot(left, top, right - left, bottom - top));
        }
    }
    const bool found = !layout.photos.isEmpty();
    if (!found) {
        const auto width =
            static_cast<qint64>(std::floor(static_cast<double>(pageWidth) * kDefaultSlotShare));
        const auto height =
            static_cast<qint64>(std::floor(static_cast<double>(pageHeight) * kDefaultSlotShare));
        layout.photos.append(
            Template::Slot((pageWidth - width) / 2, (pageHeight - height) / 2, width, height));
    }
    layout.description =
        found ? QStringLiteral("Imported design") : QStringLiteral("Imported design (adjust the photo area)");
    layout.printParams = printSettings(pageWidth, pageHeight);
    layout.duplicateHorizontal = isStrip(pageWidth, pageHeight);
    layout.duplicateVertical = false;

    QImage overlay = used;
    if (const std::optional<KeyColor> key = analysis.mode.keyColor()) {
        overlay = keyOut(used, *key).value_or(used);
    }
    std::optional<QByteArray> png = encodePNG(overlay);
    if (!png) {
        return std::nullopt;
    }
    return Result{std::move(layout), std::move(*png), std::move(overlay)};
}

std::map<QString, QString> TemplateImporter::printSettings(qint64 width, qint64 height) {
    return {{QStringLiteral("PageSize"),
             isStrip(width, height) ? QStringLiteral("w288h432-div2") : QStringLiteral("w288h432")},
            {QStringLiteral("print-scaling"), QStringLiteral("fit")}};
}

std::optional<QImage> TemplateImporter::keyOut(const QImage& image, KeyColor key) {
    std::optional<Pixels> pixels = Pixels::read(image);
    if (!pixels) {
        return std::nullopt;
    }
    const qint64 w = pixels->width;
    const qint64 h = pixels->height;
    const auto count = static_cast<size_t>(w * h);
    uchar* bytes = pixels->bytes();

    std::vector<quint8> labels(count, kLabelUntouched);
    for (size_t i = 0; i < count; ++i) {
        if (isKey(bytes + 4 * i, key)) {
            labels[i] = kLabelKey;
        }
    }
    spread(labels, w, h, kLabelKey, kLabelFringe1);
    spread(labels, w, h, kLabelFringe1, kLabelFringe2);

    for (size_t i = 0; i < count; ++i) {
        uchar* p = bytes + 4 * i;
        if (labels[i] == kLabelKey) {
            std::memset(p, 0, 4);
        } else if (labels[i] != kLabelUntouched && p[3] > 0) {
            despill(p, key);
        }
    }
    QImage keyed = pixels->image();
    if (keyed.isNull()) {
        return std::nullopt;
    }
    return keyed;
}

namespace {

// A slot's place in design pixels, with its masks: `hard` marks the slot's area, `soft` the window cut
// into it (inside the inset, faded at a shape's edge).
struct SlotMasks {
    qint64 x0 = 0;
    qint64 y0 = 0;
    qint64 width = 0;
    qint64 height = 0;
    QImage hard;
    QImage soft;

    // Nothing for a slot that lies off the design or whose masks cannot be made.
    static std::optional<SlotMasks> of(const Template::Slot& slot, qint64 w, qint64 h,
                                       const Template::Size& page) {
        const double sx = static_cast<double>(w) / static_cast<double>(std::max<qint64>(page.width, 1));
        const double sy = static_cast<double>(h) / static_cast<double>(std::max<qint64>(page.height, 1));
        // In floating point throughout, so extreme slot values cannot overflow.
        const auto x = static_cast<double>(slot.x);
        const auto y = static_cast<double>(slot.y);
        const qint64 x0 = toDesignPixel(sx * x, w);
        const qint64 x1 = toDesignPixel(sx * (x + static_cast<double>(slot.width)), w);
        const qint64 y0 = toDesignPixel(sy * y, h);
        const qint64 y1 = toDesignPixel(sy * (y + static_cast<double>(slot.height)), h);
        if (x0 >= x1 || y0 >= y1) {
            return std::nullopt;
        }
        SlotMasks masks{x0, y0, x1 - x0, y1 - y0, {}, {}};
        const qint64 inset = masks.width >= kMinInsetSide && masks.height >= kMinInsetSide ? kCutInset : 0;
        masks.hard = shapeMask(slot.shape, masks.width, masks.height, 0, false);
        masks.soft = shapeMask(slot.shape, masks.width, masks.height, inset, true);
        if (masks.hard.isNull() || masks.soft.isNull()) {
            return std::nullopt;
        }
        return masks;
    }

    // Calls `each(mask value, pixel)` for every pixel of the box.
    template <class Byte, class Each>
    void forEach(const QImage& mask, Byte* bytes, qint64 w, Each each) const {
        for (qint64 my = 0; my < height; ++my) {
            const uchar* maskRow = mask.constScanLine(static_cast<int>(my));
            Byte* row = bytes + ((y0 + my) * w + x0) * 4;
            for (qint64 mx = 0; mx < width; ++mx) {
                each(int(maskRow[mx]), row + mx * 4);
            }
        }
    }
};

} // namespace

std::optional<TemplateImporter::Cut> TemplateImporter::cutWindows(const QImage& design,
                                                                  const Template::Size& page,
                                                                  const QList<Template::Slot>& photos,
                                                                  const QList<CutRule>& rules) {
    std::optional<Pixels> pixels = Pixels::read(design);
    if (!pixels) {
        return std::nullopt;
    }
    const qint64 w = pixels->width;
    const qint64 h = pixels->height;
    uchar* bytes = pixels->bytes();

    qint64 cut = 0;
    for (qsizetype i = 0; i < photos.size(); ++i) {
        const std::optional<SlotMasks> masks = SlotMasks::of(photos[i], w, h, page);
        if (!masks) {
            continue;
        }
        const CutRule rule = i < rules.size() ? rules[i] : CutRule::asFound;
        if (rule == CutRule::asFound) {
            // A hole the design already has (at least half the area open) is left as drawn.
            qint64 inside = 0;
            qint64 open = 0;
            masks->forEach(masks->hard, bytes, w, [&](int v, const uchar* p) {
                if (v >= kMaskInside) {
                    ++inside;
                    open += p[3] < kOpenAlpha ? 1 : 0;
                }
            });
            if (inside == 0 || static_cast<double>(open) / static_cast<double>(inside) >= kAlreadyOpenShare) {
                continue;
            }
        } else {
            // Placed by the operator: cut wherever solid art lies under the window, however little.
            bool solid = false;
            masks->forEach(masks->soft, bytes, w,
                           [&](int v, const uchar* p) { solid = solid || (v > 0 && p[3] >= kOpenAlpha); });
            if (!solid) {
                continue;
            }
        }
        masks->forEach(masks->soft, bytes, w, [](int v, uchar* p) {
            if (v == 255) {
                std::memset(p, 0, 4);
            } else if (v != 0) {
                for (int k = 0; k < 4; ++k) {
                    p[k] = static_cast<uchar>(p[k] * (255 - v) / 255);
                }
            }
        });
        ++cut;
    }
    QImage image = pixels->image();
    if (image.isNull()) {
        return std::nullopt;
    }
    return Cut{std::move(image), cut};
}

bool TemplateImporter::windowOpen(const QImage& frame, const Template::Size& page,
                                  const Template::Slot& slot) {
    // Only read: a frame already in the pixels' form is not copied.
    const std::optional<Pixels> pixels = Pixels::read(frame);
    if (!pixels) {
        return false;
    }
    const std::optional<SlotMasks> masks = SlotMasks::of(slot, pixels->width, pixels->height, page);
    if (!masks) {
        return false;
    }
    bool open = true;
    masks->forEach(masks->soft, pixels->bytes(), pixels->width,
                   [&](int v, const uchar* p) { open = open && (v < 255 || p[3] < kOpenAlpha); });
    return open;
}

std::optional<QByteArray> TemplateImporter::encodePNG(const QImage& image) {
    if (image.isNull()) {
        return std::nullopt;
    }
    QByteArray data;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        return std::nullopt;
    }
    buffer.close();
    return data;
}

bool TemplateImporter::fitCustom(Template::Slot& slot, const QList<ShapePoint>& outline, bool smooth,
                                 const Template::Size& page) {
    const auto pageWidth = static_cast<double>(std::max<qint64>(page.width, 1));
    const auto pageHeight = static_cast<double>(std::max<qint64>(page.height, 1));
    const auto onPage = [](double v, double limit) {
        return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, limit);
    };
    QList<ShapePoint> points;
    points.reserve(outline.size());
    for (const ShapePoint& p : outline) {
        points.append({onPage(p.x, pageWidth), onPage(p.y, pageHeight)});
    }

    const std::optional<SlotShape::Fitted> fitted = SlotShape::fit(points, smooth);
    if (!fitted) {
        return false;
    }
    const ShapeBox& b = fitted->box;
    const auto left = static_cast<qint64>(std::max(std::floor(b.x), 0.0));
    const auto top = static_cast<qint64>(std::max(std::floor(b.y), 0.0));
    const auto right =
        static_cast<qint64>(std::min(static_cast<double>(page.width), std::ceil(b.x + b.width)));
    const auto bottom =
        static_cast<qint64>(std::min(static_cast<double>(page.height), std::ceil(b.y + b.height)));
    const qint64 width = right - left;
    const qint64 height = bottom - top;
    // At least one pixel as well, for pages of no size.
    const auto bigEnough = [](qint64 size, qint64 pageSide) {
        return size >= 1 && size >= std::min(kMinSlotSide, pageSide);
    };
    if (!bigEnough(width, page.width) || !bigEnough(height, page.height)) {
        return false;
    }

    QList<ShapePoint> unit;
    unit.reserve(points.size());
    for (const ShapePoint& p : points) {
        unit.append({(p.x - static_cast<double>(left)) / static_cast<double>(width),
                     (p.y - static_cast<double>(top)) / static_cast<double>(height)});
    }
    SlotShape shape = SlotShape::path(std::move(unit), smooth).sanitized();
    if (shape.kind() != SlotShape::Kind::path) {
        return false;
    }
    slot.x = left;
    slot.y = top;
    slot.width = width;
    slot.height = height;
    slot.shape = std::move(shape);
    return true;
}

QList<ShapePoint> TemplateImporter::anchors(const Template::Slot& slot) {
    const auto* path = slot.shape.as<SlotShape::Path>();
    if (!path) {
        return {};
    }
    const ShapeBox box = slot.box();
    QList<ShapePoint> points;
    points.reserve(path->points.size());
    for (const ShapePoint& p : path->points) {
        points.append(box.point(p));
    }
    return points;
}

Template::Slot TemplateImporter::clamped(const Template::Slot& slot, const Template::Size& page) {
    Template::Slot result = slot;
    std::tie(result.x, result.width) = clampAxis(slot.x, slot.width, page.width);
    std::tie(result.y, result.height) = clampAxis(slot.y, slot.height, page.height);
    return result;
}

} // namespace Snapwell
