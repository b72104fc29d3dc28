#pragma once

#include "Omberly/CaptureMode.h"
#include "guest/GuestScreen.h"
#include "guest/Motion.h"

#include <QRectF>

#include <optional>

namespace Snapwell {

class PreparedImage;

// While the result is made: the last shot as a print that slowly develops, "Making your print."
// and a thin rule whose segment glides back and forth. Sends nothing.
class ProcessingView : public GuestScreen {
    Q_OBJECT
public:
    ProcessingView(GuestModel& model, QWidget* parent = nullptr);
    ~ProcessingView() override;

    // "print.", "GIF." or "boomerang.".
    static QString what(Omberly::CaptureMode mode);

    bool picturesReady() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QRectF printRect() const;
    void requestPrint();

    PreparedImage* m_print;
    std::optional<Motion::TimePoint> m_start;
    Motion::FrameTicker m_ticker;
};

} // namespace Snapwell
