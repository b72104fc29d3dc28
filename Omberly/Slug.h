#pragma once

#include <QString>
#include <QStringView>

namespace Omberly {

// Names turned into identifiers that are safe as folder names and in web addresses, the checks every
// identifier or file name from outside passes before it touches a path, and short random suffixes.
struct Slug {
    Slug() = delete;

    // Lower-case ASCII letters, digits and single hyphens, at most 40 characters; `fallback`
    // (unchanged) when nothing of the name survives.
    static QString make(const QString& name, const QString& fallback);

    // The characters of random suffixes. No "0", "1", "i", "l" or "o": they are read aloud and typed in
    // by hand.
    static constexpr QStringView randomAlphabet = u"23456789abcdefghjkmnpqrstuvwxyz";

    // `length` characters drawn uniformly from `randomAlphabet` with the system's secure random source.
    static QString random(qint64 length);

    // 1 to 80 characters, each an ASCII letter, digit, "-" or "_".
    static bool isSafeComponent(QStringView text);

    // A safe component, or two joined by one dot ("name" or "name.ext").
    static bool isSafeFileName(QStringView text);
};

} // namespace Omberly
