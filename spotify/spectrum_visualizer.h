#pragma once

#include <QColor>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <array>

// Bar display of the analyser's bands, each bar with a peak marker. GUI thread only.
// set_spectrum() only raises bars and markers; a timer every TICK_MS lowers them and repaints,
// so the animation runs at the same pace whatever the band rate. Until the first
// set_spectrum() it paints a moving sine line instead.
class SpectrumVisualizer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int NUM_BARS = 80;
    static constexpr int TICK_MS = 28;
    static constexpr int PEAK_HOLD_TICKS = 22;
    // Fall per tick, in widget heights. A marker stays PEAK_HOLD_TICKS after it was raised.
    static constexpr double BAR_FALL = 0.035;
    static constexpr double PEAK_FALL = 0.018;
    // Fall per tick before the first set_spectrum(): leftovers clear quickly.
    static constexpr double IDLE_BAR_FALL = 0.06;
    static constexpr double IDLE_PEAK_FALL = 0.04;
    static constexpr double IDLE_PHASE_STEP = 0.04; // radians per tick
    static constexpr double TWO_PI = 6.28318; // where _idle_phase wraps

    explicit SpectrumVisualizer(QWidget *parent = nullptr);

    // bands[i] raises bar i and its marker (i < NUM_BARS; a value above 1 draws past the top).
    // Bars a shorter list leaves out go on falling. Turns the sine line off for good.
    void set_spectrum(const QList<float> &bands);

    // The colour at t along the bars (0 the first, 1 the last): linear between four colour
    // stops, green to cyan to purple to red; channels converted to int by truncation.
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
