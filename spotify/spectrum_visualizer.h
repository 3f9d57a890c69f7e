#pragma once

#include <QColor>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <array>

// Draws the captured sound's analyser bands in the Spotify panel: a bar per band, each with a
// small marker resting at its recent high point. GUI thread only.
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
    // Steps per tick, in widget heights. A bar at the top edge is down after 29 ticks; a marker
    // stays put for PEAK_HOLD_TICKS once it last rose, then drops at about half its bar's speed.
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
    // After the first call the idle wave never comes back.
    void set_spectrum(const QList<float> &bands);

    // Colour for a bar at t (0: leftmost, 1: rightmost), shading from green at the bass end over
    // cyan and violet to red at the treble end. Pure: no widget state is read.
    static QColor _bar_color(double t, int alpha = 255);

    // One step of the animation, the timer's slot; public so tests can step it without
    // waiting for the timer.
    void _tick();

    bool is_active() const { return _active; }
    double idle_phase() const { return _idle_phase; }
    int hold(int i) const { return _hold[size_t(i)]; }

    std::array<double, NUM_BARS> bars {}; // bar tops: 0 the floor, 1 the top edge
    std::array<double, NUM_BARS> peaks {}; // marker positions, on the same scale

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::array<int, NUM_BARS> _hold {}; // ticks each marker still rests before it drops
    bool _active = false; // set once any bands came: draw bars, not the idle wave
    double _idle_phase = 0.0;
    QTimer _decay_timer;
};
