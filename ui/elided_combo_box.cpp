#include "ui/elided_combo_box.h"

#include "ui/plain_tooltip.h"

#include <QHelpEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>

ElidedComboBox::ElidedComboBox(QWidget *parent) : QComboBox(parent) { }

bool ElidedComboBox::event(QEvent *event)
{
    if (_elided && event->type() == QEvent::ToolTip) {
        const QString own = toolTip();
        const QString tip = own.isEmpty() ? currentText() : own + QLatin1Char('\n') + currentText();
        // Device names are outside text: shown as written, never as markup.
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), plain_tooltip(tip), this);
        return true;
    }
    return QComboBox::event(event);
}

void ElidedComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);

    QRect field
        = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    if (!option.currentIcon.isNull())
        field.setLeft(field.left() + option.iconSize.width() + 4);
    // The label is drawn a pixel in from each side of the field.
    const QString whole = option.currentText;
    option.currentText = fontMetrics().elidedText(whole, Qt::ElideRight, field.width() - 2);
    _elided = option.currentText != whole;
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
