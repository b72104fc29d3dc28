#pragma once

#include <QString>

namespace Omberly {

// Checks of secrets that a console sends over the device link.
struct LinkAuth {
    LinkAuth() = delete;

    // True exactly when the UTF-8 bytes of both texts are the same. Texts of equal length are compared
    // in full, so the time taken does not tell where they differ; different lengths give false at once.
    static bool matches(const QString& a, const QString& b);
};

} // namespace Omberly
