#pragma once

#include "guest/GuestScreen.h"
#include "uikit/Motion.h"

#include <QHash>
#include <QImage>
#include <QRectF>

#include <memory>
#include <optional>

namespace Omberly {
struct BoothState;
}

namespace Snapwell {

class PreparedImage;

// The countdown: the live camera full screen, the big number, what to do, which shot this is, and
// the white flash of the shot; for the animated modes a recording badge while frames are grabbed. It
// only renders; the engine drives it through the snapshot.
class CountdownView : public GuestScreen {
    Q_OBJECT
public:
    CountdownView(GuestModel& model, QWidget* parent = nullptr);
    ~CountdownView() override;

    // "Get ready.", "Boomerang in…", "Smile!" or "Keep moving.", as plain and emphasised words.
    static std::pair<QString, QString> heading(const Omberly::BoothState& state);
    // "Look at the camera", or "Plays back and forth" while recording.
    static QString caption(const Omberly::BoothState& state);
    // "Photo 2 of 3".
    static QString shotText(qint64 index, qint64 total);
    // The shot counter's dashes: width and opacity of each (none for fewer than two shots).
    struct Dash {
        double width = 0;
        double opacity = 0;
        friend bool operator==(const Dash&, const Dash&) = default;
    };
    static QList<Dash> dashes(qint64 index, qint64 total);
    // The number shown, if any (only 1 and above).
    static std::optional<qint64> number(const Omberly::BoothState& state);
    // The width-to-height ratio a shot is cut to, as the engine cuts it: the chosen layout's first
    // photo area, square for the animated modes.
    static double shotAspect(const Omberly::BoothState& state);
    // The part of a screen that a shot keeps, when the screen shows a camera frame of `frame` covering
    // it (centred) and the shot is cut to `aspect` from the frame's middle.
    static QRectF keptArea(const QSizeF& screen, const QSizeF& frame, double aspect);

    bool picturesReady() const override;
    // The recording dot: 0.35 to 1, pulsing unless motion is reduced.
    double recordingDot() const;

    // Starts making, on workers, the numbers and headings of a countdown on a screen of `size` and its
    // scrim for each choice of `state`: the layout choice asks for them while the guest chooses, so that
    // the countdown has them from its first frame. They are kept for the next countdown of the same size.
    static void prepareAhead(const GuestEnvironment& environment, const QSizeF& size, double devicePixelRatio,
                             const Omberly::BoothState& state, const QSizeF& previewFrame);
    // Whether those are made.
    static bool isPreparedAhead(const GuestEnvironment& environment, const QSizeF& size,
                                double devicePixelRatio);
    // Whether this countdown's numbers and headings are made (until then it draws them plainly).
    bool glyphsReady() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void environmentChanged() override;

private:
    struct Glyphs;
    void stateChanged();
    void requestPreview();
    void prepareGlyphs();
    // The camera frame's size, or the screen's while there is none.
    QSizeF previewFrameSize() const;
    QImage numberImage(qint64 value);
    QImage headingImage(const std::pair<QString, QString>& words);

    PreparedImage* m_preview;
    std::optional<qint64> m_number;
    std::optional<qint64> m_leaving;
    std::pair<QString, QString> m_heading;
    std::optional<std::pair<QString, QString>> m_previousHeading;
    Motion::Tween m_change = Motion::Tween::at(1);
    std::optional<Motion::TimePoint> m_badgeStart;
    Motion::FrameTicker m_ticker;
    std::shared_ptr<Glyphs> m_glyphs;
};

} // namespace Snapwell
