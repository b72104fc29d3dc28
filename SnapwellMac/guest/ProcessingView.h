#pragma once

#include "Omberly/CaptureMode.h"
#include "guest/GuestScreen.h"
#include "uikit/Motion.h"

#include <QImage>
#include <QRectF>

#include <optional>

namespace Snapwell {

class PreparedPrint;

// While the result is made: the last shot as a print that slowly develops, "Making your print."
// and a thin rule whose segment glides back and forth. Sends nothing.
class ProcessingView : public GuestScreen {
    Q_OBJECT
public:
    ProcessingView(GuestModel& model, QWidget* parent = nullptr);
    ~ProcessingView() override;

    // "print.", "GIF." or "boomerang.".
    static QString what(Omberly::CaptureMode mode);

    struct Layout {
        QRectF print;
        QRectF label;
        QRectF heading;
        QRectF rule;
    };
    static Layout layout(const QSizeF& size, const GuestEnvironment& environment, Omberly::CaptureMode mode,
                         double printRatio);

    bool picturesReady() const override;
    // The print's strength now: 0.7 to 1, breathing unless motion is reduced.
    double develop() const;
    // Where the rule's segment starts, as a fraction of the rule's width (0 to 0.7).
    double glide() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void environmentChanged() override;

private:
    void place();
    void requestPrint();
    QRectF printReach() const;

    PreparedPrint* m_print;
    Layout m_layout;
    std::optional<Motion::TimePoint> m_start;
    Motion::FrameTicker m_ticker;
};

} // namespace Snapwell
