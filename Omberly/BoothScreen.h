/*
 * Pairs each guest screen with the text that stands for it in JSON, through a table that
 * BoothState's coding of `screen` draws on.
 */
#pragma once

#include "Omberly/JSONCoding.h"

namespace Omberly {

// The guest screen in force.
enum class BoothScreen { attract, selectFormat, countdown, review, processing, result, error };

template <>
struct RawValues<BoothScreen> {
    // The size is written out, so an eighth screen needs both a row and an 8 here; a size of 8
    // with seven rows would add a second `attract` entry with an empty text.
    static constexpr std::array<std::pair<BoothScreen, std::string_view>, 7> table{{
        {BoothScreen::attract, "attract"},
        {BoothScreen::selectFormat, "selectFormat"},
        {BoothScreen::countdown, "countdown"},
        {BoothScreen::review, "review"},
        {BoothScreen::processing, "processing"},
        {BoothScreen::result, "result"},
        {BoothScreen::error, "error"},
    }};
};

} // namespace Omberly
