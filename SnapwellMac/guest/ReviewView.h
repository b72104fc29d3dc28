#pragma once

#include "guest/GuestScreen.h"

#include <QRectF>

namespace Omberly {
struct BoothState;
}

namespace Snapwell {

class PreparedImage;
class PrimaryButton;
class RuleRow;

// The review: the shot as a print on the table, and "Keep" (or "Finish") and "Retake" beside it.
// Keeping sends the unfiltered choice; the filter grid joins with the full review screen.
class ReviewView : public GuestScreen {
    Q_OBJECT
public:
    ReviewView(GuestModel& model, QWidget* parent = nullptr);
    ~ReviewView() override;

    // "Your 4 photos", "Photo 2 of 3" or "Your photo".
    static QString label(const Omberly::BoothState& state);
    static bool isLastShot(const Omberly::BoothState& state);
    static bool reviewsAll(const Omberly::BoothState& state);

    struct Layout {
        double margin = 0;
        QRectF topBar;
        QRectF printSpace;
        QRectF print;
        QRectF controls;
        QRectF heading;
        QRectF keep;
        QRectF retake;
        double firstRule = 0;
        double lastRule = 0;
    };
    Layout layout() const;

    PrimaryButton* keepButton() const { return m_keep; }
    RuleRow* retakeRow() const { return m_retake; }
    bool picturesReady() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void environmentChanged() override;

private:
    void rebuild();
    void place();

    PreparedImage* m_print;
    PrimaryButton* m_keep = nullptr;
    RuleRow* m_retake = nullptr;
};

} // namespace Snapwell
