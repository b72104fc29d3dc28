#pragma once

#include "guest/GuestScreen.h"
#include "uikit/Motion.h"
#include "uikit/TextBox.h"

#include <QRectF>

#include <memory>
#include <optional>

namespace Omberly {
struct Event;
}

namespace Snapwell {

class AccessibleMark;
class PreparedImage;

// The welcome screen: the event's welcome picture (or the live camera) under its title, subtitle
// and logo, with a large start button whose halo breathes. A tap anywhere sends `start`.
class AttractView : public GuestScreen {
    Q_OBJECT
public:
    // The texts the event gives, each trimmed of spaces and tabs.
    struct Texts {
        QString title;                   // branding title, else a real event name, else "Welcome"
        std::optional<QString> subtitle; // branding subtitle
        QString startText;               // branding start text (28 characters at most), else "Tap to start"

        friend bool operator==(const Texts&, const Texts&) = default;
    };
    static Texts texts(const Omberly::Event& event);
    // What the welcome screen says while the camera does not run (a start then does nothing).
    static QString cameraNote();
    // The title's size in a screen of this size: min(0.108 W, 0.15 H, 148).
    static double titleSize(const QSizeF& screen);
    // The first ampersand of a title in italics in the accent colour.
    static Theme::StyledText titleRuns(const QString& title, const QColor& accent);

    struct Layout {
        double margin = 0;
        QRectF topBar;
        QRectF leading; // the logo's box or the "Welcome" label
        std::optional<TextBox> leadingLabel;
        QRectF title;
        std::optional<TextBox> titleText;
        QRectF rule;
        std::optional<TextBox> subtitleText;
        QRectF subtitle;
        QRectF face; // the start button's capsule
        QRectF halo;
        std::optional<TextBox> startText;
    };
    static Layout layout(const QSizeF& size, const GuestEnvironment& environment, const Omberly::Event& event,
                         const QSize& logoSize);

    AttractView(GuestModel& model, QWidget* parent = nullptr);
    ~AttractView() override;

    bool picturesReady() const override;
    // The halo's look now: opacity and scale.
    std::pair<double, double> halo() const;
    bool isBreathing() const { return m_breatheStart.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void environmentChanged() override;

private:
    // What the pictures drawn over the camera depend on.
    struct OverlayKey {
        QSize size;
        double ratio = 1;
        QColor accent;
        bool compact = false;
        double scale = 1;
        Texts texts;
        qint64 logo = 0; // the model's logo, before it is fitted
        bool cameraReady = true;

        friend bool operator==(const OverlayKey&, const OverlayKey&) = default;
    };
    // Everything drawn over the picture that stays put (the scrim, crop marks, logo, texts and the
    // button), and the halo's outline at full strength at each of a few steps of its growth.
    struct Overlay;
    // The overlay is made on a guest worker and kept for the next welcome screen of the same look.
    static std::shared_ptr<const Overlay>& lastOverlay();
    static std::shared_ptr<const Overlay> drawOverlay(const OverlayKey& key, const Omberly::Event& event,
                                                      const QImage& logo, const QImage& arrow,
                                                      const QImage& warning);

    void requestPictures();
    OverlayKey overlayKey() const;
    // Takes the overlay for the current look if one is made, else has it made.
    void requestOverlay();
    // The overlay made for this size, perhaps for texts that have changed since.
    const Overlay* shownOverlay() const;
    // What the halo looks like on screen: the step of its outline and its opacity as the paint engine
    // rounds it. Most display frames of the slow breath show no change at all.
    struct HaloLook {
        int step = 0;
        int alpha = 0;
        bool operator==(const HaloLook&) const = default;
    };
    HaloLook haloLook() const;

    PreparedImage* m_background;
    PreparedImage* m_logo;
    AccessibleMark* m_logoMark;
    std::optional<Motion::TimePoint> m_breatheStart;
    Motion::FrameTicker m_ticker;
    bool m_pressed = false;
    std::optional<HaloLook> m_haloShown; // as last painted
    // When the last camera frame was shown; while frames keep coming, each shows the halo as it is.
    std::optional<Motion::TimePoint> m_frameShownAt;
    std::optional<OverlayKey> m_wantedOverlay;
    std::shared_ptr<const Overlay> m_overlay;
    bool m_drawing = false;
};

} // namespace Snapwell
