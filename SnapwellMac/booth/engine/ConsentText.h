#pragma once

#include <QString>

#include <optional>

namespace Snapwell {

// The consent and opt-in texts as a guest sees them beside their boxes. The contact sheet shows this text
// and the contacts file records it as the one agreed to, so the record never says more, or less, than
// the guest was shown.
struct ConsentText {
    ConsentText() = delete;

    // The longest text shown, in characters: a few paragraphs on a sheet that scrolls. The event editor
    // takes no more; a longer one from elsewhere (an event file, a peer) is cut to it.
    static constexpr qsizetype maxLength = 2000;

    // `text` without white space and line breaks at either end, cut to `maxLength` characters with "…" as
    // the last when it was longer (never within a character made of two UTF-16 units); none when nothing
    // is left.
    static std::optional<QString> shown(const std::optional<QString>& text) {
        if (!text) {
            return std::nullopt;
        }
        QString kept = text->trimmed();
        if (kept.isEmpty()) {
            return std::nullopt;
        }
        if (kept.size() <= maxLength) {
            return kept;
        }
        qsizetype length = maxLength - 1;
        if (kept.at(length - 1).isHighSurrogate()) {
            --length;
        }
        kept.truncate(length);
        while (!kept.isEmpty() && kept.back().isSpace()) {
            kept.chop(1);
        }
        return kept + QChar(0x2026);
    }
};

} // namespace Snapwell
