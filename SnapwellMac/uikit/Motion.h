#pragma once

// Time-based animation: an animation is a start time, a duration and a curve, and a view reads its
// value for "now" while it paints. A frame never depends on how many timer ticks arrived.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace Snapwell::Motion {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Seconds = std::chrono::duration<double>;

// The animation clock; tests pin it to render a chosen moment.
TimePoint now();
void setNowForTesting(std::optional<TimePoint> pinned);

double seconds(Clock::duration span);

// Curves over 0...1 (input clamped).
double linear(double t);
double easeIn(double t);
double easeOut(double t);
double easeInOut(double t);
// A damped spring's step response after `elapsed` seconds: 0 at the start, settling at 1.
double spring(double elapsed, double response, double dampingFraction);
// Whether such a spring has come to rest (within half a thousandth).
bool springSettled(double elapsed, double response, double dampingFraction);

enum class Curve { linear, easeIn, easeOut, easeInOut };
double apply(Curve curve, double t);

// From one value to another over a duration; before `start` it is `from`, after the end `to`.
struct Tween {
    double from = 0;
    double to = 0;
    TimePoint start{};
    Clock::duration duration{};
    Curve curve = Curve::easeInOut;

    // A tween that already stands at `value`.
    static Tween at(double value);
    // A tween from the value `current` shows now to `target`.
    static Tween towards(const Tween& current, double target, Clock::duration duration, Curve curve,
                         TimePoint now);

    double value(TimePoint now) const;
    bool finished(TimePoint now) const;
};

// A spring from one value to another, started at `start`.
struct Spring {
    double from = 0;
    double to = 0;
    TimePoint start{};
    double response = 0.32;
    double dampingFraction = 0.78;

    static Spring at(double value);
    double value(TimePoint now) const;
    bool finished(TimePoint now) const;
};

// An animation repeated forever in both directions: 0 → 1 over `period` with the curve, then back.
double pingPong(TimePoint start, Clock::duration period, Curve curve, TimePoint now);

// Asks a widget to repaint on every display frame while `running` says an animation is under way,
// and stops by itself when it is not. Restart it whenever an animation begins.
class FrameTicker : public QObject {
    Q_OBJECT
public:
    // `area`, when given, is the part of the target that the animation repaints.
    FrameTicker(QWidget* target, std::function<bool()> running, std::function<QRect()> area = {});

    void wake();
    bool isActive() const { return m_timer.isActive(); }

private:
    void tick();

    QPointer<QWidget> m_target;
    std::function<bool()> m_running;
    std::function<QRect()> m_area;
    QTimer m_timer;
};

} // namespace Snapwell::Motion
