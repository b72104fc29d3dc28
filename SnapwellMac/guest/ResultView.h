#pragma once

#include "guest/GuestScreen.h"
#include "guest/Motion.h"

#include <QRectF>

#include <optional>

namespace Omberly {
struct BoothState;
}

namespace Snapwell {

class PreparedImage;
class PrimaryButton;
class SecondaryButton;

// The result: the finished print (or the playing animation) on the table, and a panel with
// "Print" when the booth can print and "Done". Sharing, e-mail and phone join with the full
// result screen.
class ResultView : public GuestScreen {
    Q_OBJECT
public:
    ResultView(GuestModel& model, QWidget* parent = nullptr);
    ~ResultView() override;

    // The event's title or name and its date, "Summer Party · 14 Jun 2025".
    static QString eventLine(const Omberly::BoothState& state);
    // "Print", or "Print again" once something printed, is printing or prints by itself.
    static QString printTitle(const Omberly::BoothState& state);
    // "Sent to the printer", "3 prints sent"; none while nothing was sent or after an error.
    static std::optional<QString> sentNote(const Omberly::BoothState& state);

    PrimaryButton* printButton() const { return m_print; }
    SecondaryButton* doneButton() const { return m_done; }
    bool picturesReady() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void environmentChanged() override;

private:
    struct Layout {
        double margin = 0;
        QRectF topBar;
        QRectF printSpace;
        QRectF print;
        QRectF panel;
    };
    Layout layout() const;
    bool animated() const;
    void rebuild();
    void place();

    PreparedImage* m_image;
    QList<PreparedImage*> m_frames;
    PrimaryButton* m_print = nullptr;
    SecondaryButton* m_done;
    std::optional<Motion::TimePoint> m_start;
    Motion::FrameTicker m_ticker;
};

} // namespace Snapwell
