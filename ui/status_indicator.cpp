#include "ui/status_indicator.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

StatusIndicator::StatusIndicator(QWidget *parent) : QLabel(parent) { }

void StatusIndicator::set_compact(bool compact)
{
    if (_compact == compact)
        return;
    _compact = compact;
    updateGeometry();
    update();
}

QString StatusIndicator::dot() const
{
    const QString whole = text();
    if (whole.isEmpty())
        return {};
    // A dot outside the basic plane, such as an emoji circle, takes two UTF-16 units; cutting
    // after one would leave half a character.
    return whole.left(whole.at(0).isHighSurrogate() ? 2 : 1);
}

QSize StatusIndicator::sizeHint() const
{
    if (!_compact)
        return QLabel::sizeHint();
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(dot()) + m.left() + m.right(),
            QLabel::sizeHint().height()};
}

QSize StatusIndicator::minimumSizeHint() const
{
    return _compact ? sizeHint() : QLabel::minimumSizeHint();
}

bool StatusIndicator::event(QEvent *event)
{
    // The tooltip follows the text, which changes with every status refresh.
    if (_compact && event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void StatusIndicator::paintEvent(QPaintEvent *event)
{
    if (!_compact) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    painter.drawText(contentsRect(), Qt::AlignCenter, dot());
}
