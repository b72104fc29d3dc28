#pragma once

#include "uikit/Theme.h"

#include <QSizeF>
#include <QWidget>

namespace Omberly {
struct Event;
}

namespace Snapwell {

class AttractView;
class GuestModel;

// The guests' own welcome screen, laid out for the booth's screen and shown scaled down to `width`:
// the same view the booth shows, fed by `model`, so that it looks exactly as guests will see it. It
// takes no clicks, and counts as one picture for a screen reader.
class WelcomePreview : public QWidget {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 6;

    WelcomePreview(GuestModel& model, const QSizeF& booth, double width, QWidget* parent = nullptr);

    // What the welcome screen is handed: the event's colours, the regular layout, and every length at
    // the preview's scale of the booth's screen.
    static GuestEnvironment environmentFor(const Omberly::Event& event, const QSizeF& booth, double width);

    AttractView* screen() const { return m_screen; }
    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshEnvironment();

    GuestModel& m_model;
    QSizeF m_booth;
    double m_width;
    QSize m_size;
    AttractView* m_screen;
    QWidget* m_outline;
};

} // namespace Snapwell
