#pragma once

// Turns a finished design image into a layout: finds the photo areas left open in it (transparent
// holes or areas in a pure key colour), builds the layout's slots over them and makes the frame drawn
// over the photos. Also the layout editor's work on custom-shaped slots. Everything is a stateless
// function on images in memory: no files, no logging, safe on any thread.

#include "Omberly/EnumCases.h"
#include "Omberly/JSONCoding.h"
#include "Omberly/SlotShape.h"
#include "Omberly/Template.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <map>
#include <optional>
#include <span>
#include <variant>

namespace Snapwell {

struct TemplateImporter {
    enum class KeyColor { green, magenta };

    // How the photo areas were found.
    struct Mode {
        struct ChromaKey {
            KeyColor key = KeyColor::green;
            friend bool operator==(const ChromaKey&, const ChromaKey&) = default;
        };
        struct Transparent {
            friend bool operator==(const Transparent&, const Transparent&) = default;
        };
        struct None {
            friend bool operator==(const None&, const None&) = default;
        };

        using Case = std::variant<ChromaKey, Transparent, None>;
        Case value{None{}};

        Mode() = default;
        template <Omberly::CaseOf<Case> C>
        Mode(C mode) : value(std::move(mode)) {}

        static Mode chromaKey(KeyColor key) { return ChromaKey{key}; }
        static Mode transparent() { return Transparent{}; }
        static Mode none() { return None{}; }

        // The key colour of a chroma-key mode.
        std::optional<KeyColor> keyColor() const;

        friend bool operator==(const Mode&, const Mode&) = default;
    };

    // One photo area in design pixels.
    struct Rect {
        qint64 x = 0;
        qint64 y = 0;
        qint64 width = 0;
        qint64 height = 0;

        friend bool operator==(const Rect&, const Rect&) = default;
    };

    struct Analysis {
        Mode mode;
        // In reading order.
        QList<Rect> windows;
        qint64 imageWidth = 0;
        qint64 imageHeight = 0;

        friend bool operator==(const Analysis&, const Analysis&) = default;
    };

    struct Result {
        // Without art names: the caller sets them when it stores the art. (Not `template`: a keyword.)
        Omberly::Template layout;
        QByteArray overlayPNG;
        // The frame drawn over the photos.
        QImage overlay;
    };

    // What the import screen holds between analysis and saving.
    struct Preview {
        QImage image;
        Analysis analysis;
        Omberly::Template layout;
    };

    // An image's pixels for direct work: 4 bytes a pixel (red, green, blue, alpha), colour
    // premultiplied, rows top to bottom, exactly width × 4 bytes a row.
    struct Pixels {
        qint64 width = 0;
        qint64 height = 0;

        // Nothing for an empty image or when the buffer cannot be made.
        static std::optional<Pixels> read(const QImage& image);

        uchar* bytes() { return m_buffer.bits(); }
        const uchar* bytes() const { return m_buffer.constBits(); }
        // The pixels as an image again; a null image when it cannot be made.
        QImage image() const { return m_buffer; }

    private:
        // Format_RGBA8888_Premultiplied, whose rows are always width × 4 bytes.
        QImage m_buffer;
    };

    struct Cut {
        QImage image;
        // How many slots were cut out.
        qint64 cut = 0;
    };

    static Analysis analyze(const QImage& image);
    // The windows of a mask (one byte a pixel, non-zero is set, rows top to bottom), in reading order.
    // A mask shorter than width × height has no windows.
    static QList<Rect> findWindows(std::span<const quint8> mask, qint64 width, qint64 height);
    static QList<Rect> readingOrder(const QList<Rect>& rects);
    // `analysis` must be of `image`; windows outside the image are dropped.
    static std::optional<Result> makeTemplate(const QString& name, const QImage& image,
                                              const Analysis& analysis);
    // Print options for a page of this size: a 1 : 3 portrait strip prints twice on a 4 × 6 sheet.
    static std::map<QString, QString> printSettings(qint64 width, qint64 height);
    // The design with the key colour made transparent and its fringe cleaned.
    static std::optional<QImage> keyOut(const QImage& image, KeyColor key);
    // When a slot's window is cut.
    enum class CutRule {
        // Unless the design is at least half open under the slot: a hole the design already has (an
        // oval, say, under a rectangular slot) is left as drawn.
        asFound,
        // Wherever solid art lies under the slot's window: the operator placed it there.
        placed,
    };

    // Cuts the slots' shapes out of a design drawn for a page of the given size; `rules` gives each
    // slot's rule, in order (missing ones are `asFound`).
    static std::optional<Cut> cutWindows(const QImage& design, const Omberly::Template::Size& page,
                                         const QList<Omberly::Template::Slot>& photos,
                                         const QList<CutRule>& rules = {});
    // Whether the frame is open all over the slot's window (as a cut leaves it). Cheapest on a frame in
    // Format_RGBA8888_Premultiplied, which is read without a copy.
    static bool windowOpen(const QImage& frame, const Omberly::Template::Size& page,
                           const Omberly::Template::Slot& slot);
    static std::optional<QByteArray> encodePNG(const QImage& image);

    // Makes the slot a custom shape from an outline drawn on the page (page pixels). False, with the
    // slot untouched, when the outline is too small or cannot be drawn.
    static bool fitCustom(Omberly::Template::Slot& slot, const QList<Omberly::ShapePoint>& outline,
                          bool smooth, const Omberly::Template::Size& page);
    // The editable points of a custom slot in page pixels; empty for any other shape.
    static QList<Omberly::ShapePoint> anchors(const Omberly::Template::Slot& slot);
    // The slot moved and sized to lie on its page, at least 40 pixels a side where the page allows.
    static Omberly::Template::Slot clamped(const Omberly::Template::Slot& slot,
                                           const Omberly::Template::Size& page);
};

} // namespace Snapwell

template <>
struct Omberly::RawValues<Snapwell::TemplateImporter::KeyColor> {
    static constexpr std::array<std::pair<Snapwell::TemplateImporter::KeyColor, std::string_view>, 2> table{{
        {Snapwell::TemplateImporter::KeyColor::green, "green"},
        {Snapwell::TemplateImporter::KeyColor::magenta, "magenta"},
    }};
};
