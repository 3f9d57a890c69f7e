#include "spotify/progress_strip.h"

#include <QPainter>

namespace spotify::detail {

ProgressStrip::ProgressStrip(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProgressStrip::set_value(double value)
{
    _value = value;
    update();
}

void ProgressStrip::paintEvent(QPaintEvent *)
{
    if (!(_value > 0))
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.fillRect(rect(), QColor(0x1a, 0x25, 0x10));
    p.fillRect(QRect(0, 0, int(width() * _value), height()), QColor(0x1d, 0xb9, 0x54));
}

} // namespace spotify::detail
