#pragma once

#include "guest/BoothKeyboard.h"
#include "guest/GuestScreen.h"
#include "uikit/Motion.h"
#include "uikit/TextBox.h"

#include <QImage>
#include <QPointer>
#include <QRectF>

#include <map>
#include <optional>

class QScrollArea;

namespace Omberly {
struct BoothState;
}

namespace Snapwell {

class AccessibleMark;
class ContactEntryView;
class DragScroll;
class FadeCover;
class IconButton;
class PreparedImage;
class PreparedPrint;
class PrimaryButton;
class RuleRow;
class SecondaryButton;

// The copies stepper: minus, the number, plus.
class CopiesPicker : public QWidget {
    Q_OBJECT
public:
    explicit CopiesPicker(QWidget* parent = nullptr);

    static bool fewerAllowed(qint64 copies) { return copies >= 2; }
    static bool moreAllowed(qint64 copies, qint64 max) { return copies < max; }
    // "1 copy", "3 copies".
    static QString copiesLabel(qint64 copies);
    // In points.
    static double buttonSize(bool compact) { return compact ? 60 : 64; }
    static QSizeF naturalSize(const GuestEnvironment& environment);

    void set(qint64 copies, qint64 max);
    qint64 copies() const { return m_copies; }
    bool isChanging() const { return !m_change.finished(Motion::now()); }
    void setEnvironment(const GuestEnvironment& environment);
    IconButton* minusButton() const { return m_minus; }
    IconButton* plusButton() const { return m_plus; }
    QSize sizeHint() const override;

signals:
    // The wanted number (one less or one more).
    void changeRequested(qint64 copies);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    GuestEnvironment m_environment;
    IconButton* m_minus;
    IconButton* m_plus;
    qint64 m_copies = 1;
    qint64 m_max = 1;
    std::optional<qint64> m_previous;
    bool m_set = false;
    Motion::Spring m_change = Motion::Spring::at(1);
    Motion::FrameTicker m_ticker;
};

// The result: the finished print (or the playing animation) lying on the table, and a panel with what
// the guest can do with it: print (with copies), a QR code for the phone, e-mail, a phone number for
// the host, and "Done".
class ResultView : public GuestScreen {
    Q_OBJECT
public:
    enum class Action { qr, email, phone };

    ResultView(GuestModel& model, QWidget* parent = nullptr);
    ~ResultView() override;

    // ---- Decisions ----
    // The event's title or name and its date, "Summer Party · 14 Jun 2025"; the date alone for a
    // blank or placeholder name.
    static QString eventLine(const Omberly::BoothState& state);
    static std::optional<QString> layoutName(const Omberly::BoothState& state);
    // "Strip · Loops", "Postcard · 2 copies".
    static QString caption(const Omberly::BoothState& state, bool animated);
    // "Print", or "Print again" once something printed, is printing or prints by itself.
    static QString printTitle(const Omberly::BoothState& state);
    static QString printAccessibleName(qint64 copies);
    // "Sent to the printer", "3 prints sent"; none while nothing was sent or after an error.
    static std::optional<QString> sentNote(const Omberly::BoothState& state);
    static bool showsSecondCopy(const Omberly::BoothState& state, bool animated);
    // The rows under the print block.
    static QList<Action> secondaryItems(const Omberly::BoothState& state, bool hasQR);
    static QString actionTitle(Action action);
    static QString actionSymbol(Action action);

    struct Status {
        QString text;
        QString symbol;
        QColor color;
        friend bool operator==(const Status&, const Status&) = default;
    };
    // Beside "Done": printing, or what was sent.
    static std::optional<Status> printStatus(const Omberly::BoothState& state);
    // In the panel: the contact note, the print limit and the print error.
    static QList<Status> statusLines(const Omberly::BoothState& state);

    // Sizes of the panel: regular, compact, and the tight compact sizes.
    struct PanelSizes {
        double heading, headingTop, headingRuleTop, qrSpacing, qrSide, qrPadding, qrTextSize, printSpacing,
            blockPadding, statusSpacing, statusTop;
    };
    // In pixels at `scale` pixels a point.
    static PanelSizes panelSizes(bool compact, bool tight, double scale = 1.0);

    // The panel as the first of its four candidates that fits: the screen's sizes, compact sizes,
    // tight sizes, then tight sizes scrolling with "Done" kept below.
    struct PanelLayout {
        int candidate = 1;
        bool tight = false;
        bool scrolling = false;
        GuestEnvironment environment; // compact forced from the second candidate on
        PanelSizes sizes{};
        double actionsHeight = 0;
        // In the scrolling content, x from the panel's left edge.
        QRectF heading;
        std::optional<TextBox> headingText;
        QList<double> rules;
        std::optional<QRectF> qrTile;
        std::optional<QRectF> qrText;
        std::optional<QRectF> picker;
        std::optional<QRectF> printButton;
        QList<std::pair<Action, QRectF>> rows;
        QList<std::pair<Status, QRectF>> statuses;
        // In the panel.
        QRectF scrollArea;
        QRectF bottomRow;
        std::optional<QRectF> printStatus;
        QRectF done;
    };
    static PanelLayout panelLayout(const Omberly::BoothState& state, bool hasQR, const QSizeF& panel,
                                   const GuestEnvironment& environment);

    struct Layout {
        double margin = 0;
        QRectF topBar;
        QRectF printArea;
        QRectF print;
        std::optional<QRectF> caption;
        QRectF panel;
    };
    // `printRatio`: the print's width over its height.
    static Layout layout(const QSizeF& size, const GuestEnvironment& environment, double ratio,
                         const QString& captionText);

    // ---- The screen ----
    PrimaryButton* printButton() const { return m_print; }
    SecondaryButton* doneButton() const { return m_done; }
    CopiesPicker* copiesPicker() const { return m_copies; }
    RuleRow* actionRow(Action action) const;
    ContactEntryView* contactSheet() const { return m_sheet; }
    std::optional<ContactKind> entering() const { return m_entering; }
    const PanelLayout& panel() const { return m_panel; }
    bool isAnimated() const;
    // The print is still falling onto the table.
    bool isDropping() const;
    bool picturesReady() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void environmentChanged() override;

private:
    class Panel;
    void stateChanged();
    void rebuild();
    void place();
    void preparePrint();
    void open(ContactKind kind);
    void closeSheet();
    ContactEntryView* makeSheet(ContactKind kind);
    // Builds the contact sheets a guest may open, with their pictures, one per turn while nothing else
    // happens, so that a tap only has to show one.
    void prepareSheets();
    void schedulePrepare(int delayMs);
    QString sheetKey(ContactKind kind) const;
    double printRatio() const;
    QRectF printBounds() const;
    void startDrop();
    // The print falls once it is composed with its picture (or after a while without one): a print that
    // fell empty would snap to its picture.
    void dropWhenReady();
    void frameTick();
    // The booth answered the sheet's send number `send`: a refusal keeps the sheet and the text,
    // anything else closes it. The answer to an earlier send, or to one whose sheet went, is not heard.
    void contactVerdict(quint64 send);

    PreparedPrint* m_printLayer;  // the print at rest (for an animation: its paper and shadow)
    PreparedPrint* m_secondLayer; // the second copy behind it
    QList<PreparedImage*> m_frames;
    QScrollArea* m_scroll;
    Panel* m_panelView;
    DragScroll* m_dragScroll;
    CopiesPicker* m_copies;
    PrimaryButton* m_print;
    QList<std::pair<Action, RuleRow*>> m_rows;
    SecondaryButton* m_done;
    AccessibleMark* m_printMark;
    AccessibleMark* m_qrMark;
    ContactEntryView* m_sheet = nullptr;
    FadeCover* m_sheetCover;
    std::optional<ContactKind> m_entering;
    // Sent from the sheet and waiting for the booth's answer; the sends so far, to tell answers apart.
    bool m_awaiting = false;
    quint64 m_sends = 0;
    struct ReadySheet {
        QPointer<ContactEntryView> sheet;
        QString key;   // what it was made for: size, look and texts
        int bands = 0; // of its picture, made so far
        bool pictured = false;
    };
    std::map<ContactKind, ReadySheet> m_ready;
    bool m_prepareQueued = false;
    PanelLayout m_panel;
    Layout m_layout;

    // The drop: none before it starts; then from 0 (up, tilted, clear) springing to 1 (at rest).
    bool m_dropQueued = false;
    Motion::TimePoint m_shownAt{};
    bool m_dropped = false;
    std::optional<Motion::Spring> m_drop;
    Motion::Tween m_secondCopy = Motion::Tween::at(0);
    Motion::FrameTicker m_ticker;
    QTimer* m_frameTimer;
    qsizetype m_shownFrame = -1;
    QImage m_qrTinted;
    qint64 m_qrKey = 0;
};

} // namespace Snapwell
