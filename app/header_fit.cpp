/*
 * Switches the header between a full and a compact form as its width changes. An event filter on
 * the header calls fit(), which compares the width with what the full form needs, lets apply()
 * change the controls when the form changes, and then sizes the compact selector.
 */
#include "app/header_fit.h"

#include "app/scene_badge.h"
#include "ui/status_indicator.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QWidget>

#include <algorithm>

HeaderFit::HeaderFit(const Parts &parts) : QObject(parts.header), m_parts(parts)
{
    m_parts.header->installEventFilter(this);
}

bool HeaderFit::eventFilter(QObject *watched, QEvent *event)
{
    // A resize, or a control asking for another size (the status text changes every refresh).
    if (watched == m_parts.header
        && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        fit();
    return QObject::eventFilter(watched, event);
}

void HeaderFit::fit()
{
    QLayout *layout = m_parts.header->layout();
    if (!layout)
        return;
    // Measured only in the full form. In the compact form the hint is smaller, and comparing with
    // it would switch the header back and forth.
    if (!m_compact)
        m_full_width = layout->sizeHint().width();
    const bool compact = m_parts.header->width() < m_full_width;
    if (compact != m_compact)
        apply(compact);
    if (!m_compact)
        return;
    // The compact selector takes whatever width the other controls leave, within its bounds.
    QComboBox *combo = m_parts.combo;
    // What the rest of the row needs. With a hint of 700 of which the selector has 160, others is
    // 540, and a header 800 wide leaves 260 before the bounds apply.
    const int others = layout->sizeHint().width() - combo->minimumWidth();
    const int width
        = std::clamp(m_parts.header->width() - others, m_parts.combo_compact, m_parts.combo_full);
    // A new width causes another layout request and so another fit(); that pass finds the width
    // unchanged and ends the cycle.
    if (width != combo->minimumWidth())
        combo->setFixedWidth(width);
}

void HeaderFit::apply(bool compact)
{
    m_compact = compact;
    m_parts.capture->setVisible(!compact);
    m_parts.combo->setToolTip(compact ? QStringLiteral("Capture source") : QString());
    m_parts.combo->setFixedWidth(compact ? m_parts.combo_compact : m_parts.combo_full);
    m_parts.status->set_compact(compact);
    if (m_parts.scenes)
        m_parts.scenes->set_compact(compact);
    const QPixmap &logo = compact ? m_parts.logo_compact : m_parts.logo_full;
    if (!logo.isNull())
        m_parts.logo->setPixmap(logo);
}
