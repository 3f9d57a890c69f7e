/*
 * Paints a fixed-size square tile from one field: setArtPixmap replaces _pixmap and forces a
 * paint, and paintEvent draws either that cover through a rounded clip or, when it is null, the
 * placeholder.
 */
#include "spotify/art_widget.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace spotify::detail {

namespace {

constexpr QColor PLACEHOLDER_BG {0x14, 0x20, 0x10};
constexpr QColor SPOTIFY_GREEN {0x1d, 0xb9, 0x54};

} // namespace

ArtWidget::ArtWidget(int size, int radius, QWidget *parent)
    : QWidget(parent), _size(size), _radius(radius)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ArtWidget::setArtPixmap(const QPixmap &pixmap)
{
    _pixmap = pixmap;
    repaint();
}

void ArtWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, _size, _size);
    // The widget claims every pixel, so the corners outside the rounding get the panel colour.
    p.fillRect(rect(), QColor(QLatin1String(theme::PANEL_BG)));

    if (!_pixmap.isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(r, _radius, _radius);
        p.setClipPath(clip);
        // Drawn unscaled from the top left corner, so the clip rounds the cover properly only when
        // the pixmap has the tile's size.
        p.drawPixmap(0, 0, _pixmap);
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(PLACEHOLDER_BG);
    p.drawRoundedRect(r, _radius, _radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(SPOTIFY_GREEN, 1));
    // The inset keeps the whole 1 px outline inside the widget: at size 80 it runs from 1 to 79.
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), _radius, _radius);
    QFont f = p.font();
    f.setPixelSize(note_pixel_size());
    p.setFont(f);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("\u266A"));
}

} // namespace spotify::detail
