#pragma once

#include <QColor>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <array>

// 80 animated spectrum bars with falling peak caps. Bands only push bars up; the widget's own
// 28 ms timer lets bars and peaks fall and repaints, so the frame rate does not follow the
// band rate. Before the first bands it draws a faint drifting wave. GUI thread only.
class SpectrumVisualizer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int NUM_BARS = 80;
    static constexpr int TICK_MS = 28;
    static constexpr int PEAK_HOLD_TICKS = 22;
    static constexpr double BAR_FALL = 0.035; // per tick, active
    static constexpr double PEAK_FALL = 0.018; // per tick once the hold is over, active
    static constexpr double IDLE_BAR_FALL = 0.06;
    static constexpr double IDLE_PEAK_FALL = 0.04;
    static constexpr double IDLE_PHASE_STEP = 0.04; // radians per tick
    static constexpr double TWO_PI = 6.28318; // the idle phase wraps here

    explicit SpectrumVisualizer(QWidget *parent = nullptr);

    // Levels, normally 0 to 1 (not clamped). Only the first 80 are used; a shorter list
    // updates only the bars it reaches. Switches to active mode for good.
    void set_spectrum(const QList<float> &bands);

    // The colour at position t (0 = first bar, 1 = last): green, cyan, purple, red stops;
    // each channel truncated toward zero.
    static QColor _bar_color(double t, int alpha = 255);

    // One timer step (the timer calls it every 28 ms).
    void _tick();

    bool is_active() const { return _active; }
    double idle_phase() const { return _idle_phase; }
    int hold(int i) const { return _hold[size_t(i)]; }

    std::array<double, NUM_BARS> bars {}; // bar heights as a fraction of the widget height
    std::array<double, NUM_BARS> peaks {}; // held peaks, same unit

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::array<int, NUM_BARS> _hold {}; // ticks left before each peak falls
    bool _active = false;
    double _idle_phase = 0.0;
    QTimer _decay_timer;
};
