#include "Omberly/Template.h"

#include "Omberly/SlotRect.h"

namespace Omberly {

namespace {

// A 6 × 4 inch page at 300 dpi, the common photo-booth print.
constexpr Template::Size kBlankPage{1800, 1200};

} // namespace

Template::Slot::Slot(qint64 left, qint64 top, qint64 slotWidth, qint64 slotHeight, SlotShape slotShape)
    : x(left), y(top), width(slotWidth), height(slotHeight), shape(std::move(slotShape)) {}

Template::Slot::Slot(const SlotRect& rect)
    : Slot(rect.x, rect.y, rect.width, rect.height, rect.outline().sanitized()) {}

ShapeBox Template::Slot::box() const {
    return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
            static_cast<double>(height)};
}

Template Template::makeNew(const QString& name) {
    Template blank;
    blank.name = name;
    blank.page = kBlankPage;
    blank.photos = {Slot(90, 60, 1620, 1080)};
    blank.printParams = {{QStringLiteral("PageSize"), QStringLiteral("w288h432")},
                         {QStringLiteral("print-scaling"), QStringLiteral("fit")}};
    return blank;
}

double Template::aspectRatio() const {
    if (photos.isEmpty() || photos.first().height == 0) {
        return 1;
    }
    return static_cast<double>(photos.first().width) / static_cast<double>(photos.first().height);
}

QJsonValue JSONCoder<Template::Size>::encode(const Template::Size& size) {
    JSONObjectWriter out;
    out.put(QStringLiteral("width"), size.width);
    out.put(QStringLiteral("height"), size.height);
    return out.take();
}

Template::Size JSONCoder<Template::Size>::decode(const JSONValue& in) {
    return {in.required<qint64>(u"width"), in.required<qint64>(u"height")};
}

QJsonValue JSONCoder<Template::Slot>::encode(const Template::Slot& slot) {
    JSONObjectWriter out;
    out.put(QStringLiteral("x"), slot.x);
    out.put(QStringLiteral("y"), slot.y);
    out.put(QStringLiteral("width"), slot.width);
    out.put(QStringLiteral("height"), slot.height);
    if (!slot.shape.isRectangle()) {
        out.put(QStringLiteral("shape"), slot.shape);
    }
    return out.take();
}

Template::Slot JSONCoder<Template::Slot>::decode(const JSONValue& in) {
    // The shape reader never fails, so an absent shape is the only case to handle here.
    return {in.required<qint64>(u"x"), in.required<qint64>(u"y"), in.required<qint64>(u"width"),
            in.required<qint64>(u"height"),
            in.optional<SlotShape>(u"shape").value_or(SlotShape::rectangle())};
}

QJsonValue JSONCoder<Template>::encode(const Template& layout) {
    JSONObjectWriter out;
    out.put(QStringLiteral("name"), layout.name);
    out.put(QStringLiteral("description"), layout.description);
    out.put(QStringLiteral("page"), layout.page);
    out.put(QStringLiteral("photos"), layout.photos);
    out.put(QStringLiteral("background"), layout.background);
    out.put(QStringLiteral("foreground"), layout.foreground);
    out.put(QStringLiteral("design"), layout.design);
    out.put(QStringLiteral("print_params"), layout.printParams);
    out.put(QStringLiteral("duplicate_horizontal"), layout.duplicateHorizontal);
    out.put(QStringLiteral("duplicate_vertical"), layout.duplicateVertical);
    return out.take();
}

Template JSONCoder<Template>::decode(const JSONValue& in) {
    in.object("Template");
    Template layout;
    layout.name = in.lenient<QString>(u"name").value_or(QStringLiteral("Layout"));
    layout.description = in.lenient<QString>(u"description").value_or(QString());
    layout.page = in.required<Template::Size>(u"page");
    layout.photos = in.required<QList<Template::Slot>>(u"photos");
    layout.background = in.lenient<QString>(u"background");
    layout.foreground = in.lenient<QString>(u"foreground");
    layout.design = in.lenient<QString>(u"design");
    layout.printParams =
        in.lenient<std::map<QString, QString>>(u"print_params").value_or(std::map<QString, QString>{});
    layout.duplicateHorizontal = in.lenient<bool>(u"duplicate_horizontal").value_or(false);
    layout.duplicateVertical = in.lenient<bool>(u"duplicate_vertical").value_or(false);
    return layout;
}

} // namespace Omberly
