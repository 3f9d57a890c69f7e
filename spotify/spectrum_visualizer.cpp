#include "spotify/spectrum_visualizer.h"

#include "ui/theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

SpectrumVisualizer::SpectrumVisualizer(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(theme::px(80));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _decay_timer.setInterval(TICK_MS);
    connect(&_decay_timer, &QTimer::timeout, this, &SpectrumVisualizer::_tick);
    _decay_timer.start();
}

void SpectrumVisualizer::set_spectrum(const QList<float> &bands)
{
    const qsizetype n = std::min<qsizetype>(bands.size(), NUM_BARS);
    for (qsizetype i = 0; i < n; ++i) {
        const double v = bands[i];
        if (v > bars[size_t(i)])
            bars[size_t(i)] = v;
        if (v >= peaks[size_t(i)]) {
            peaks[size_t(i)] = v;
            _hold[size_t(i)] = PEAK_HOLD_TICKS;
        }
    }
    _active = true;
    update();
}

void SpectrumVisualizer::_tick()
{
    if (_active) {
        for (size_t i = 0; i < NUM_BARS; ++i) {
            bars[i] = std::max(0.0, bars[i] - BAR_FALL);
            if (_hold[i] > 0)
                --_hold[i];
            else
                peaks[i] = std::max(0.0, peaks[i] - PEAK_FALL);
        }
    } else {
        _idle_phase = std::fmod(_idle_phase + IDLE_PHASE_STEP, TWO_PI);
        for (size_t i = 0; i < NUM_BARS; ++i) {
            bars[i] = std::max(0.0, bars[i] - IDLE_BAR_FALL);
            peaks[i] = std::max(0.0, peaks[i] - IDLE_PEAK_FALL);
        }
    }
    update();
}

QColor SpectrumVisualizer::_bar_color(double t, int alpha)
{
    double r, g, b;
    if (t < 0.4) {
        const double s = t / 0.4;
        r = 29 - 23 * s;
        g = 185 - 3 * s;
        b = 84 + 128 * s;
    } else if (t < 0.75) {
        const double s = (t - 0.4) / 0.35;
        r = 6 + 133 * s;
        g = 182 - 91 * s;
        b = 212 + 34 * s;
    } else {
        const double s = (t - 0.75) / 0.25;
        r = 139 + 100 * s;
        g = 91 - 23 * s;
        b = 246 - 178 * s;
    }
    return QColor(int(r), int(g), int(b), alpha);
}

void SpectrumVisualizer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    constexpr int gap = 2;
    constexpr int min_h = 3;
    const double bar_w = (w - gap * (NUM_BARS - 1)) / double(NUM_BARS);

    // Backdrop: the window colour with a vignette that leaves the floor's centre brightest,
    // then a thin floor line.
    p.setPen(Qt::NoPen);
    p.fillRect(rect(), QColor(theme::BG));
    QRadialGradient shade(QPointF(w / 2.0, h), 0.7 * w);
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 80));
    p.fillRect(rect(), shade);

    p.setPen(QPen(QColor(theme::BORDER2), 1));
    p.drawLine(0, h - 1, w, h - 1);
    p.setPen(Qt::NoPen);

    // Bars fade in from nearly clear at the floor to a lightened tip; each marker is a short
    // cap drawn two pixels over the level it rests at.
    const int bw = std::max(int(bar_w), 1);
    for (int i = 0; i < NUM_BARS; ++i) {
        const double t = i / double(NUM_BARS - 1);
        const int x = int(i * (bar_w + gap));
        const int bh = std::max(int(h * bars[size_t(i)]), min_h);
        const int y = h - bh;
        const QColor c = _bar_color(t);
        QLinearGradient fill(x, h, x, y);
        fill.setColorAt(0, _bar_color(t, 40));
        fill.setColorAt(0.6, c);
        fill.setColorAt(1, c.lighter(130));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(x, y, bw, bh), 2, 2);

        if (peaks[size_t(i)] > 0.01) {
            const int py = h - std::max(int(h * peaks[size_t(i)]), min_h) - 2;
            if (py >= 0) {
                p.setBrush(c.lighter(160));
                p.drawRoundedRect(QRectF(x, py, bw, 3), 1, 1);
            }
        }
    }

    // Before the first bands, and only once any leftover bars have sunk, a faint ripple.
    const double highest = *std::max_element(bars.begin(), bars.end());
    if (!_active && highest < 0.02) {
        QColor wave(QLatin1String(theme::PURPLE));
        wave.setAlpha(85);
        p.setPen(QPen(wave, 1));
        int prev_y = 0;
        for (int i = 0; i < w; ++i) {
            const int y = int(h * 0.92 + 4 * std::sin(0.06 * i + _idle_phase));
            if (i > 0)
                p.drawLine(i - 1, prev_y, i, y);
            prev_y = y;
        }
    }
}
