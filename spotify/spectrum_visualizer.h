#pragma once

#include <QColor>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <array>

// Bars for the analyser's bands, each topped by a marker of its recent peak. Incoming bands only
// push bars up; decay and repaint run on the widget's own timer, so the frame rate does not
// depend on how often bands arrive. Before any bands arrive it draws a slow sine line, so an
// idle panel still looks alive. GUI thread only.
class SpectrumVisualizer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int NUM_BARS = 80;
    static constexpr int TICK_MS = 28;
    static constexpr int PEAK_HOLD_TICKS = 22;
    // Decay per tick as a fraction of the widget height; a peak marker starts to decay only
    // after PEAK_HOLD_TICKS.
    static constexpr double BAR_FALL = 0.035;
    static constexpr double PEAK_FALL = 0.018;
    // Faster decay while idle, so anything left over clears away under the sine line.
    static constexpr double IDLE_BAR_FALL = 0.06;
    static constexpr double IDLE_PEAK_FALL = 0.04;
    static constexpr double IDLE_PHASE_STEP = 0.04; // radians per tick
    static constexpr double TWO_PI = 6.28318; // the idle line's phase wraps here

    explicit SpectrumVisualizer(QWidget *parent = nullptr);

    // Levels, usually 0-1; larger values are drawn past the top. Only the first NUM_BARS count,
    // and bars beyond a shorter list keep decaying. The first call ends the idle line for good.
    void set_spectrum(const QList<float> &bands);

    // Bar colour along the band axis (t = 0 lowest band, 1 highest): a piecewise-linear gradient
    // green -> cyan -> purple -> red, each channel truncated to an integer.
    static QColor _bar_color(double t, int alpha = 255);

    // Advances the animation by one frame; driven by the timer every TICK_MS, public so tests
    // can step it.
    void _tick();

    bool is_active() const { return _active; }
    double idle_phase() const { return _idle_phase; }
    int hold(int i) const { return _hold[size_t(i)]; }

    std::array<double, NUM_BARS> bars {}; // bar heights as a fraction of the widget height
    std::array<double, NUM_BARS> peaks {}; // held peaks, same unit

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::array<int, NUM_BARS> _hold {}; // ticks before each peak marker starts to decay
    bool _active = false; // bands have arrived: bars instead of the idle line
    double _idle_phase = 0.0;
    QTimer _decay_timer;
};
