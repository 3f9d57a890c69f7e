#include "app/header_fit.h"

#include "app/scene_badge.h"
#include "ui/status_indicator.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QWidget>

#include <algorithm>

HeaderFit::HeaderFit(const Parts &parts) : QObject(parts.header), _parts(parts)
{
    _parts.header->installEventFilter(this);
}

bool HeaderFit::eventFilter(QObject *watched, QEvent *event)
{
    // A resize, or a control asking for another size (the status text changes every refresh).
    if (watched == _parts.header
        && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        fit();
    return QObject::eventFilter(watched, event);
}

void HeaderFit::fit()
{
    QLayout *layout = _parts.header->layout();
    if (!layout)
        return;
    if (!_compact)
        _full_width = layout->sizeHint().width();
    const bool compact = _parts.header->width() < _full_width;
    if (compact != _compact)
        apply(compact);
    if (!_compact)
        return;
    // The compact selector takes whatever width the other controls leave, within its bounds.
    QComboBox *combo = _parts.combo;
    const int others = layout->sizeHint().width() - combo->minimumWidth();
    const int width
        = std::clamp(_parts.header->width() - others, _parts.combo_compact, _parts.combo_full);
    if (width != combo->minimumWidth())
        combo->setFixedWidth(width);
}

void HeaderFit::apply(bool compact)
{
    _compact = compact;
    _parts.capture->setVisible(!compact);
    _parts.combo->setToolTip(compact ? QStringLiteral("Capture source") : QString());
    _parts.combo->setFixedWidth(compact ? _parts.combo_compact : _parts.combo_full);
    _parts.status->set_compact(compact);
    if (_parts.scenes)
        _parts.scenes->set_compact(compact);
    const QPixmap &logo = compact ? _parts.logo_compact : _parts.logo_full;
    if (!logo.isNull())
        _parts.logo->setPixmap(logo);
}
