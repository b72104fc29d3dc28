#pragma once

// The booth's one look: dark paper-on-ink. Every guest screen takes its colours, fonts, sizes and
// durations from here, never from literals of its own.

#include <QColor>
#include <QFont>
#include <QList>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <optional>

namespace Omberly {
struct Event;
}

namespace Snapwell {

namespace Theme {

inline const QColor ink = QColor(14, 13, 12);
inline const QColor paper = QColor(244, 239, 230);
inline const QColor stock = QColor(250, 246, 236);
inline const QColor glow = QColor(46, 41, 36);
inline const QColor canvas = ink;
inline const QColor background = ink;
inline const QColor text = paper;
inline const QColor secondary = QColor(244, 239, 230, 189); // paper at 0.74
inline const QColor hairline = QColor(244, 239, 230, 36);   // paper at 0.14
inline const QColor accent = QColor(255, 90, 60);
inline const QColor confirm = QColor(52, 199, 89);
inline const QColor cancel = QColor(255, 69, 58);
inline const QColor warning = QColor(242, 179, 107);
inline const QColor muted = QColor(235, 235, 245, 153); // the usual secondary label on a dark window
inline const QColor shadow = QColor(0, 0, 0, 89);       // black at 0.35

// `color` at `opacity` times its own alpha.
QColor withOpacity(const QColor& color, double opacity);

// The font families of the design's font designs, each from a Debian font package.
namespace Fonts {
inline const QString system = QStringLiteral("Inter");                // fonts-inter
inline const QString serif = QStringLiteral("Noto Serif");            // fonts-noto-core
inline const QString rounded = QStringLiteral("Quicksand");           // fonts-quicksand
inline const QString monospaced = QStringLiteral("DejaVu Sans Mono"); // fonts-dejavu-core
// For emoji pictures only: as a text's family it would turn symbols with a plain look (✓, ☺) into pictures.
inline const QString emoji = QStringLiteral("Noto Color Emoji"); // fonts-noto-color-emoji
} // namespace Fonts

// Fonts at a size in logical pixels (the design's points).
QFont systemFont(double size, QFont::Weight weight = QFont::Normal);
QFont serifFont(double size, QFont::Weight weight = QFont::Normal, bool italic = false);
QFont roundedFont(double size, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(double size);
// The small upper-case labels: system font 14 points, semibold, at `scale` pixels a point.
QFont label(double scale = 1.0);

// Durations of the shared animations.
namespace Durations {
using std::chrono::milliseconds;
inline constexpr milliseconds screenChange{350};  // cross-fade between guest screens
inline constexpr milliseconds pressFeedback{120}; // a held button dims, a released one returns
inline constexpr milliseconds breathe{2400};      // one way of the welcome button's halo
inline constexpr milliseconds chooseSend{300};    // a chosen layout is sent after its lift
inline constexpr milliseconds chooseReset{2000};  // the layout grid takes taps again
inline constexpr milliseconds chooseSpring{320};  // response of the lift of a chosen card
} // namespace Durations

// One run of a two-tone heading.
struct TextRun {
    QString text;
    bool italic = false;
    std::optional<QColor> color; // none: the caller's colour

    friend bool operator==(const TextRun&, const TextRun&) = default;
};
using StyledText = QList<TextRun>;

// "plain emphasised" with the emphasised words in italics in the accent colour; the emphasised
// words alone when `plain` is empty.
StyledText emphasised(const QString& plain, const QString& emphasisedPart, const QColor& accent);

// Whether a height gives the compact sizes of every guest screen.
inline constexpr int compactBelowHeight = 900;
// The smallest width the guest screens are laid out for.
inline constexpr int designWidth = 1024;

// Pixels per design point for guest screens in a window of `size`: the screens are designed in
// points for windows from 1024 × 640 up to the regular 900 points high; a larger window shows the
// regular design enlarged, as it looks at 900 high (1920 × 1080 shows it as 1600 × 900, times 1.2),
// never narrower than the design's 1024 points. Compact windows are not scaled.
double scaleFor(const QSizeF& size);

} // namespace Theme

// What the guest root view hands down to every screen: the live event's accent and background, the
// compact flag and whether animations should stay still.
struct GuestEnvironment {
    QColor accent = Theme::accent;
    bool compact = false;
    bool reduceMotion = false;
    QColor background = Theme::background; // the event's screen background
    // Pixels per design point (`Theme::scaleFor`): every length of a guest screen is given in points
    // and goes through `pick` or `px`.
    double scale = 1.0;

    // A pair of lengths in points, compact / regular, in pixels.
    double pick(double compactSize, double regularSize) const {
        return scale * (compact ? compactSize : regularSize);
    }
    // A length in points, in pixels.
    double px(double points) const { return scale * points; }
    QSizeF px(const QSizeF& points) const { return points * scale; }

    friend bool operator==(const GuestEnvironment&, const GuestEnvironment&) = default;
};

// The event's branding colours, or the theme's when absent or unreadable.
QColor accentColor(const Omberly::Event& event);
QColor backgroundColor(const Omberly::Event& event);

} // namespace Snapwell
