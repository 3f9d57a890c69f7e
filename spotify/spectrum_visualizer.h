#pragma once

#include <QColor>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <array>

// The now-playing bar's level display: one bar per analyser band, each with a cap that marks
// its recent peak. New bands can only raise a bar; the fall and the repaint run on the widget's
// own timer, so it animates at one steady rate however often (or seldom) bands arrive. Until
// the first bands come it shows a faint moving wave, so an empty panel does not look broken.
// GUI thread only.
class SpectrumVisualizer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int NUM_BARS = 80;
    static constexpr int TICK_MS = 28;
    static constexpr int PEAK_HOLD_TICKS = 22;
    // How far a bar and (once its hold is over) a cap drop per tick, in widget heights: a full
    // bar empties in about 0.8 s, a cap waits about 0.6 s and then falls over about 1.5 s.
    static constexpr double BAR_FALL = 0.035;
    static constexpr double PEAK_FALL = 0.018;
    // The same before any band has come: whatever is left drains quickly under the wave.
    static constexpr double IDLE_BAR_FALL = 0.06;
    static constexpr double IDLE_PEAK_FALL = 0.04;
    static constexpr double IDLE_PHASE_STEP = 0.04; // radians per tick
    static constexpr double TWO_PI = 6.28318; // the wave's phase wraps here

    explicit SpectrumVisualizer(QWidget *parent = nullptr);

    // Levels, normally 0 to 1 (taken as they are: a louder band draws a bar past the top).
    // Values past NUM_BARS are ignored and bars past a short list keep falling. From the first
    // call on the wave is gone for good.
    void set_spectrum(const QList<float> &bands);

    // The colour of the bar at t (0 the lowest band, 1 the highest): green through cyan and
    // purple to red, blended linearly between those stops (channels rounded down).
    static QColor _bar_color(double t, int alpha = 255);

    // One animation step; the timer calls it every TICK_MS (public for the tests).
    void _tick();

    bool is_active() const { return _active; }
    double idle_phase() const { return _idle_phase; }
    int hold(int i) const { return _hold[size_t(i)]; }

    std::array<double, NUM_BARS> bars {}; // bar heights as a fraction of the widget height
    std::array<double, NUM_BARS> peaks {}; // held peaks, same unit

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::array<int, NUM_BARS> _hold {}; // ticks each cap still waits before it falls
    bool _active = false; // bands have come: bars instead of the wave
    double _idle_phase = 0.0;
    QTimer _decay_timer;
};
