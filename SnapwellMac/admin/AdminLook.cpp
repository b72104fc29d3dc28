/*
 * Dresses the admin windows in one dark look, through a palette and font on the top-level widget
 * and a single style sheet for everything below it. apply() sets these up, and adoptFonts() then
 * copies fonts down the tree, so it has to run after the children exist. The button helpers change
 * a dynamic property that the sheet's selectors match. Colours are turned into text by css() each
 * time the sheet is built.
 */
#include "admin/AdminLook.h"

#include "booth/views/DarkAppearance.h"
#include "booth/views/OperatorSheet.h"
#include "booth/views/OperatorSymbols.h"
#include "uikit/Theme.h"

#include <QPushButton>
#include <QStyle>
#include <QWidget>

#include <mutex>

// Outside any namespace, as the resource macro requires; the style sheet names icons in them.
static void initAdminResources() {
    // apply() runs for every window, but the resources need registering only once in the process;
    // call_once also makes a second thread wait until that is done.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(resources); });
}

namespace Snapwell::AdminLook {

QFont font(double size, QFont::Weight weight) {
    return Theme::systemFont(size, weight);
}

QString css(const QColor& color) {
    // QColor::name() leaves out the alpha, so it serves only opaque colours. Others are written
    // with alpha from 0 to 255: black at alpha 128 becomes "rgba(0, 0, 0, 128)".
    if (color.alpha() == 255) {
        return color.name();
    }
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QString styleSheet() {
    const QString paper = css(Theme::paper);
    const QString secondary = css(Theme::secondary);
    const QString hairline = css(Theme::hairline);
    // The border is the text colour made translucent, so it blends with whichever background it is
    // drawn on.
    const QString border = css(Theme::withOpacity(Theme::paper, 0.2));
    const QString accent = css(Theme::accent);
    const QString disabled = css(Theme::withOpacity(Theme::paper, 0.35));
    const QString hover = css(control.lighter(118));
    // Among rules of equal weight the later one wins, so their order matters. A button being
    // pressed is usually hovered too: :pressed must stay after :hover, or its colour would never
    // show.
    QString sheet = QStringLiteral(R"(
/* The admin window's look%1, its menus, lists, pop-ups and file choosers included: they take the
   window's style sheet but not its palette. Fonts are set on the widgets: a style sheet font would drop
   the family. */
QWidget { color: %2; }
QDialog, QWidget#adminRoot, QWidget#formColumn, QScrollArea, QScrollArea > QWidget > QWidget { background: %3; }
QWidget#sidebar { background: %4; }
QFrame#formCard { background: %5; border-radius: 10px; }
QLabel { background: transparent; }
QLabel[role="secondary"] { color: %6; }
QLabel[role="footer"] { color: %6; }
QLabel[role="header"] { color: %6; }
QLineEdit, QPlainTextEdit { background: %7; border: 1px solid %8; border-radius: 6px; padding: 6px 8px;
    selection-background-color: %9; color: %2; }
QLineEdit:focus, QPlainTextEdit:focus { border-color: %9; }
QLineEdit:disabled { color: %10; }
QComboBox { background: %11; border: 1px solid %8; border-radius: 6px; padding: 5px 28px 5px 10px;
    min-height: 20px; color: %2; combobox-popup: 0; }
QComboBox:hover { background: %12; }
QComboBox:focus { border-color: %9; }
QComboBox::drop-down { border: none; width: 24px; }
QComboBox::down-arrow { image: url(:/icons/operator/combo-arrow.svg); width: 11px; height: 11px; }
QComboBox::down-arrow:disabled { image: none; }
QComboBox QAbstractItemView { background: %5; border: 1px solid %8; color: %2;
    selection-background-color: %9; outline: none; padding: 4px; }
QPushButton { background: %11; border: 1px solid %8; border-radius: 7px; padding: 6px 14px;
    min-height: 20px; color: %2; }
QPushButton:hover { background: %12; }
QPushButton:pressed { background: %8; }
QPushButton:focus { border-color: %9; }
QPushButton:disabled { color: %10; background: %5; }
QPushButton[style="prominent"] { background: %9; border: 1px solid %9; color: %2; }
QPushButton[style="prominent"]:hover { background: %13; }
QPushButton[style="prominent"]:disabled { background: %5; border-color: %8; color: %10; }
QPushButton[style="destructive"] { color: %14; }
QPushButton[style="borderless"] { background: transparent; border: none; padding: 4px 6px; color: %9; }
QPushButton[style="borderless"]:hover { color: %13; }
QToolButton { background: transparent; border: none; border-radius: 6px; padding: 4px; color: %2; }
QToolButton:hover { background: %11; }
QScrollArea { border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: %8; border-radius: 3px; min-height: 32px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QListWidget#sidebarList { background: transparent; border: none; outline: none; }
QListWidget#sidebarList::item { padding: 7px 8px; border-radius: 7px; margin: 1px 8px; color: %2; }
QListWidget#sidebarList::item:selected { background: %15; color: %2; }
QListWidget#sidebarList::item:hover:!selected { background: %16; }
QFrame[role="divider"] { background: %17; border: none; }
QToolTip { background: %5; color: %2; border: 1px solid %8; padding: 4px; }
QMenu { background: %5; border: 1px solid %8; padding: 5px; color: %2; }
QMenu::item { background: transparent; color: %2; padding: 6px 22px 6px 10px; border-radius: 5px; }
QMenu::item:selected { background: %15; color: %2; }
QMenu::item:disabled { color: %10; }
QMenu::separator { height: 1px; background: %17; margin: 4px 6px; }
QMenu::icon { padding-left: 8px; }
QComboBoxPrivateContainer, QComboBoxPrivateScroller { background: %5; border: none; }
QComboBox QAbstractItemView::item { min-height: 24px; padding: 2px 6px; color: %2; }
QComboBox QAbstractItemView::item:selected { background: %15; color: %2; }
QCalendarWidget QWidget { alternate-background-color: %5; }
QCalendarWidget QWidget#qt_calendar_navigationbar { background: %5; }
QCalendarWidget QToolButton { color: %2; }
QCalendarWidget QAbstractItemView { background: %7; color: %2; selection-background-color: %9;
    selection-color: %2; outline: none; }
QCalendarWidget QAbstractItemView:disabled { color: %10; }
QFileDialog QAbstractItemView { background: %7; color: %2; border: 1px solid %8; border-radius: 6px;
    selection-background-color: %15; selection-color: %2; outline: none; }
QFileDialog QAbstractItemView::item:selected { background: %15; color: %2; }
QFileDialog QAbstractItemView::item:hover:!selected { background: %16; }
QFileDialog QHeaderView { background: %5; border: none; }
QFileDialog QHeaderView::section { background: %5; color: %6; border: none; border-right: 1px solid %17;
    border-bottom: 1px solid %17; padding: 4px 8px; }
QProgressBar { background: %7; border: none; border-radius: 3px; max-height: 6px; }
QProgressBar::chunk { background: %9; border-radius: 3px; }
)");
    // The first call fills the nine lowest markers, %1 to %9, and the second fills %10 to %17, so
    // the arguments must stay in marker order. %1 stands only in the sheet's leading comment;
    // dropping its argument alone would shift each colour by one, with paper going to %1 and the
    // window colour to %2. A new colour is best added at the end, as %18.
    return sheet
        .arg(QString(), paper, css(window), css(sidebar), css(card), secondary, css(field), border, accent)
        .arg(disabled, css(control), hover, css(Theme::accent.lighter(112)), css(Theme::cancel),
             css(Theme::withOpacity(Theme::accent, 0.32)), css(Theme::withOpacity(Theme::paper, 0.07)),
             hairline);
}

void apply(QWidget* topLevel) {
    // The sheet names an icon by its resource path, so the resources are registered before it is
    // set.
    initAdminResources();
    QPalette palette = darkAppearance();
    // These three roles repeat the sheet's %3, %7 and %11, so parts painted from the palette match
    // those painted by the sheet.
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Base, field);
    palette.setColor(QPalette::Button, control);
    topLevel->setPalette(palette);
    topLevel->setFont(font(Sizes::body));
    topLevel->setStyleSheet(styleSheet());
    // A window of the admin screens over another is one of its sheets.
    if (topLevel->isWindow() && topLevel->parentWidget() != nullptr) {
        // This is decided once, at the time of the call: a widget embedded in a window, or a
        // window without a parent, is not presented as a sheet, and giving it a parent later does
        // not change that.
        OperatorSheet::present(topLevel, topLevel->parentWidget());
    }
}

void adoptFonts(QWidget* root) {
    // Parents come before their children in the list, so a font passes all the way down.
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        QWidget* parent = widget->parentWidget();
        // Widgets with a font of their own keep it and pass it to their children. A nested window
        // is skipped, yet its children are still visited and take that window's font. Since
        // setFont() normally sets WA_SetFont, a second run does not renew fonts copied by the
        // first.
        if (parent != nullptr && !widget->isWindow() && !widget->testAttribute(Qt::WA_SetFont)) {
            widget->setFont(parent->font());
        }
    }
}

namespace {
void setStyleRole(QPushButton* button, const char* role) {
    button->setProperty("style", QString::fromLatin1(role));
    // Qt does not match property selectors again when a property changes, so the button is
    // unpolished and polished to pick up its new rule. There is one role per button, and the last
    // call wins.
    button->style()->unpolish(button);
    button->style()->polish(button);
}
} // namespace

void makeProminent(QPushButton* button) {
    setStyleRole(button, "prominent");
    // The weight is set on the widget because the sheet carries no fonts. It also makes
    // adoptFonts() pass the button by, so the bold title is kept.
    button->setFont(font(Sizes::body, QFont::DemiBold));
}

void makeDestructive(QPushButton* button) {
    setStyleRole(button, "destructive");
}

void makeBorderless(QPushButton* button) {
    setStyleRole(button, "borderless");
    // Qt style sheets have no cursor property, so the hand is set on the button itself.
    button->setCursor(Qt::PointingHandCursor);
}

QPixmap symbol(const QString& name, double size, const QColor& color, const QWidget* widget,
               QFont::Weight weight) {
    // Without a widget the symbol is made for a ratio of 1. The ratio is read once, so after a
    // move to a screen with another ratio the symbol has to be requested again.
    const double ratio = widget ? widget->devicePixelRatioF() : 1.0;
    return OperatorSymbols::pixmap(name, size, weight, color, ratio);
}

} // namespace Snapwell::AdminLook
