#pragma once

#include "Omberly/Event.h"
#include "Omberly/EventReport.h"
#include "booth/admin/EventAdminBackend.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Snapwell {

class FormSection;

// One labelled bar: the label, a bar drawn for `fraction` (0 to 1) and the value.
class Bar : public QWidget {
    Q_OBJECT
public:
    Bar(const QString& label, qint64 value, double fraction, QWidget* parent = nullptr);
    const QString& label() const { return m_label; }
    qint64 value() const { return m_value; }
    double fraction() const { return m_fraction; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    qint64 m_value;
    double m_fraction;
};

// The sessions of each hour of the day as a row of columns, trimmed to the busy part of the day: one
// quiet hour is kept before the first busy hour and after the last where the day allows, and quiet
// hours between busy ones stay as stubs. Each column is an accessibility element of its own.
class HourChart : public QWidget {
    Q_OBJECT
public:
    static constexpr double tallest = 90;
    static constexpr double stub = 2;

    struct Column {
        int hour;
        qint64 count;
        double height; // points
        friend bool operator==(const Column&, const Column&) = default;
    };
    // The columns shown for 24 hourly counts. A list of another length (from a remote booth) counts
    // missing hours as quiet and ignores extra ones.
    static QList<Column> columns(const QList<qint64>& hours);
    // "9:00, 2 sessions" (the word stays plural for one, as the screen reader reads the unit).
    static QString columnLabel(int hour, qint64 count);

    explicit HourChart(QList<qint64> hours, QWidget* parent = nullptr);
    const QList<Column>& shown() const { return m_columns; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeColumns();

    QList<Column> m_columns;
    QList<QWidget*> m_marks;
};

// One event's report over a backend: tiles of what the booth did, the layouts guests chose, the
// busiest hours, and the report as a CSV file to export. Each export is written into a folder of its
// own that only this user can read.
class EventReportView : public QWidget {
    Q_OBJECT
public:
    static const QString unsupported;

    struct Tile {
        QString symbol;
        qint64 value;
        QString label;
    };
    static QList<Tile> tiles(const Omberly::EventReport& report);
    // Largest first, each with its share of the largest.
    struct LayoutRow {
        QString name;
        qint64 sessions;
        double fraction;
    };
    static QList<LayoutRow> layoutRows(const Omberly::EventReport& report);
    // "Busiest: 23:00–00:00"; empty without a peak hour.
    static QString busiestText(const Omberly::EventReport& report);
    // The tiles' footer: first and last activity; empty unless both are known.
    static QString spanText(const Omberly::EventReport& report);
    // "<slug>-report.csv".
    static QString csvFileName(const QString& eventName);
    // Writes the CSV into a new private folder under `tempRoot`; its path, or none when it failed.
    static std::optional<QString> writeCSV(const QString& tempRoot, const QString& fileName,
                                           const QString& text);

    EventReportView(std::shared_ptr<EventAdminBackend> backend, Omberly::Event event,
                    QWidget* parent = nullptr);

    // Where an export is saved; none when the operator cancels.
    std::function<std::optional<QString>(const QString& suggestedName)> chooseExportPath;
    // The folder the private export folders are made in (the system's temporary folder by default).
    QString tempRoot;

    QCoro::Task<> load();
    QString title() const;
    // Copies the written CSV to where the operator chooses.
    void exportCSV();

    const std::optional<Omberly::EventReport>& report() const { return m_report; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& csvPath() const { return m_csvPath; }
    bool writing() const { return m_writing; }
    QList<Bar*> bars() const;
    QList<QWidget*> tileWidgets() const { return m_tiles; }
    FormSection* hoursSection() const { return m_hoursSection; }
    FormSection* tilesSection() const { return m_tilesSection; }
    FormSection* exportSection() const { return m_exportSection; }
    QPushButton* exportButton() const { return m_export; }
    QLabel* exportNote() const { return m_exportNote; }
    QPushButton* doneButton() const { return m_done; }
    QWidget* countingRow() const { return m_counting; }
    QWidget* failureRow() const { return m_failure; }

signals:
    void doneRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<> loadOn(QPointer<EventReportView> view, std::shared_ptr<EventAdminBackend> backend,
                                QString eventID);
    void apply(const Omberly::AdminResponse& answer);
    void rebuild();

    std::shared_ptr<EventAdminBackend> m_backend;
    Omberly::Event m_event;
    std::optional<Omberly::EventReport> m_report;
    std::optional<QString> m_error;
    std::optional<QString> m_csvPath;
    bool m_writing = false;

    QPushButton* m_done;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_counting = nullptr;
    QWidget* m_failure = nullptr;
    QList<QWidget*> m_content;
    QList<QWidget*> m_tiles;
    FormSection* m_tilesSection = nullptr;
    FormSection* m_layoutsSection = nullptr;
    FormSection* m_hoursSection = nullptr;
    FormSection* m_exportSection = nullptr;
    QPushButton* m_export = nullptr;
    QLabel* m_exportNote = nullptr;
};

} // namespace Snapwell
