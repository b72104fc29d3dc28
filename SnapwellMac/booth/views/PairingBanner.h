#pragma once

#include "link/PairingStore.h"
#include "uikit/Motion.h"
#include "uikit/TextBox.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QAbstractButton;

namespace Snapwell {

// Laid over the top centre of the booth window while a device is pairing: who wants to pair, the
// code to enter on it, and a button that cancels the pairing. It slides in from the top edge and
// fades in, and leaves the same way, on a spring. Draws nothing while no device is pairing. While a
// sheet is open over the booth window (the admin window, a sheet of it) the banner is laid over the
// topmost one, where it can be seen and its button pressed: at its bottom edge, clear of the sheet's
// buttons and headings, and stacked on two rows where one row would cut its words.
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
    // whole, else the words wrapped above the code.
    static Layout layout(const PairingStore::Pending& pending, double maxWidth);

    // Where the banner stands once in, and the edge of its window it comes in from.
    struct Spot {
        QPointF at;
        Qt::Edge edge = Qt::TopEdge;
    };
    // On the booth window, the top centre. Over a sheet, the first place that keeps clear of
    // `keepClear` (the sheet's buttons and headings): at the bottom edge centred, right or left; then
    // each of those raised to just above what is in the way; then the same down from the top edge.
    // Where none is clear, the one that covers the least.
    static Spot spot(const QSize& area, const QSizeF& size, const QList<QRectF>& keepClear, bool overSheet);
    // The banner's place when its entrance is at `progress` (0: out of sight beyond its edge, 1: at
    // `spot`).
    static QRectF frame(const Spot& spot, const QSize& area, const QSizeF& size, double progress);
    // The same at the top centre of a window of `area`.
    static QRectF frame(const QSize& area, const QSizeF& size, double progress);
    static double opacity(double progress);

    PairingBanner(PairingStore& pairing, QWidget* parent);
    ~PairingBanner() override;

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class CancelButton;
    class Shadow;

    void pendingChanged();
    // Moves the banner over the topmost sheet of the booth window, or back onto the booth window.
    void rehost();
    void watch(QWidget* host, bool on);
    void relayout();
    // Where the host's buttons and headings are, when the host is a sheet: what the banner keeps clear of.
    QList<QRectF> keepClear() const;
    bool overSheet() const;
    void place(double progress);
    void tick();

    QPointer<PairingStore> m_pairing;
    QPointer<QWidget> m_home;
    std::optional<PairingStore::Pending> m_shown;
    std::optional<Layout> m_layout;
    Motion::Spring m_spring;
    QTimer m_timer;
    CancelButton* m_cancel;
    QPointer<Shadow> m_shadow;
};

} // namespace Snapwell
