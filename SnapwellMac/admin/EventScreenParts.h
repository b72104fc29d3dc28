#pragma once

// What the admin screens share of the window's look: the centred form column, scrolling or not, and
// the header bar of a screen opened over a list.

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QPainter;
class QPoint;
class QPushButton;
class QScrollArea;
class QSizeF;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace Snapwell {

// An entry of an item's menu of actions: what it does, its title and symbol, and whether a divider
// stands before it.
template <typename Action>
struct ActionMenuItem {
    Action action;
    QString title;
    QString symbol;
    bool dividerBefore = false;
};

// The item a delete question waits on, and that question: one at a time. The screen makes the question
// and connects its answers; this keeps the item until the answer.
template <typename Item>
class PendingDelete {
public:
    const std::optional<Item>& item() const { return m_item; }
    QMessageBox* question() const { return m_question; }

    // Waits on `item`; an earlier question closes first, as closing it rejects it and forgets its item.
    void wait(const Item& item) {
        close();
        m_item = item;
    }
    // Opens `question` about the waiting item; rejecting it forgets the item. `owner` holds the
    // connection.
    void open(QMessageBox* question, QObject* owner) {
        QObject::connect(question, &QDialog::rejected, owner, [this] { forget(); });
        m_question = question;
        question->open();
    }
    // The confirmed item, its question closed; none when nothing waits.
    std::optional<Item> take() {
        if (!m_item) {
            return std::nullopt;
        }
        std::optional<Item> item = std::exchange(m_item, std::nullopt);
        close();
        return item;
    }
    void forget() { m_item.reset(); }
    // Forgets the item and closes its question.
    void dismiss() {
        forget();
        close();
    }

private:
    void close() {
        if (m_question) {
            m_question->close();
        }
    }

    std::optional<Item> m_item;
    QPointer<QMessageBox> m_question;
};

} // namespace Snapwell

namespace Snapwell::EventScreenParts {

// Wide enough for two-line footers, narrow enough to read at full HD.
inline constexpr int columnMaxWidth = 720;
inline constexpr int sectionSpacing = 22;

// A centred column of at most `columnMaxWidth` on a widget of its own, `top` points below the top,
// with `spacing` between its sections; sections go into `column`.
QWidget* makeCentredColumn(QVBoxLayout** column, int top, int spacing, QWidget* parent);

// A scroll area over a centred column of at most `columnMaxWidth`; sections go into `column`.
QScrollArea* makeScrollColumn(QVBoxLayout** column, QWidget* parent);

// A header bar: the title at the left; the caller adds its buttons to `buttons`.
QWidget* makeHeader(const QString& title, QLabel** titleLabel, QHBoxLayout** buttons, QWidget* parent);

// A screen's column: the header bar with `title` and, at its right, a button for each of
// `buttonTitles` (none taking Return), then a divider. The buttons, in order, go into `buttons`.
QVBoxLayout* makeScreenColumn(const QString& title, const QStringList& buttonTitles,
                              QList<QPushButton*>* buttons, QWidget* screen);

// The question before something is deleted or moved to the Trash: `symbol` in orange, `text` and
// `detail`, a destructive button titled `action` (in `confirm`) and Cancel, which Return and Escape press.
// Deleted when it closes; the caller connects the answers and opens it.
QMessageBox* makeDeleteQuestion(const QString& symbol, const QString& text, const QString& detail,
                                const QString& action, QPushButton** confirm, QWidget* parent);

// The question before unsaved edits are dropped: `text` and `detail`, "Keep editing" (the default,
// what Escape chooses) and a destructive "Discard" (in `discard`). Deleted when it closes; the caller
// connects the answers and opens it.
QMessageBox* makeDiscardQuestion(const QString& text, const QString& detail, QPushButton** discard,
                                 QWidget* parent);

// Pops up a menu of `titles` with their `symbols` at `globalPosition`, the entry at `destructive` in
// red, a divider before each entry whose index is in `dividersBefore`; `chosen` gets the index picked.
// The menu deletes itself once closed.
void popUpMenu(const QStringList& titles, const QStringList& symbols, const QList<int>& dividersBefore,
               qsizetype destructive, const QPoint& globalPosition, std::function<void(qsizetype)> chosen,
               QWidget* owner);

// The same for a list of actions: `destructive` in red; `perform` gets the action picked.
template <typename Action>
void popUpMenu(const QList<ActionMenuItem<Action>>& items, Action destructive, const QPoint& globalPosition,
               std::function<void(Action)> perform, QWidget* owner) {
    QStringList titles;
    QStringList symbols;
    QList<int> dividers;
    qsizetype red = -1;
    for (qsizetype index = 0; index < items.size(); ++index) {
        titles.append(items[index].title);
        symbols.append(items[index].symbol);
        if (items[index].dividerBefore) {
            dividers.append(static_cast<int>(index));
        }
        if (items[index].action == destructive) {
            red = index;
        }
    }
    popUpMenu(
        titles, symbols, dividers, red, globalPosition,
        [items, perform = std::move(perform)](qsizetype index) { perform(items[index].action); }, owner);
}

// A sheet's keys: Return and Enter call `save`, Escape `cancel` (each checks whether it may act now).
// True when the key was one of them, which is then taken.
bool takeSheetKey(QKeyEvent* event, const std::function<void()>& save, const std::function<void()>& cancel);

// A widget over `parent`'s content that only shows what `paint` draws at its size (antialiased) and
// takes no clicks: outlines and highlights over a screen.
QWidget* makeOverlay(std::function<void(QPainter&, const QSizeF&)> paint, QWidget* parent);

// The orange failure line of the event screens ("exclamationmark.triangle.fill" and the sentence).
QWidget* makeFailureLabel(const QString& text, QWidget* parent);

// An event's name (named "eventName") over a secondary caption, as a column for the event's row; the
// caption's label goes into `captionLabel`.
QVBoxLayout* makeEventTexts(const QString& name, const QString& caption, QLabel** captionLabel,
                            QWidget* parent);

// Has `request` called with where an item's menu opens: below `button` when it is clicked, and where
// `item` is right-clicked.
void routeMenuRequests(QWidget* item, QToolButton* button, std::function<void(const QPoint&)> request);

// The green "Live" mark of the live event, added to `row`; returns its label (named "liveLabel").
QLabel* addLiveMark(QHBoxLayout* row, QWidget* parent);

} // namespace Snapwell::EventScreenParts
