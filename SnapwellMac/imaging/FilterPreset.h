#pragma once

#include "Omberly/JSONCoding.h"

#include <QImage>

namespace Snapwell {

// The colour filters a guest can pick on the review screen. The raw value travels in the guest's
// keep intent; read it with Omberly::fromRaw<FilterPreset>, which gives nothing for an unknown text.
enum class FilterPreset { none, mono, sepia, vivid, noir, warm };

// The filtered photo, always of the photo's size; `none` gives the photo itself (the same shared
// image, not a copy). Filters never fail toward the caller: a null photo, or a copy that cannot be
// allocated, gives the unfiltered photo. Safe on any thread; the lookup tables are built once, by
// whichever call comes first.
//
// Formats: RGB32, ARGB32 and ARGB32_Premultiplied come back in their own format; anything else
// comes back as ARGB32_Premultiplied. Alpha is kept; semi-transparent pixels are filtered on their
// straight (unpremultiplied) colour.
//
// The transforms work on 8-bit sRGB values, one 32-bit scanline at a time: mono, sepia, noir and
// warm through 256-entry tables with integer arithmetic, vivid (which depends on chroma and hue
// together) in float lanes four pixels at a time.
//
// - mono: Rec. 709 luma of the sRGB values, through a gentle S-curve (30 % of the way from the
//   identity to a smoothstep) so the grey looks slightly contrasty rather than flat.
// - sepia: the luma is toned with per-channel curves, channel = white_c · luma^γ_c with
//   γ = (0.85, 1.0, 1.25) and a cream paper white (1.0, 0.96, 0.85): black stays black, mid-tones
//   turn brown, highlights cream. The toned image is blended with the original at intensity 0.9.
// - vivid: vibrance with amount 0.8. Each pixel's colour distance from its luma is scaled by
//   1 + 0.8 · (1 − chroma)², chroma = (max − min) / 255, so muted colours gain much and saturated
//   ones almost nothing. Skin-like hues (red ≥ green ≥ blue, hue about 3°–51°, fully from 12° to
//   40°) keep only 35 % of that boost. Channels are clamped to 0…255.
// - noir: Rec. 709 luma, levels stretched from 0.06…0.94 to 0…1 (deep shadows crush to black,
//   bright highlights to white), then a full smoothstep S-curve: hard, graphic black and white.
// - warm: a white-point shift from 5500 K to 4200 K at tint 0 (on the Planckian locus). Both
//   white points are black-body chromaticities (Kim et al. cubic fit), taken to linear sRGB with
//   Y = 1; each linear channel is multiplied by target ÷ source (a von Kries-style diagonal
//   scaling done in linear RGB rather than cone space), and the three gains are normalised so that
//   white keeps its luminance. Red rises by about 21 %, blue falls by about 32 %, in linear light;
//   red clips a little in the brightest highlights.
QImage apply(FilterPreset preset, const QImage& photo);

} // namespace Snapwell

template <>
struct Omberly::RawValues<Snapwell::FilterPreset> {
    static constexpr std::array<std::pair<Snapwell::FilterPreset, std::string_view>, 6> table{{
        {Snapwell::FilterPreset::none, "Color"},
        {Snapwell::FilterPreset::mono, "B&W"},
        {Snapwell::FilterPreset::sepia, "Sepia"},
        {Snapwell::FilterPreset::vivid, "Vivid"},
        {Snapwell::FilterPreset::noir, "Noir"},
        {Snapwell::FilterPreset::warm, "Warm"},
    }};
};
