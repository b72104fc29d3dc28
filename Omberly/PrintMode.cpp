/*
 * Turns print modes and skin smoothing strengths into fixed English text, with one switch per
 * enumeration and no default branch.
 */
#include "Omberly/PrintMode.h"

namespace Omberly {

QString label(PrintMode mode) {
    switch (mode) {
    case PrintMode::manual:
        return QStringLiteral("Guest taps Print");
    case PrintMode::automatic:
        return QStringLiteral("Print automatically");
    case PrintMode::off:
        return QStringLiteral("Don't print");
    }
    // Reached only by a value that is none of the enumerators, which gives a null string.
    return {};
}

QString label(SkinSmoothing smoothing) {
    switch (smoothing) {
    case SkinSmoothing::off:
        return QStringLiteral("Off");
    case SkinSmoothing::light:
        return QStringLiteral("Light");
    case SkinSmoothing::strong:
        return QStringLiteral("Strong");
    }
    return {};
}

} // namespace Omberly
