/*
 * Builds the fonts, the window scale, the heading runs and the event colours that guest screens
 * draw with. The font functions differ in family, weight and slant and share one builder, so
 * rounding and rendering hints stay the same across them. Event colours go through one hex parser
 * and fall back to the theme's constants. Nothing here keeps state between calls.
 */
#include "uikit/Theme.h"

#include "Omberly/Event.h"
#include "Omberly/HexColor.h"

#include <algorithm>
#include <cmath>

namespace Snapwell {

namespace Theme {

QColor withOpacity(const QColor& color, double opacity) {
    QColor out = color;
    out.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return out;
}

namespace {

QFont make(const QString& family, double size, QFont::Weight weight, bool italic) {
    QFont font(family);
    // QFont takes whole pixel sizes above zero, so 16.8 becomes 17 and 0.3 becomes 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(weight);
    font.setItalic(italic);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace

QFont systemFont(double size, QFont::Weight weight) {
    return make(Fonts::system, size, weight, false);
}

QFont serifFont(double size, QFont::Weight weight, bool italic) {
    return make(Fonts::serif, size, weight, italic);
}

QFont roundedFont(double size, QFont::Weight weight) {
    return make(Fonts::rounded, size, weight, false);
}

QFont monospacedFont(double size) {
    return make(Fonts::monospaced, size, QFont::Normal, false);
}

QFont label(double scale) {
    return systemFont(14 * scale, QFont::DemiBold);
}

double scaleFor(const QSizeF& size) {
    if (size.height() < compactBelowHeight) {
        return 1.0;
    }
    // The tighter axis decides: 1100 × 1200 gives min(1.33, 1.07) = 1.07. The outer max keeps a
    // tall window narrower than the design width at 1.
    return std::max(1.0, std::min(size.height() / compactBelowHeight, size.width() / designWidth));
}

StyledText emphasised(const QString& plain, const QString& emphasisedPart, const QColor& accentColor) {
    StyledText runs;
    if (!plain.isEmpty()) {
        // The joining space belongs to the upright run, so an empty `plain` leaves no leading
        // blank.
        runs.append({plain + u' ', false, std::nullopt});
    }
    runs.append({emphasisedPart, true, accentColor});
    return runs;
}

} // namespace Theme

namespace {

std::optional<QColor> brandingColor(const std::optional<QString>& hex) {
    const std::optional<quint32> value = Omberly::parseHexColor(hex);
    if (!value) {
        return std::nullopt;
    }
    // Bits above the low 24 are ignored and the colour is opaque: 0xFF5A3C gives 255, 90, 60.
    return QColor(static_cast<int>((*value >> 16) & 0xFF), static_cast<int>((*value >> 8) & 0xFF),
                  static_cast<int>(*value & 0xFF));
}

} // namespace

QColor accentColor(const Omberly::Event& event) {
    return brandingColor(event.branding.accentHex).value_or(Theme::accent);
}

QColor backgroundColor(const Omberly::Event& event) {
    return brandingColor(event.branding.backgroundHex).value_or(Theme::background);
}

} // namespace Snapwell
