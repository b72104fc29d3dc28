#pragma once

#include <QWidget>

namespace Snapwell {

class GuestModel;

class GuestRootView : public QWidget {
    Q_OBJECT
public:
    explicit GuestRootView(GuestModel& model, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    GuestModel& m_model;
};

} // namespace Snapwell
