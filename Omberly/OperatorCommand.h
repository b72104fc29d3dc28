#pragma once

#include "Omberly/JSONCoding.h"

#include <QHashFunctions>

namespace Omberly {

// What an operator can tell the booth from a console.
enum class OperatorCommand {
    startOver, // end the guest session and return to the welcome screen
};

// Written as its raw value; any other text fails.
template <>
struct RawValues<OperatorCommand> {
    static constexpr std::array<std::pair<OperatorCommand, std::string_view>, 1> table{{
        {OperatorCommand::startOver, "startOver"},
    }};
};

inline size_t qHash(OperatorCommand command, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(command), seed);
}

} // namespace Omberly
