#pragma once

#include <QDialog>
#include <QSize>

class QLabel;
class QPushButton;
class QScrollArea;

namespace Snapwell {

// A settings sheet over the admin window: its title and "Done" in a bar at the top, the grouped form
// under it, scrolling when the window is short. Window-modal; it deletes itself once closed.
class OnlineSheet : public QDialog {
    Q_OBJECT
public:
    // Takes `content`; the sheet is at least `minimum`, or the window's size when that is smaller.
    OnlineSheet(const QString& title, QWidget* content, QSize minimum, QWidget* parent);

    QWidget* content() const { return m_content; }
    QPushButton* doneButton() const { return m_done; }
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    QWidget* m_content;
    QPushButton* m_done;
    QScrollArea* m_scroll;
};

} // namespace Snapwell
