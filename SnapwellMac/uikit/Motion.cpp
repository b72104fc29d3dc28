/*
 * Turns points in time into animated numbers and keeps a widget repainting while they change. A
 * tween or spring stores its end values and start time, and its value is worked out afresh from
 * the time passed in, so a late or dropped frame changes smoothness but not timing. Tweens and
 * `pingPong` go through `apply` to the easing curves, springs through a closed formula.
 * `FrameTicker` supplies the repaints: `wake` starts it, and it stops itself once its `running`
 * callback says no.
 */
#include "uikit/Motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Snapwell::Motion {

namespace {

// About one display frame; the repaint itself follows the clock, not this period.
constexpr int kFrameMs = 16;

// Empty means the real clock is used; a value here freezes `now()` for all callers until it is
// cleared.
std::optional<TimePoint>& pinnedNow() {
    static std::optional<TimePoint> pinned;
    return pinned;
}

// The y of a CSS-style cubic Bézier timing curve (0,0)-(x1,y1)-(x2,y2)-(1,1) at x = t.
double bezier(double x1, double y1, double x2, double y2, double t) {
    // One coordinate of the curve at parameter s; the end points 0 and 1 are built into the
    // formula, so only the two control values are passed.
    const auto coord = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    const auto slope = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
    };
    // The curve gives x and y by s, not y by x, so first find the s whose x equals t. Newton's
    // method starts at t and gives up where the slope is too flat to divide by.
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double error = coord(x1, x2, s) - t;
        const double d = slope(x1, x2, s);
        if (std::abs(error) < 1e-6 || std::abs(d) < 1e-6) {
            break;
        }
        s = std::clamp(s - error / d, 0.0, 1.0);
    }
    // Bisection finishes what Newton's method could not.
    if (std::abs(coord(x1, x2, s) - t) > 1e-5) {
        // Halving works because x rises steadily with s while x1 and x2 lie within 0 to 1.
        double lo = 0;
        double hi = 1;
        for (int i = 0; i < 40; ++i) {
            s = (lo + hi) / 2;
            (coord(x1, x2, s) < t ? lo : hi) = s;
        }
    }
    return coord(y1, y2, s);
}

// NaN and infinities count as the end of the animation, so a bad fraction shows the final value.
double clamp01(double t) {
    return std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 1.0;
}

} // namespace

TimePoint now() {
    return pinnedNow().value_or(Clock::now());
}

void setNowForTesting(std::optional<TimePoint> pinned) {
    pinnedNow() = pinned;
}

double seconds(Clock::duration span) {
    return std::chrono::duration_cast<Seconds>(span).count();
}

double linear(double t) {
    return clamp01(t);
}

double easeIn(double t) {
    return bezier(0.42, 0, 1, 1, clamp01(t));
}

double easeOut(double t) {
    return bezier(0, 0, 0.58, 1, clamp01(t));
}

double easeInOut(double t) {
    return bezier(0.42, 0, 0.58, 1, clamp01(t));
}

// Progress from 0 towards 1, which may overshoot: with no damping, half a `response` in, it is 1 -
// cos(π) = 2. Full damping needs its own formula, since `damped` would be 0 and is divided by
// below.
double spring(double elapsed, double response, double dampingFraction) {
    if (elapsed <= 0) {
        return 0;
    }
    const double omega = 2 * std::numbers::pi / std::max(response, 0.01);
    const double zeta = std::clamp(dampingFraction, 0.0, 1.0);
    if (zeta >= 1) {
        return 1 - std::exp(-omega * elapsed) * (1 + omega * elapsed);
    }
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    const double envelope = std::exp(-zeta * omega * elapsed);
    return 1 - envelope * (std::cos(damped * elapsed) + zeta * omega / damped * std::sin(damped * elapsed));
}

// The damping floor of 0.05 makes even an undamped spring settle eventually. The limit is a share
// of the distance: a move of 1000 counts as settled within 0.5.
bool springSettled(double elapsed, double response, double dampingFraction) {
    if (elapsed <= 0) {
        return false;
    }
    const double omega = 2 * std::numbers::pi / std::max(response, 0.01);
    const double zeta = std::clamp(dampingFraction, 0.05, 1.0);
    // The envelope bounds how far the spring can still swing.
    return std::exp(-zeta * omega * elapsed) * (1 + omega * elapsed) < 0.0005;
}

double apply(Curve curve, double t) {
    switch (curve) {
    case Curve::linear:
        return linear(t);
    case Curve::easeIn:
        return easeIn(t);
    case Curve::easeOut:
        return easeOut(t);
    case Curve::easeInOut:
        return easeInOut(t);
    }
    return linear(t);
}

Tween Tween::at(double value) {
    return Tween{value, value, TimePoint{}, Clock::duration::zero(), Curve::linear};
}

// Starts from the value showing at `now`, so reversing a half-finished fade does not jump; the new
// leg still takes the full `duration`.
Tween Tween::towards(const Tween& current, double target, Clock::duration duration, Curve curve,
                     TimePoint now) {
    return Tween{current.value(now), target, now, duration, curve};
}

double Tween::value(TimePoint now) const {
    // Checked first so that the division below never sees a zero duration.
    if (duration <= Clock::duration::zero() || now >= start + duration) {
        return to;
    }
    if (now <= start) {
        return from;
    }
    const double t = seconds(now - start) / seconds(duration);
    return from + (to - from) * apply(curve, t);
}

bool Tween::finished(TimePoint now) const {
    return now >= start + duration;
}

Spring Spring::at(double value) {
    Spring s;
    s.from = value;
    s.to = value;
    return s;
}

double Spring::value(TimePoint now) const {
    if (from == to) {
        return to;
    }
    if (finished(now)) {
        return to;
    }
    return from + (to - from) * spring(seconds(now - start), response, dampingFraction);
}

bool Spring::finished(TimePoint now) const {
    return from == to || springSettled(seconds(now - start), response, dampingFraction);
}

// `period` is one way, so a round trip takes two. With 2 s, at 2.5 s there are 1.25 cycles; the
// odd cycle turns 0.25 into 0.75, on the way back.
double pingPong(TimePoint start, Clock::duration period, Curve curve, TimePoint now) {
    const double length = seconds(period);
    if (length <= 0 || now <= start) {
        return 0;
    }
    const double cycles = seconds(now - start) / length;
    const double whole = std::floor(cycles);
    double t = cycles - whole;
    if (static_cast<long long>(whole) % 2 == 1) {
        t = 1 - t;
    }
    return apply(curve, t);
}

FrameTicker::FrameTicker(QWidget* target, std::function<bool()> running, std::function<QRect()> area)
    : QObject(target), m_target(target), m_running(std::move(running)), m_area(std::move(area)) {
    m_timer.setInterval(kFrameMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &FrameTicker::tick);
}

// Can be called repeatedly: a running timer keeps its rhythm.
void FrameTicker::wake() {
    if (!m_timer.isActive()) {
        m_timer.start();
    }
    if (m_target) {
        m_target->update();
    }
}

void FrameTicker::tick() {
    if (!m_target) {
        m_timer.stop();
        return;
    }
    if (m_area) {
        m_target->update(m_area());
    } else {
        m_target->update();
    }
    // Asked after the update request, so the final value still gets its repaint. Without a
    // callback the ticker stops after one tick.
    if (!m_running || !m_running()) {
        m_timer.stop();
    }
}

} // namespace Snapwell::Motion
