/*
 * Fixed colours for drawing, plus two lookups that prefer an event's own branding colour and fall
 * back to the fixed one when its hex text does not parse.
 */
#pragma once

#include "Omberly/Event.h"
#include "Omberly/HexColor.h"

#include <QColor>

namespace Snapwell {

namespace Theme {
inline const QColor ink{0x0E, 0x0D, 0x0C};
inline const QColor paper{0xF4, 0xEF, 0xE6};
inline const QColor stock{0xFA, 0xF6, 0xEC};
inline const QColor glow{0x2E, 0x29, 0x24};
inline const QColor canvas = ink;
inline const QColor background = ink;
inline const QColor text = paper;
// The paper colour at alpha 189 of 255, about 74% opaque, so the result depends on what is painted
// beneath it.
inline const QColor secondary{0xF4, 0xEF, 0xE6, 189};
inline const QColor hairline{0xF4, 0xEF, 0xE6, 36};
inline const QColor accent{0xFF, 0x5A, 0x3C};
inline const QColor confirm{0x34, 0xC7, 0x59};
inline const QColor cancel{0xFF, 0x45, 0x3A};
inline const QColor warning{0xF2, 0xB3, 0x6B};
inline const QColor muted{0x8E, 0x8E, 0x93};
inline const QColor shadow{0, 0, 0, 89};
} // namespace Theme

inline QColor accentColor(const Omberly::Event& event) {
    const auto rgb = Omberly::parseHexColor(event.branding.accentHex);
    // QColor::fromRgb ignores alpha bits, so a parsed branding colour comes out fully opaque.
    return rgb ? QColor::fromRgb(*rgb) : Theme::accent;
}

inline QColor backgroundColor(const Omberly::Event& event) {
    const auto rgb = Omberly::parseHexColor(event.branding.backgroundHex);
    return rgb ? QColor::fromRgb(*rgb) : Theme::background;
}

} // namespace Snapwell
