#pragma once

#include "link/PairingStore.h"
#include "uikit/Motion.h"
#include "uikit/TextBox.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

namespace Snapwell {

class LinkStatus;

// Laid over the top of the booth window while a device is pairing: who wants to pair, the code to
// enter on it, and a button that cancels the pairing. It slides in from the top edge and fades in, and
// leaves the same way, on a spring. Draws nothing while no device is pairing.
//
// It never lies over a control or a question. On the booth window the screen below gives way: it is laid
// out under the banner, whatever it shows. While a sheet is open over the booth window (the admin window,
// a sheet or question of it) the banner is laid over the topmost one, where its button can be pressed, in
// a place clear of the sheet's controls and texts; where the sheet has none, the sheet makes room for it
// along its bottom. It is placed again whenever what lies under it changes.
//
// It shows a code only while that code can still be entered: the pairing window is open, the code has
// not expired and the device that asked for it is still at the booth.
class PairingBanner : public QWidget {
    Q_OBJECT
public:
    // A code of exactly six characters as two groups of three; any other code unchanged.
    static QString formatted(const QString& code);
    // What a screen reader says for the code: "Code " and its characters one by one.
    static QString spokenCode(const QString& code);
    // "“<device>” wants to pair with this booth".
    static QString sentence(const QString& deviceName);

    struct Layout {
        QSizeF size; // the capsule
        // The words above the code rather than beside it.
        bool stacked = false;
        double radius = 0;
        std::optional<TextBox> label;
        QPointF labelAt;
        std::optional<TextBox> sentence;
        QPointF sentenceAt;
        QRectF divider; // upright between words and code; level under the words when stacked
        QRectF code;
        // Left edges of the code's characters; digits all take the same width.
        QList<double> codeAdvances;
        QRectF cancel;
    };
    // The banner for a pending pairing, at most `maxWidth` wide: on one row where its words fit there
    // whole, else the words wrapped above the code (always so when `oneRow` is false).
    static Layout layout(const PairingStore::Pending& pending, double maxWidth, bool oneRow = true);
    // The shapes the banner may take in a window `width` wide, the first preferred: as wide as the
    // window allows, then narrower stacks that fit between what lies on a sheet. Each keeps its words
    // whole.
    static QList<Layout> forms(const PairingStore::Pending& pending, double width);

    // Where the banner stands once in, and the edge of its window it comes in from.
    struct Spot {
        QPointF at;
        Qt::Edge edge = Qt::TopEdge;
    };
    // On the booth window, the top centre. Over a sheet, the first place that keeps clear of
    // `keepClear` (the sheet's controls and texts): at the bottom edge centred, right or left; then each
    // of those raised to just above what is in the way; then the same down from the top edge; then
    // beside each thing in the way. None where no place is clear, or the window is too small to hold the
    // banner whole.
    static std::optional<Spot> spot(const QSize& area, const QSizeF& size, const QList<QRectF>& keepClear,
                                    bool overSheet);

    // The banner's place and shape in a window of `area`, given the shapes it may take (`forms`, sizes,
    // the first preferred) and what it must keep clear of.
    struct Placement {
        Spot spot;
        qsizetype form = 0;
        // No place is clear: the window makes room for the first form, along its top on the booth
        // window, along its bottom on a sheet, and the banner stands in it.
        bool makeRoom = false;
    };
    // On the booth window the screen below can't be looked into, so room is always made under the top
    // centre. Over a sheet, the first form with a clear spot, else room for the first form.
    static Placement place(const QSize& area, const QList<QSizeF>& forms, const QList<QRectF>& keepClear,
                           bool overSheet);
    // The height of the room a window makes for a banner of `size`.
    static int roomHeight(const QSizeF& size, bool overSheet);
    // The banner's place when its entrance is at `progress` (0: out of sight beyond its edge, 1: at
    // `spot`).
    static QRectF frame(const Spot& spot, const QSize& area, const QSizeF& size, double progress);
    // The same at the top centre of a window of `area`.
    static QRectF frame(const QSize& area, const QSizeF& size, double progress);
    static double opacity(double progress);

    // Follows `link`'s pairing store and the devices at its pairing prompt.
    PairingBanner(LinkStatus& link, QWidget* parent);
    ~PairingBanner() override;

    // The time the banner reads the pairing's ends against; the wall clock unless set. Setting it looks
    // again at once (tests move their clock and set it anew).
    void setClock(std::function<QDateTime()> now);

    // 0 hidden … 1 in place (a spring may pass 1 briefly).
    double progress() const;
    // No entrance or exit is under way: the banner stands where it ends up.
    bool isSettled() const;
    // The pairing drawn now; kept while the banner leaves.
    const std::optional<PairingStore::Pending>& shown() const { return m_shown; }
    QAbstractButton* cancelButton() const;
    // The window the banner is laid over now.
    QWidget* host() const { return parentWidget(); }
    // The banner as laid out for its window now; none while it draws nothing.
    const std::optional<Layout>& currentLayout() const { return m_layout; }
    // Its window made room for it: its content is laid out clear of the banner.
    bool madeRoom() const;

signals:
    // The window under it made room for it, changed that room or has it back.
    void roomChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class CancelButton;
    class Shadow;

    // Reads the pairing afresh: shows, follows or takes away the banner.
    void refresh();
    // Moves the banner over the topmost sheet of the booth window, or back onto the booth window.
    void rehost();
    void watch(QWidget* host, bool on);
    // While the banner shows, every widget's coming, going and moving is seen: any may lie under it.
    void watchAll(bool on);
    // Works out the banner's shape and place on its window now, making room there when it must.
    void arrange();
    // Where the host's controls and texts are: what the banner keeps clear of.
    QList<QRectF> keepClear() const;
    bool overSheet() const;
    bool isOurs(const QWidget* widget) const;
    // Lays the content of the banner's window out short of a band `height` high where the banner stands.
    void makeRoom(int height);
    void setRoom(int height);
    void keepSheetInside();
    void dropRoom();
    void place(double progress);
    void tick();

    QPointer<LinkStatus> m_link;
    QPointer<PairingStore> m_pairing;
    QPointer<QWidget> m_home;
    std::function<QDateTime()> m_clock;
    std::optional<PairingStore::Pending> m_shown;
    std::optional<Layout> m_layout;
    Spot m_spot;
    Motion::Spring m_spring;
    QTimer m_timer;
    // Looks at the pairing again when it may end by time.
    QTimer m_ends;
    // Places the banner again once what lies under it has changed.
    QTimer m_rearrange;
    CancelButton* m_cancel;
    QPointer<Shadow> m_shadow;
    // The window that made room for the banner, and how much: a margin added to its layout's.
    QPointer<QWidget> m_roomHost;
    int m_room = 0;
    bool m_roomAtTop = false;
    bool m_watchingAll = false;
};

} // namespace Snapwell
