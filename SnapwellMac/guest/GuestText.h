#pragma once

#include "booth/engine/ConsentText.h"

#include <QString>

namespace Omberly {
struct BoothState;
}

namespace Snapwell {

// The longest text, in characters, that each place of the guest screens lays out. Event titles and
// messages come from operators, event files and peers at any length, and a text box lays out all it is
// given: a megabyte holds up a worker or the window for minutes. Each length is about what its place
// holds in narrow letters (an "l" of Noto Serif) on a 16:9 screen, where the screens are largest for
// their type, so a text that would show whole is not cut; the box then elides what does not fit.
struct GuestText {
    GuestText() = delete;

    // The event's title: two lines of the welcome screen's large type at its smallest, some 170
    // letters (also the result's event line).
    static constexpr qsizetype title = 200;
    // The welcome screen's subtitle: two lines beside the start button, some 250 letters.
    static constexpr qsizetype subtitle = 280;
    // A layout's name: one line on its card, some 90 letters at its smallest; other names alike.
    static constexpr qsizetype name = 100;
    // The error screen's message, in at most `messageLines` lines of some 95 letters (its buttons stay
    // on the smallest screen under them), and the result's status lines.
    static constexpr qsizetype message = 600;
    static constexpr int messageLines = 6;
    // The consent and opt-in texts beside their boxes, on a sheet that scrolls: a few paragraphs, cut as
    // the engine cuts the text it records.
    static constexpr qsizetype consent = ConsentText::maxLength;
    // Identifiers, file names and colours: never shown, only compared or looked up, so never cut (a cut
    // one would match nothing). A booth's are far shorter; one longer than this is refused.
    static constexpr qsizetype identifier = 300;

    // `state` with every text cut to the length of its place; a share link longer than a QR code holds
    // is dropped, as no code could carry it. Identifiers are left as they are.
    static Omberly::BoothState bounded(Omberly::BoothState state);
    // Every identifier, file name and colour of `state` is at most `identifier` long.
    static bool identifiersFit(const Omberly::BoothState& state);
};

} // namespace Snapwell
