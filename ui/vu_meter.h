#pragma once

#include <QWidget>

class QTimer;

// A small horizontal level bar with a peak marker. set_level() shows a new level at once (no
// smoothing); between levels a 35 ms timer lets the bar fall and, after a hold of 28 ticks, the
// peak marker too. The timer runs for the meter's whole life, visible or not. GUI thread only:
// the engine reports levels on the GUI thread at this same rate.
class VUMeter : public QWidget
{
    Q_OBJECT

public:
    explicit VUMeter(QWidget *parent = nullptr);

    // Level 0-1 (larger values light the full width). Replaces the shown level; a value at least
    // the current peak becomes the peak and is held for PEAK_HOLD_TICKS ticks.
    void set_level(double value);
    // One timer tick: the level falls by LEVEL_FALL; the peak waits out its hold, then falls by
    // PEAK_FALL. Neither goes below 0.
    void _decay();

    // Pixels lit on a meter `width` pixels wide at `level` (capped at 1.0), truncated.
    static int lit_width(int width, double level);
    // Left edge of the 2-pixel peak marker on a meter `width` pixels wide, or -1 when the peak's
    // position (capped at 1.0, truncated) is 3 pixels or less and no marker is drawn.
    static int peak_marker_x(int width, double peak);

    static constexpr int INTERVAL_MS = 35;
    static constexpr int PEAK_HOLD_TICKS = 28;
    static constexpr double LEVEL_FALL = 0.04;
    static constexpr double PEAK_FALL = 0.012;

    double level = 0.0; // lit fraction of the width, 0-1
    double peak = 0.0; // marker position as a fraction of the width; may exceed 1
    int _peak_hold = 0; // ticks left before the peak falls

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer *_timer;
};
