#pragma once

#include "Omberly/BoothScreen.h"
#include "delivery/PhotoPrinter.h"
#include "link/LinkStatus.h"
#include "uikit/TextBox.h"
#include "uikit/Theme.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QScrollArea;

namespace Snapwell {

class AppState;
class IconButton;

// One line of the dashboard's status column: a small title, its value, and a dot that is green when
// all is well and red when the operator should look.
class StatusRow : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QString title;
        QString value;
        bool ok = true;
        friend bool operator==(const Content&, const Content&) = default;
    };

    // Where everything goes in a row of `width`: the regular form puts the value under its title,
    // the compact form puts both on one line.
    struct Layout {
        double height = 0;
        std::optional<TextBox> title;
        QPointF titleAt;
        std::optional<TextBox> value;
        QPointF valueAt;
        QRectF dot;
    };
    static Layout layout(const Content& content, double width, bool compact);

    explicit StatusRow(QWidget* parent = nullptr);

    const Content& content() const { return m_content; }
    void setContent(const Content& content);
    bool isCompact() const { return m_compact; }
    void setCompact(bool compact);
    // The row's height at its width (one line of value in either form).
    double rowHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Content m_content;
    bool m_compact = false;
};

// What the booth window shows while a paired iPad is the guest screen: the live event's name, what the
// guest sees on the iPad (live camera, the shot under review or the finished collage) with a caption,
// the status of the guest screen, camera, printer, prints and saved sessions, and the operator's
// actions: reset the guest screen, show the guest screens here, disconnect the iPad, and the admin gear.
class OperatorDashboard : public QWidget {
    Q_OBJECT
public:
    // What the preview panel shows.
    enum class Picture { camera, lastShot, collage };
    static Picture picture(Omberly::BoothScreen screen, bool hasCollage, bool hasLastShot);

    // What the caption names about the guest screen.
    struct ScreenFacts {
        Omberly::BoothScreen screen = Omberly::BoothScreen::attract;
        std::optional<qint64> countdownValue;
        qint64 shotIndex = 0;
        qint64 shotsRequired = 1;
        qint64 printCount = 0;
    };
    static QString guestScreenLabel(const ScreenFacts& facts);
    // "Guest sees · " and the label.
    static QString caption(const QString& guestScreenLabel);

    // What the status rows tell.
    struct StatusFacts {
        LinkStatus::Display display;
        std::optional<double> previewRate;
        QString cameraKind;
        bool cameraReady = false;
        bool hasPrinter = false;
        // What the print system said of the queue at the last probe.
        PrinterStatus printerStatus;
        std::optional<QString> printerName;
        qint64 eventPrints = 0;
        std::optional<qint64> printLimitPerEvent;
        qint64 sessionsSaved = 0;
    };
    static QList<StatusRow::Content> statusRows(const StatusFacts& facts);
    // The guest screen row's value: the device, since when, and the preview rate when known.
    static QString guestScreenValue(const LinkStatus::Display& display, std::optional<double> previewRate);

    // Compact metrics below 900 points of height.
    static bool isCompact(const QSizeF& size);

    struct Layout {
        bool compact = false;
        QRectF topBar;
        std::optional<TextBox> labelText;
        QRectF label; // "Operator"
        QRectF gear;
        QRectF title;
        std::optional<TextBox> titleText;
        QPointF hairline;
        double hairlineWidth = 0;
        QRectF panel;
        // The status column's place; its content is `columnHeight` tall and scrolls when taller.
        QRectF column;
        bool scrolls = false;
    };
    // `columnHeight`: the status column's height with the least gap before its actions, at the
    // metrics of `size`.
    static Layout layout(const QSizeF& size, const QString& eventName, double columnHeight);
    // The canvas with the table's warm glow, over the whole dashboard `area`.
    static void paintBackdrop(QPainter& painter, const QRectF& area);

    explicit OperatorDashboard(AppState& state, QWidget* parent = nullptr);
    ~OperatorDashboard() override;

    void setDisplay(const LinkStatus::Display& display);
    void setPreviewRate(std::optional<double> rate);

    // What is shown now (for tests and screenshots).
    Picture shownPicture() const;
    QString captionText() const;
    QList<StatusRow*> statusRows() const;
    bool isCompact() const { return m_compact; }
    bool statusScrolls() const;
    IconButton* adminGear() const { return m_gear; }
    // Every picture shown answers the newest request.
    bool isSettled() const;

signals:
    // "Show here" and "Disconnect" of a linked display.
    void showGuestScreenRequested();
    void disconnectRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class PreviewPanel;
    class StatusColumn;

    void engineChanged();
    void refresh();
    void refreshEnvironment();
    void placeChildren();
    Layout currentLayout() const;

    AppState& m_state;
    std::optional<LinkStatus::Display> m_display;
    std::optional<double> m_previewRate;
    bool m_compact = false;
    bool m_stale = true;
    IconButton* m_gear;
    PreviewPanel* m_panel;
    QScrollArea* m_scroll;
    StatusColumn* m_column;
};

} // namespace Snapwell
