#pragma once

#include <QPixmap>
#include <QWidget>

namespace spotify::detail {

// The album cover clipped to a rounded square, or a green placeholder note while there is
// none. The caller passes a pixmap already cut to size × size. GUI thread only.
class ArtWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ArtWidget(int size = 80, int radius = 10, QWidget *parent = nullptr);

    // Stores the cover and repaints at once; a null pixmap shows the placeholder.
    void setArtPixmap(const QPixmap &pixmap);
    const QPixmap &pixmap() const { return _pixmap; }

    // The pixel size of the placeholder note's font: the whole part of size × 0.42.
    int note_pixel_size() const { return int(_size * 0.42); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const int _size;
    const int _radius;
    QPixmap _pixmap;
};

} // namespace spotify::detail
