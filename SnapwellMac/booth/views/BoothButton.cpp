/*
 * Builds a push button with a fixed height, its own font and a style sheet covering the normal,
 * hovered and pressed looks. The width is left to the caller's layout, and the parent passed in
 * owns the button.
 */
#include "booth/views/BoothButton.h"

namespace Snapwell {

namespace {
// Touch-sized: a finger, not a pointer, presses these at an event.
constexpr int kHeight = 56;
} // namespace

QPushButton* makeBoothButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(kHeight);
    QFont font = button->font();
    font.setPixelSize(19);
    font.setWeight(QFont::Medium);
    button->setFont(font);
    // The 28 px radius is half of kHeight (56 / 2), which makes the ends full half circles; change
    // the two together.
    button->setStyleSheet(QStringLiteral("QPushButton { color: #F4EFE6; background: rgba(14, 13, 12, 150);"
                                         " border: 2px solid rgba(244, 239, 230, 90); border-radius: 28px;"
                                         " padding: 0 30px; }"
                                         "QPushButton:hover { border-color: rgba(244, 239, 230, 160); }"
                                         "QPushButton:pressed { background: rgba(244, 239, 230, 40); }"));
    return button;
}

} // namespace Snapwell
