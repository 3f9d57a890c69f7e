/*
 * Paints a gradient circle with a white symbol and turns a left release into clicked(). The symbol
 * follows from _kind, fixed at construction, and for "play" also from _paused, which setSymbol
 * updates before it schedules a repaint. Symbol sizes are fractions of the width, so they scale
 * with the button.
 */
#include "spotify/ctrl_btn.h"

#include "ui/theme.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

namespace spotify::detail {

namespace {

void triangle(QPainter &p, QPointF a, QPointF b, QPointF c)
{
    p.drawPolygon(QPolygonF({a, b, c}));
}

} // namespace

CtrlBtn::CtrlBtn(const QString &kind, QWidget *parent) : QWidget(parent), _kind(kind)
{
    setFixedSize(theme::px(56), theme::px(56));
    setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
}

void CtrlBtn::setSymbol(const QString &symbol)
{
    _paused = symbol == QStringLiteral("\u23F8");
    update();
}

void CtrlBtn::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double sz = width();
    const double cy = sz / 2;

    p.fillRect(rect(), QColor(QLatin1String(theme::PANEL_BG))); // the panel around the circle
    p.setPen(Qt::NoPen);
    QLinearGradient g(0, 0, sz, sz);
    g.setColorAt(0, GR_TOP);
    g.setColorAt(1, GR_BOT);
    p.setBrush(g);
    p.drawEllipse(QRectF(0, 0, sz, sz));

    p.setBrush(QColor(Qt::white));
    if (_kind == u"play" && !_paused) {
        // The shift to the right makes the triangle look centred, as its mass lies near its left
        // edge: at sz = 100 it spans about 37.8 to 76.1, which puts its centroid near 50.5.
        const double cx = sz / 2 + 0.05 * sz;
        const double h = 0.44 * sz;
        const double w = 0.87 * h;
        triangle(p, {cx - 0.45 * w, cy - h / 2}, {cx + 0.55 * w, cy}, {cx - 0.45 * w, cy + h / 2});
    } else if (_kind == u"play") {
        const double cx = sz / 2;
        const double bw = 0.11 * sz, bh = 0.4 * sz, gap = 0.09 * sz;
        p.drawRoundedRect(QRectF(cx - gap / 2 - bw, cy - bh / 2, bw, bh), 2, 2);
        p.drawRoundedRect(QRectF(cx + gap / 2, cy - bh / 2, bw, bh), 2, 2);
    } else {
        const double cx = sz / 2;
        const double tw = 0.2 * sz, th = 0.38 * sz, gap = 0.03 * sz;
        // Centres the pair as one block: at sz = 100 it is 43 wide, so the triangles start at 28.5
        // and 51.5.
        const double x0 = cx - (2 * tw + gap) / 2;
        const bool forward = _kind == u"next";
        for (int k = 0; k < 2; ++k) {
            const double tx = x0 + k * (tw + gap);
            if (forward)
                triangle(p, {tx, cy - th / 2}, {tx + tw, cy}, {tx, cy + th / 2});
            else
                triangle(p, {tx + tw, cy - th / 2}, {tx, cy}, {tx + tw, cy + th / 2});
        }
    }
}

void CtrlBtn::mouseReleaseEvent(QMouseEvent *event)
{
    // The widget that took the press also gets the release when the pointer has moved away, so the
    // position test lets the user drag off to cancel. It tests the square, corners included.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

} // namespace spotify::detail
