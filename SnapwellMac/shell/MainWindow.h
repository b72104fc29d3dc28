#pragma once

#include <QMainWindow>

namespace Snapwell {

// The booth's one window; the application shell fills it in later.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace Snapwell
