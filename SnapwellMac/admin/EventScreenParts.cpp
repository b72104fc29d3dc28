/*
 * Builds the widgets, question boxes and menus that the event screens put together, keeping no
 * state between calls. Parts nest: the scrolling column wraps the centred one, and a screen's
 * column starts with the header bar. Results beyond the returned object come back through pointer
 * parameters, which are written without a null check except for the header's title label. Widgets
 * belong to the Qt parent passed in, while question boxes and menus delete themselves on closing.
 * Answers travel back by signals the caller connects on a question's buttons, or by the callbacks
 * given to the menu, key and overlay helpers.
 */
#include "admin/EventScreenParts.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace Snapwell::EventScreenParts {

using namespace Qt::Literals::StringLiterals;

namespace {

// Hands each paint event to a stored function, so a caller can draw without a subclass of its own.
// It sets no geometry: whoever creates it sizes it and keeps it over the content.
class Overlay : public QWidget {
public:
    Overlay(std::function<void(QPainter&, const QSizeF&)> paint, QWidget* parent)
        : QWidget(parent), m_paint(std::move(paint)) {
        // Without this the overlay would take the clicks meant for the widgets it covers.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        m_paint(painter, QSizeF(size()));
    }

private:
    // Called on every repaint for as long as the widget lives, so what it captures must live that
    // long too. It must not be empty, as calling an empty std::function throws.
    std::function<void(QPainter&, const QSizeF&)> m_paint;
};

} // namespace

// Centres by stretch factors of 1, 100 and 1 around a column with a maximum width. In a content
// 1000 wide the margins leave 952; the column's share would be about 933 but stops at 720, and the
// rest splits into about 116 on each side. At 600 wide the column stays below its maximum and
// takes nearly all of the 552 left.
QWidget* makeCentredColumn(QVBoxLayout** column, int top, int spacing, QWidget* parent) {
    auto* content = new QWidget(parent);
    content->setObjectName(u"formColumn"_s);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, top, 24, 28);
    auto* columnWidget = new QWidget(content);
    // The outer widget has the same object name, so a lookup or style rule by this name matches
    // both.
    columnWidget->setObjectName(u"formColumn"_s);
    columnWidget->setMaximumWidth(columnMaxWidth);
    auto* layout = new QVBoxLayout(columnWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    outer->addStretch(1);
    outer->addWidget(columnWidget, 100);
    outer->addStretch(1);
    *column = layout;
    return content;
}

QScrollArea* makeScrollColumn(QVBoxLayout** column, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    // Lets the content follow the viewport's width, which the centring depends on; otherwise it
    // would keep its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(makeCentredColumn(column, 18, sectionSpacing, scroll));
    return scroll;
}

// `titleLabel` may be null when the title never changes; `buttons` must not be.
QWidget* makeHeader(const QString& title, QLabel** titleLabel, QHBoxLayout** buttons, QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName(u"eventScreenHeader"_s);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(10);
    auto* label = new QLabel(title, header);
    // Keeps a title holding something like "<b>" from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(AdminLook::font(AdminLook::Sizes::title3, QFont::DemiBold));
    // Ignoring the text's width lets a long title be cut off instead of forcing the window wider.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    row->addLayout(buttonRow);
    if (titleLabel) {
        *titleLabel = label;
    }
    *buttons = buttonRow;
    return header;
}

// `screen` must not have a layout yet, as this installs one. `buttons` is appended to, not
// cleared, so a list that already has entries shifts the indexes.
QVBoxLayout* makeScreenColumn(const QString& title, const QStringList& buttonTitles,
                              QList<QPushButton*>* buttons, QWidget* screen) {
    auto* column = new QVBoxLayout(screen);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QHBoxLayout* row = nullptr;
    column->addWidget(makeHeader(title, nullptr, &row, screen));
    for (const QString& each : buttonTitles) {
        auto* button = new QPushButton(each, screen);
        // In a dialog, push buttons are auto-default by default, and Return would press one of
        // them.
        button->setAutoDefault(false);
        row->addWidget(button);
        buttons->append(button);
    }
    column->addWidget(makeDivider(Qt::Horizontal, screen));
    return column;
}

// `confirm` points into the box, so neither may be used once the box has closed and been deleted.
QMessageBox* makeDeleteQuestion(const QString& symbol, const QString& text, const QString& detail,
                                const QString& action, QPushButton** confirm, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIconPixmap(AdminLook::symbol(symbol, 30, AdminLook::orange, parent));
    box->setText(text);
    box->setInformativeText(detail);
    *confirm = box->addButton(action, QMessageBox::DestructiveRole);
    // The standard Cancel button has the reject role, so pressing it emits `rejected`, which
    // `PendingDelete::open` uses to forget the item.
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // The style's own cross on Cancel reads as a second red action next to the destructive one.
    cancel->setIcon(QIcon());
    // Cancelling is the safe answer: Return and Escape both keep what was to go.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    AdminLook::makeDestructive(*confirm);
    AdminLook::apply(box);
    // Room around the question, as on the admin window's other sheets.
    if (box->layout() != nullptr) {
        box->layout()->setContentsMargins(22, 20, 22, 18);
    }
    return box;
}

QMessageBox* makeDiscardQuestion(const QString& text, const QString& detail, QPushButton** discard,
                                 QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIconPixmap(AdminLook::symbol(u"exclamationmark.triangle.fill"_s, 30, AdminLook::orange, parent));
    box->setText(text);
    box->setInformativeText(detail);
    *discard = box->addButton(u"Discard"_s, QMessageBox::DestructiveRole);
    // The reject role makes this answer emit `rejected`, just as Cancel does in the delete
    // question.
    QPushButton* keep = box->addButton(u"Keep editing"_s, QMessageBox::RejectRole);
    // Keeping is the safe answer: Return and Escape both keep the edits.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    AdminLook::makeDestructive(*discard);
    AdminLook::apply(box);
    if (box->layout() != nullptr) {
        box->layout()->setContentsMargins(22, 20, 22, 18);
    }
    return box;
}

// `symbols` needs an entry for each title, as both are read with the same index. A `destructive`
// of -1 matches no entry, so none turns red. Returns as soon as the menu is shown; `chosen` runs
// later.
void popUpMenu(const QStringList& titles, const QStringList& symbols, const QList<int>& dividersBefore,
               qsizetype destructive, const QPoint& globalPosition, std::function<void(qsizetype)> chosen,
               QWidget* owner) {
    auto* menu = new QMenu(owner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (qsizetype index = 0; index < titles.size(); ++index) {
        // Separators don't count as entries: with three titles and a divider before 2, the last
        // entry still reports index 2.
        if (dividersBefore.contains(static_cast<int>(index))) {
            menu->addSeparator();
        }
        const QColor color = index == destructive ? Theme::cancel : Theme::text;
        QAction* entry =
            menu->addAction(QIcon(AdminLook::symbol(symbols[index], 14, color, owner)), titles[index]);
        // With `owner` as the context, the connection ends when it is destroyed, so `chosen` is
        // not called after that.
        QObject::connect(entry, &QAction::triggered, owner, [chosen, index] { chosen(index); });
    }
    menu->popup(globalPosition);
}

// Modifiers are not looked at, so Shift+Return saves as well. On false the event is left untouched
// for the caller to pass on.
bool takeSheetKey(QKeyEvent* event, const std::function<void()>& save, const std::function<void()>& cancel) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        save();
        break;
    case Qt::Key_Escape:
        cancel();
        break;
    default:
        return false;
    }
    // Accepted even if the callback chose to do nothing, so the key does not travel on to the
    // parent widget.
    event->accept();
    return true;
}

QWidget* makeOverlay(std::function<void(QPainter&, const QSizeF&)> paint, QWidget* parent) {
    return new Overlay(std::move(paint), parent);
}

QWidget* makeFailureLabel(const QString& text, QWidget* parent) {
    auto* line = new NoticeLine(parent);
    line->set(u"exclamationmark.triangle.fill"_s, text, AdminLook::orange, AdminLook::Sizes::body);
    return line;
}

// The returned layout has no parent yet; the caller adds it to a row, while the labels already
// belong to `parent`.
QVBoxLayout* makeEventTexts(const QString& name, const QString& caption, QLabel** captionLabel,
                            QWidget* parent) {
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* nameLabel = new QLabel(name, parent);
    nameLabel->setObjectName(u"eventName"_s);
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setFont(AdminLook::font(AdminLook::Sizes::headline, QFont::DemiBold));
    // A long name is cut off rather than widening the row.
    nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* captionText = new QLabel(caption, parent);
    captionText->setTextFormat(Qt::PlainText);
    captionText->setFont(AdminLook::font(AdminLook::Sizes::caption));
    captionText->setProperty("role", u"secondary"_s);
    texts->addWidget(nameLabel);
    texts->addWidget(captionText);
    *captionLabel = captionText;
    return texts;
}

void routeMenuRequests(QWidget* item, QToolButton* button, std::function<void(const QPoint&)> request) {
    // The button's bottom left corner in screen coordinates: a button 24 high at (300, 200) opens
    // its menu at (300, 224).
    QObject::connect(button, &QToolButton::clicked, item,
                     [button, request] { request(button->mapToGlobal(QPoint(0, button->height()))); });
    // The signal connected below is only emitted under this policy.
    item->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(item, &QWidget::customContextMenuRequested, item,
                     [item, request](const QPoint& at) { request(item->mapToGlobal(at)); });
}

// Adds two widgets but returns only the text, so hiding the returned label leaves the icon
// showing.
QLabel* addLiveMark(QHBoxLayout* row, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(AdminLook::symbol(u"dot.radiowaves.left.and.right"_s, AdminLook::Sizes::callout,
                                      Theme::confirm, parent, QFont::DemiBold));
    auto* live = new QLabel(u"Live"_s, parent);
    live->setObjectName(u"liveLabel"_s);
    live->setFont(AdminLook::font(AdminLook::Sizes::callout, QFont::DemiBold));
    live->setStyleSheet(u"color: %1;"_s.arg(AdminLook::css(Theme::confirm)));
    row->addWidget(icon);
    row->addWidget(live);
    return live;
}

} // namespace Snapwell::EventScreenParts
