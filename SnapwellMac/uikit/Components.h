#pragma once

// The small kit every guest screen shares: label and title styles, the step counter, hairlines and
// the buttons, so that every screen has the same type, press feedback and sizes. Sizes written as
// two numbers are compact / regular.

#include "uikit/Motion.h"
#include "uikit/TextBox.h"
#include "uikit/Theme.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <functional>
#include <optional>

namespace Snapwell {

// ---- Text styles and rules ----------------------------------------------------------------------

// The small upper-case label: `Theme::label`, letters 2.6 points apart, at the environment's scale.
TextStyle labelStyle(const GuestEnvironment& environment, double opacity = 1.0,
                     const QColor& color = Theme::paper);
TextBox labelText(const GuestEnvironment& environment, const QString& text, double opacity = 1.0,
                  const QColor& color = Theme::paper, double width = 0, double minScale = 1.0);

// The big serif titles: light, letters tightened by 3 % of the size.
TextStyle heroStyle(double size);

// "02" and " / 03": a step counter's two parts.
QString stepText(qint64 step);
QString stepTotalText(qint64 total);
// The step counter drawn with its right edge at `right` and its text centred on `centerY`; its
// width.
double paintStepLabel(QPainter& painter, const GuestEnvironment& environment, double right, double centerY,
                      qint64 step, qint64 total);
QSizeF stepLabelSize(const GuestEnvironment& environment, qint64 step, qint64 total);

// A 1-pixel rule across (or, vertical, down) the rectangle.
void paintHairline(QPainter& painter, QPointF from, double length, bool vertical = false);

// A status line: the symbol, then the text wrapping beside it, both in one colour, aligned on the
// text's first baseline. `maxLines` 0: as many lines as the text needs; else it ends in "…" on the last.
class StatusLine {
public:
    StatusLine(const QString& text, const QString& systemImage, const QColor& color,
               const GuestEnvironment& environment, double width, int maxLines = 0);

    QSizeF size() const { return m_size; }
    void paint(QPainter& painter, QPointF topLeft, double devicePixelRatio) const;

private:
    TextBox m_text;
    QString m_systemImage;
    QColor m_color;
    double m_symbolSize;
    double m_spacing;
    QSizeF m_size;
};

// A picture of something that was on screen, fading between two opacities over everything else of its
// parent, and hiding itself once faded out. While it fades it drops every tap and click: a screen takes
// them only once its entrance has finished.
class FadeCover : public QWidget {
    Q_OBJECT
public:
    explicit FadeCover(QWidget* parent);

    // Screen-sized pictures for fades, kept for the life of the program: one made afresh would stall
    // the GUI thread on its allocation alone. GUI thread only.
    enum class Buffer { screen, emailSheet, phoneSheet };
    static QPixmap& buffer(Buffer which);
    // Makes every buffer the size of a screen of `pixels` (done when the screen is sized, before any
    // guest comes).
    static void prepareBuffers(const QSize& pixels);
    // A picture of `widget` as it is now, in `buffer`: copied from the window when the widget is on
    // screen, else drawn.
    static const QPixmap& snapshot(QWidget& widget, QPixmap& buffer);
    // One of `count` horizontal bands of a hidden widget's picture, drawn into `buffer` (band 0 sizes
    // and clears it): a screen-sized picture is made over several turns of the event loop, none of
    // them long.
    static void snapshotBand(QWidget& widget, QPixmap& buffer, int band, int count);

    // Fades `picture`, one of the buffers above: it is shown where it is, not copied (a copy would be
    // made again, whole, by the next picture drawn into the buffer).
    void start(const QPixmap& picture, double from, double to, Motion::Clock::duration duration);
    bool isFading() const;

signals:
    // The fade has reached its end; the cover goes away right after.
    void finished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    const QPixmap* m_picture = nullptr;
    Motion::Tween m_fade = Motion::Tween::at(0.0);
    Motion::FrameTicker m_ticker;
    QTimer m_end;
};

// A painted thing named for the screen reader: an invisible widget over it that takes no taps and
// paints nothing, announced as a picture (or as text) with its name.
class AccessibleMark : public QWidget {
    Q_OBJECT
public:
    enum class Kind { picture, text };
    AccessibleMark(const QString& name, Kind kind, QWidget* parent);

    Kind kind() const { return m_kind; }
    // Over `rect` (the parent's coordinates), or hidden when there is nothing there.
    void place(const std::optional<QRectF>& rect);

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    Kind m_kind;
};

// Lets a mouse scroll a scroll area that a finger scrolls already: a press anywhere on its content that
// moves further than a tap becomes a drag of the content (the key or row under it is not tapped), and
// the wheel scrolls it even though its scroll bars are hidden.
class DragScroll : public QObject {
    Q_OBJECT
public:
    explicit DragScroll(QAbstractScrollArea* area);

    // Watches `content` and everything in it now; call again when children were added.
    void watch(QWidget* content);
    bool isDragging() const { return m_dragging; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractScrollArea* m_area;
    QPointer<QWidget> m_target;
    std::optional<QPointF> m_press;
    int m_startValue = 0;
    bool m_dragging = false;
    bool m_letting = false; // sending the pressed widget its let-go
};

// ---- Buttons -------------------------------------------------------------------------------------

// A button of the guest screens: hand-painted, with the shared press feedback (the content at 0.62
// while held, eased over 0.12 s both ways). Subclasses paint their look at `contentOpacity()`.
class BoothButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit BoothButton(QWidget* parent = nullptr);

    void setEnvironment(const GuestEnvironment& environment);
    const GuestEnvironment& environment() const { return m_environment; }

    // 1 at rest, 0.62 while held, eased between.
    double contentOpacity() const;

protected:
    virtual void environmentChanged() {}
    // The shape that takes taps, in the widget's coordinates; the whole rectangle by default.
    virtual QPainterPath hitShape() const;
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    virtual void paintButton(QPainter& painter) = 0;

private:
    void pressChanged(bool down);

    GuestEnvironment m_environment;
    Motion::Tween m_press = Motion::Tween::at(1.0);
    Motion::FrameTicker m_ticker;
};

// A capsule holding a title and an optional symbol, in one of the guest screens' two button looks.
class CapsuleButton : public BoothButton {
    Q_OBJECT
public:
    enum class Look {
        // The light paper capsule with dark ink text; a wide one puts its symbol at the trailing end.
        primary,
        // The dark translucent capsule with a light outline and light text, the symbol after the title.
        secondary,
    };

    CapsuleButton(Look look, const QString& title, const QString& systemImage, bool wide, QWidget* parent);

    // The size of such a button that is not wide.
    static QSizeF naturalSize(Look look, const GuestEnvironment& environment, const QString& title,
                              const QString& systemImage);

    Look look() const { return m_look; }
    bool isWide() const { return m_wide; }
    QString systemImage() const { return m_systemImage; }
    QSize sizeHint() const override;
    double height() const;

protected:
    QPainterPath hitShape() const override;
    void paintButton(QPainter& painter) override;

private:
    void paintPrimary(QPainter& painter);
    void paintSecondary(QPainter& painter);

    Look m_look;
    QString m_systemImage;
    bool m_wide = false;
};

class PrimaryButton : public CapsuleButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& title, const QString& systemImage = QString(), bool wide = false,
                           QWidget* parent = nullptr);
};

class SecondaryButton : public CapsuleButton {
    Q_OBJECT
public:
    explicit SecondaryButton(const QString& title, const QString& systemImage = QString(), bool wide = false,
                             QWidget* parent = nullptr);
};

// A full-width list row: serif title (and an optional detail below it), symbol at the trailing end.
class RuleRow : public BoothButton {
    Q_OBJECT
public:
    RuleRow(const QString& title, const QString& systemImage, const std::optional<QString>& detail = {},
            QWidget* parent = nullptr);

    // The row's height at a width (a long detail wraps and makes it taller).
    static double heightFor(const GuestEnvironment& environment, const QString& title,
                            const std::optional<QString>& detail, double width);
    double heightForWidth(double width) const;
    int heightForWidth(int width) const override {
        return static_cast<int>(std::ceil(heightForWidth(double(width))));
    }
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;

protected:
    void paintButton(QPainter& painter) override;

private:
    QString m_systemImage;
    std::optional<QString> m_detail;
};

// A round symbol button `size` points across; `help` is its tooltip and accessible name.
class IconButton : public BoothButton {
    Q_OBJECT
public:
    IconButton(const QString& systemImage, double size, const QString& help, bool outlined, bool scrim,
               QWidget* parent = nullptr);

    QString systemImage() const { return m_systemImage; }
    bool isOutlined() const { return m_outlined; }
    bool hasScrim() const { return m_scrim; }
    QSize sizeHint() const override;

protected:
    QPainterPath hitShape() const override;
    void paintButton(QPainter& painter) override;
    void environmentChanged() override;

private:
    QString m_systemImage;
    double m_size = 64; // points
    bool m_outlined = false;
    bool m_scrim = false;
    QImage m_scrimPicture;
};

// "← BACK": the arrow and an upper-case label, at least 120 × 64.
class BackButton : public BoothButton {
    Q_OBJECT
public:
    explicit BackButton(const QString& title, QWidget* parent = nullptr);
    static QSizeF naturalSize(const GuestEnvironment& environment, const QString& title);
    QSize sizeHint() const override;

protected:
    void paintButton(QPainter& painter) override;
};

// A consent box with its text: a tap flips it and then reports the change.
class ConsentToggle : public BoothButton {
    Q_OBJECT
public:
    explicit ConsentToggle(const QString& text, QWidget* parent = nullptr);

    static double heightFor(const GuestEnvironment& environment, const QString& text, double width);
    double heightForWidth(double width) const;
    int heightForWidth(int width) const override {
        return static_cast<int>(std::ceil(heightForWidth(double(width))));
    }
    bool hasHeightForWidth() const override { return true; }

signals:
    // A tap flipped the box.
    void changed();

protected:
    void paintButton(QPainter& painter) override;
};

} // namespace Snapwell
