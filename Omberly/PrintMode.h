#pragma once

#include "Omberly/JSONCoding.h"

namespace Omberly {

// How results are printed.
enum class PrintMode { manual, automatic, off };

template <>
struct RawValues<PrintMode> {
    static constexpr std::array<std::pair<PrintMode, std::string_view>, 3> table{{
        {PrintMode::manual, "manual"},
        {PrintMode::automatic, "automatic"},
        {PrintMode::off, "off"},
    }};
};

// Text shown in pickers.
QString label(PrintMode mode);

// Files and snapshots read an unknown text as `manual` rather than failing.
template <>
struct JSONCoder<PrintMode> : RawEnumCoder<PrintMode, UnknownRawValue::isFirstCase> {};

// Strength of the skin smoothing applied to every photo.
enum class SkinSmoothing { off, light, strong };

template <>
struct RawValues<SkinSmoothing> {
    static constexpr std::array<std::pair<SkinSmoothing, std::string_view>, 3> table{{
        {SkinSmoothing::off, "off"},
        {SkinSmoothing::light, "light"},
        {SkinSmoothing::strong, "strong"},
    }};
};

QString label(SkinSmoothing smoothing);

template <>
struct JSONCoder<SkinSmoothing> : RawEnumCoder<SkinSmoothing, UnknownRawValue::isFirstCase> {};

} // namespace Omberly
