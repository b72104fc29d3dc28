#pragma once

#include "admin/Preflight.h"

#include <QDateTime>
#include <QScrollArea>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Snapwell {

class AppState;

// The ready check page: a summary row with the verdict, the headline and when the check ran, "Check
// again", and every finding, most serious first. It checks by itself when it comes on screen and when
// the camera or the printer comes or goes (unless `fixed`), and whenever the operator asks. The facts on
// disk and in the secret store are read off the GUI thread; the page shows the result when it arrives.
class PreflightView : public QScrollArea {
    Q_OBJECT
public:
    static QString symbolName(Preflight::Level level);
    static QColor color(Preflight::Level level);
    // "Checked <time>. Take one test photo …".
    static QString checkedText(const QDateTime& at);

    PreflightView(AppState& engine, QList<Preflight::Item> items = {},
                  std::optional<QDateTime> checkedAt = {}, bool fixed = false, QWidget* parent = nullptr);

    // Gathers and rates the booth now.
    void runCheck();

    const QList<Preflight::Item>& items() const { return m_items; }
    const QDateTime& checkedAt() const { return m_checkedAt; }
    QString headline() const;
    QString checkedLine() const;
    QPushButton* checkAgainButton() const { return m_checkAgain; }
    // The finding rows in the order shown.
    QList<QWidget*> findingRows() const { return m_rows; }
    // Checks finished since the page was made (tests wait for them).
    int checksDone() const { return m_checksDone; }

signals:
    void checked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void engineChanged();
    void rebuild();

    AppState& m_engine;
    QList<Preflight::Item> m_items;
    QDateTime m_checkedAt;
    bool m_fixed = false;
    bool m_shownOnce = false;
    bool m_checking = false;
    bool m_checkAgainAfter = false;
    int m_checksDone = 0;
    bool m_lastCameraReady = false;
    bool m_lastHasPrinter = false;

    QLabel* m_verdict;
    QLabel* m_headline;
    QLabel* m_checkedLine;
    QPushButton* m_checkAgain;
    QVBoxLayout* m_findings;
    QList<QWidget*> m_rows;
};

} // namespace Snapwell
