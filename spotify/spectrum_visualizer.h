#pragma once

#include <QColor>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <array>

// The now-playing bar's spectrum: one bar per analyser band, each with a marker holding its
// recent peak. GUI thread only.
//
// Bands come at the capture's pace, which is neither steady nor the screen's, and may stop.
// So set_spectrum() only pushes bars and markers up, and the widget's own timer brings them
// down and repaints every TICK_MS: the motion looks the same however often bands come. Until
// the first bands come, a slow wave along the bottom shows the widget is alive.
class SpectrumVisualizer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int NUM_BARS = 80;
    static constexpr int TICK_MS = 28;
    static constexpr int PEAK_HOLD_TICKS = 22;
    // Per tick, as fractions of the widget's height: a full bar empties in about 0.8 s, and a
    // marker waits PEAK_HOLD_TICKS after its last rise, then sinks more slowly than its bar.
    static constexpr double BAR_FALL = 0.035;
    static constexpr double PEAK_FALL = 0.018;
    // The same before any bands: whatever is left on screen clears faster.
    static constexpr double IDLE_BAR_FALL = 0.06;
    static constexpr double IDLE_PEAK_FALL = 0.04;
    static constexpr double IDLE_PHASE_STEP = 0.04; // the wave's drift per tick, radians
    static constexpr double TWO_PI = 6.28318; // one turn: the wave's phase wraps here

    explicit SpectrumVisualizer(QWidget *parent = nullptr);

    // Pushes bar i and its marker up to bands[i] where that is higher, for the first NUM_BARS
    // values (above 1 draws past the top); bars a shorter list does not reach keep falling.
    // The first call ends the idle wave for the widget's life.
    void set_spectrum(const QList<float> &bands);

    // A bar's colour by its place t from the first bar (0) to the last (1): green through cyan
    // and purple to red, so the low bands read green and the high ones red. Depends on its
    // arguments only.
    static QColor _bar_color(double t, int alpha = 255);

    // One step of the animation, the timer's slot; public so tests can step it without
    // waiting for the timer.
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
