#pragma once

#include "guest/GuestScreen.h"
#include "guest/Motion.h"

#include <QImage>

#include <optional>

namespace Omberly {
struct BoothState;
}

namespace Snapwell {

class PreparedImage;

// The countdown: the live camera full screen, the big number, what to do, which shot this is, and
// the white flash of the shot. It only renders; the engine drives it through the snapshot.
class CountdownView : public GuestScreen {
    Q_OBJECT
public:
    CountdownView(GuestModel& model, QWidget* parent = nullptr);
    ~CountdownView() override;

    // "Get ready.", "Boomerang in…", "Smile!" or "Keep moving.", as plain and emphasised words.
    static std::pair<QString, QString> heading(const Omberly::BoothState& state);
    // "Photo 2 of 3".
    static QString shotText(qint64 index, qint64 total);
    // The number shown, if any (only 1 and above).
    static std::optional<qint64> number(const Omberly::BoothState& state);

    bool picturesReady() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void stateChanged();
    void requestPreview();
    QImage numberImage(qint64 value, double size);

    PreparedImage* m_preview;
    std::optional<qint64> m_number;
    Motion::Tween m_numberIn = Motion::Tween::at(1);
    std::optional<Motion::TimePoint> m_badgeStart;
    Motion::FrameTicker m_ticker;
    qint64 m_cachedNumber = -1;
    double m_cachedSize = 0;
    QImage m_cachedImage;
};

} // namespace Snapwell
