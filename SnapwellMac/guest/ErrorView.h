#pragma once

#include "guest/GuestScreen.h"
#include "uikit/TextBox.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace Omberly {
struct BoothState;
}

namespace Snapwell {

class PreparedImage;
class PrimaryButton;
class SecondaryButton;

// The error screen: the engine's message over a blurred camera backdrop, with "Try again" and
// "Start over"; when the camera is not allowed, a variant that points to the camera settings.
class ErrorView : public GuestScreen {
    Q_OBJECT
public:
    struct Texts {
        QString label;
        QString plain;
        QString emphasised;
        QString body;
        QString firstButton;
        QString firstSymbol;
    };
    static Texts texts(const Omberly::BoothState& state);
    // Where "Open Settings" leads: the camera page of the system's privacy settings.
    static QUrl cameraSettingsURL();

    struct Layout {
        double margin = 0;
        QRectF topBar;
        std::optional<TextBox> label;
        QRectF heading;
        std::optional<TextBox> headingText;
        QPointF hairline;
        double hairlineWidth = 0;
        QRectF body;
        std::optional<TextBox> bodyText;
        QRectF firstButton;
        QRectF secondButton;
    };
    static Layout layout(const QSizeF& size, const GuestEnvironment& environment, const Texts& texts,
                         const QSizeF& firstButton, const QSizeF& secondButton);

    ErrorView(GuestModel& model, QWidget* parent = nullptr);
    ~ErrorView() override;

    bool picturesReady() const override;
    // Opens addresses for "Open Settings"; the platform's opener by default.
    std::function<void(const QUrl&)> openURL;

    PrimaryButton* firstButton() const { return m_first; }
    SecondaryButton* startOverButton() const { return m_startOver; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void environmentChanged() override;

private:
    void rebuild();
    void placeButtons();
    void requestBackdrop();

    PreparedImage* m_backdrop;
    PrimaryButton* m_first = nullptr;
    SecondaryButton* m_startOver = nullptr;
    bool m_denied = false;
};

} // namespace Snapwell
