/*
 * Stores a fraction and paints it as a filled part over a full-width track.
 */
#include "spotify/progress_strip.h"

#include "ui/theme.h"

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
    // The negated test also catches NaN, which must not reach the int conversion below.
    if (!(_value > 0))
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.fillRect(rect(), QColor(QLatin1String(theme::PANEL_TRACK)));
    // At a width of 300, a value of 0.5 fills 150 px.
    p.fillRect(QRect(0, 0, int(width() * _value), height()), QColor(QLatin1String(theme::GREEN)));
}

} // namespace spotify::detail
