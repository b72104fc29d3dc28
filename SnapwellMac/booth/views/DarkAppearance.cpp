/*
 * Fills one palette from the theme's colours, deriving the bevel shades from the raised and ink
 * colours by lightening or darkening them. Roles are first set for the active, inactive and
 * disabled groups together, then the disabled text is overridden.
 */
#include "booth/views/DarkAppearance.h"

#include "uikit/Theme.h"

namespace Snapwell {

QPalette darkAppearance() {
    QPalette palette;
    const QColor raised = Theme::glow;
    palette.setColor(QPalette::Window, Theme::background);
    palette.setColor(QPalette::WindowText, Theme::text);
    palette.setColor(QPalette::Base, Theme::ink.lighter(140));
    palette.setColor(QPalette::AlternateBase, raised);
    palette.setColor(QPalette::Text, Theme::text);
    palette.setColor(QPalette::PlaceholderText, Theme::secondary);
    palette.setColor(QPalette::Button, raised);
    palette.setColor(QPalette::ButtonText, Theme::text);
    palette.setColor(QPalette::BrightText, Theme::paper);
    palette.setColor(QPalette::ToolTipBase, raised);
    palette.setColor(QPalette::ToolTipText, Theme::text);
    palette.setColor(QPalette::Highlight, Theme::accent);
    palette.setColor(QPalette::HighlightedText, Theme::paper);
    palette.setColor(QPalette::Link, Theme::accent);
    // The factors are percentages: lighter(150) multiplies the colour's brightness by 1.5, and
    // darker(120) divides it by 1.2.
    palette.setColor(QPalette::Light, raised.lighter(150));
    palette.setColor(QPalette::Midlight, raised.lighter(125));
    palette.setColor(QPalette::Mid, raised.darker(120));
    palette.setColor(QPalette::Dark, Theme::ink.darker(150));
    palette.setColor(QPalette::Shadow, Qt::black);
    // The paper colour at alpha 90 of 255, about 35% opaque. This loop must stay after the calls
    // above, since setColor without a group would overwrite the disabled entries.
    const QColor disabled(Theme::paper.red(), Theme::paper.green(), Theme::paper.blue(), 90);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

} // namespace Snapwell
