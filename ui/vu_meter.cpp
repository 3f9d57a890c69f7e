/*
 * Keeps a bar level and a peak, both as fractions, and paints them across the width. set_level()
 * replaces or raises them, the timer's _decay() lowers them, and both end in update(), so
 * paintEvent() draws whatever the fields hold when Qt repaints. With no new level a full bar
 * empties in about 25 ticks, near 0.9 seconds.
 */
#include "ui/vu_meter.h"

#include "ui/theme.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include <algorithm>

VUMeter::VUMeter(QWidget *parent) : QWidget(parent), _timer(new QTimer(this))
{
    setFixedHeight(10);
    setMinimumWidth(60);
    connect(_timer, &QTimer::timeout, this, &VUMeter::_decay);
    _timer->start(INTERVAL_MS);
}

void VUMeter::set_level(double value)
{
    level = std::min(value, 1.0);
    // The peak is stored uncapped: after a value of 1.3 the marker stays at the right end for the
    // 28 held ticks and about 25 more, while the extra 0.3 drains at 0.012 a tick.
    if (value >= peak) {
        peak = value;
        _peak_hold = PEAK_HOLD_TICKS;
    }
    update();
}

void VUMeter::_decay()
{
    level = std::max(0.0, level - LEVEL_FALL);
    if (_peak_hold > 0)
        --_peak_hold;
    else
        peak = std::max(0.0, peak - PEAK_FALL);
    update();
}

int VUMeter::lit_width(int width, double level)
{
    return int(width * std::clamp(level, 0.0, 1.0));
}

int VUMeter::peak_marker_x(int width, double peak)
{
    const int p = int(width * std::clamp(peak, 0.0, 1.0));
    // A width of 200 and a peak of 0.5 give 98, so the marker's two pixels end where the level
    // stood.
    return p > 3 ? std::max(p - 2, 0) : -1;
}

void VUMeter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int w = width();
    const int h = height();
    const int r = h / 2;

    painter.setBrush(QColor(QLatin1String(theme::BORDER2)));
    painter.drawRoundedRect(QRect(0, 0, w, h), r, r);

    const int lit = lit_width(w, level);
    if (lit > 0) {
        // The gradient spans the whole meter, so each position keeps its colour at any level.
        QLinearGradient gradient(0, 0, w, 0);
        gradient.setColorAt(0.0, QColor(QLatin1String(theme::GREEN)));
        gradient.setColorAt(0.55, QColor(QLatin1String(theme::CYAN)));
        gradient.setColorAt(0.8, QColor(QLatin1String(theme::ORANGE)));
        gradient.setColorAt(1.0, QColor(QLatin1String(theme::RED)));
        painter.setBrush(gradient);
        painter.drawRoundedRect(QRect(0, 0, lit, h), r, r);
    }

    const int marker = peak_marker_x(w, peak);
    if (marker >= 0)
        painter.fillRect(QRect(marker, 0, 2, h), QColor(QLatin1String(theme::WHITE)));
}
