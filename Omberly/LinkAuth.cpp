#include "Omberly/LinkAuth.h"

#include <QByteArray>

namespace Omberly {

bool LinkAuth::matches(const QString& a, const QString& b) {
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    if (left.size() != right.size()) {
        return false;
    }
    // Accumulate every difference instead of stopping at the first; volatile keeps the compiler
    // from turning the loop back into an early exit.
    volatile unsigned char difference = 0;
    for (qsizetype i = 0; i < left.size(); ++i) {
        difference = difference | static_cast<unsigned char>(left[i] ^ right[i]);
    }
    return difference == 0;
}

} // namespace Omberly
