#pragma once

#include <QPointer>
#include <QStackedWidget>

namespace Snapwell {

// A list page with at most one screen opened over it in the same place: opening a screen puts away
// the one open, closing it shows the list again. A screen put away is deleted once control returns
// to the event loop, so that it may close itself from its own signal.
class SheetStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit SheetStack(QWidget* parent);
    // A stack filling the whole of `screen`.
    static SheetStack* filling(QWidget* screen);

    QWidget* listPage() const { return m_listPage; }
    void openSheet(QWidget* sheet);
    // The screen open over the list; none while the list shows.
    QWidget* sheet() const { return m_sheet; }
    void closeSheet();

private:
    void putAway();

    QWidget* m_listPage;
    QPointer<QWidget> m_sheet;
};

} // namespace Snapwell
