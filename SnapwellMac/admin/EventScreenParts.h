#pragma once

// What the admin screens share of the window's look: the centred form column, scrolling or not, and
// the header bar of a screen opened over a list.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPoint;
class QPushButton;
class QScrollArea;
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
// `detail`, a destructive button titled `action` (in `confirm`) and Cancel. Deleted when it closes;
// the caller connects the answers and opens it.
QMessageBox* makeDeleteQuestion(const QString& symbol, const QString& text, const QString& detail,
                                const QString& action, QPushButton** confirm, QWidget* parent);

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

// The orange failure line of the event screens ("exclamationmark.triangle.fill" and the sentence).
QWidget* makeFailureLabel(const QString& text, QWidget* parent);

// The green "Live" mark of the live event, added to `row`; returns its label (named "liveLabel").
QLabel* addLiveMark(QHBoxLayout* row, QWidget* parent);

} // namespace Snapwell::EventScreenParts
