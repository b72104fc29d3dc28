#pragma once

#include "Omberly/RecordCoding.h"
#include "Omberly/SlotShape.h"

#include <QUuid>

#include <map>
#include <optional>

namespace Omberly {

struct SlotRect;

// A layout: a page of a fixed size in pixels and the photo areas that the session's shots fill, in
// shot order. The name is also its identity.
struct Template {
    struct Size {
        qint64 width = 0;
        qint64 height = 0;

        static constexpr auto jsonFields() {
            return JSONFields(field(u"width", &Size::width), field(u"height", &Size::height));
        }

        friend bool operator==(const Size&, const Size&) = default;
    };

    // One photo area in page pixels, origin top-left.
    struct Slot {
        qint64 x = 0;
        qint64 y = 0;
        qint64 width = 0;
        qint64 height = 0;
        SlotShape shape;
        // Identity in lists only: made fresh for every slot created or read, and never written.
        QUuid id = QUuid::createUuid();

        Slot() = default;
        Slot(qint64 left, qint64 top, qint64 slotWidth, qint64 slotHeight,
             SlotShape slotShape = SlotShape::rectangle());
        // The shape is sanitised, since the rect may come from a remote editor.
        explicit Slot(const SlotRect& rect);

        ShapeBox box() const;

        // Compares what is drawn; two reads of one file give equal slots with different ids.
        // The four integers are required; an unreadable shape reads as a rectangle, which is not written.
        static constexpr auto jsonFields() {
            using S = Slot;
            return JSONFields(field(u"x", &S::x), field(u"y", &S::y), field(u"width", &S::width),
                              field(u"height", &S::height),
                              field(u"shape", &S::shape).absentMeans([] { return SlotShape::rectangle(); }));
        }
        friend bool operator==(const Slot& a, const Slot& b) {
            return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
                   a.shape == b.shape;
        }
    };

    // Most photo areas a layout may have: each is a shot the guest poses for, and every screen lays each
    // one out. Layout files with more are refused; the link refuses more in one save.
    static constexpr qint64 maxPhotos = 30;

    QString name;
    QString description;
    Size page;
    QList<Slot> photos;
    // Art under the photos, over them (the frame), and the design as imported: a file name in the
    // layout folder or a "data:" image.
    std::optional<QString> background;
    std::optional<QString> foreground;
    std::optional<QString> design;
    // Option pairs for the print command, e.g. "PageSize".
    std::map<QString, QString> printParams;
    // The print sheet holds the page twice, side by side or one above the other.
    bool duplicateHorizontal = false;
    bool duplicateVertical = false;

    // A blank 1800 × 1200 page with one centred slot covering 90 % of it.
    static Template makeNew(const QString& name);

    const QString& id() const { return name; }
    // The first slot's width ÷ height; 1 when there is none or its height is 0.
    double aspectRatio() const;

    // Only "page" and "photos" must be readable; every other member falls back to its default.
    static constexpr auto jsonFields() {
        using T = Template;
        return JSONFields(
            "Template", field(u"name", &T::name).orElse([] { return QStringLiteral("Layout"); }),
            field(u"description", &T::description).lenient(), field(u"page", &T::page),
            field(u"photos", &T::photos), field(u"background", &T::background).lenient(),
            field(u"foreground", &T::foreground).lenient(), field(u"design", &T::design).lenient(),
            field(u"print_params", &T::printParams).lenient(),
            field(u"duplicate_horizontal", &T::duplicateHorizontal).lenient(),
            field(u"duplicate_vertical", &T::duplicateVertical).lenient());
    }

    friend bool operator==(const Template&, const Template&) = default;
};

} // namespace Omberly
