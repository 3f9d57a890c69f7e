#include "ui/mic_bar.h"

#include "audio/engine/mic_channel.h"
#include "audio/engine/zone_player.h"
#include "ui/mic_row.h"
#include "ui/theme.h"

#include <QBoxLayout>

#include <algorithm>
#include <utility>

using theme::px;

namespace {

// Design pixels between the two lines of a stacked row.
constexpr int STACKED_LINE_SPACING = 6;

} // namespace

MicBar::MicBar(std::vector<MicChannel *> channels, std::vector<ZonePlayer *> zone_list,
               DeviceList mics, QWidget *parent)
    : QFrame(parent), zones(std::move(zone_list))
{
    setObjectName(QStringLiteral("MicBar"));
    setStyleSheet(QStringLiteral("QFrame#MicBar { background: %1; border-top: 1.5px solid %2; }")
                      .arg(theme::CARD, theme::BORDER));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(22), px(12), px(22), px(18));
    layout->setSpacing(px(10));
    for (MicChannel *channel : channels) {
        // Created without a parent; addWidget() gives it to the bar, which then deletes it, so the
        // pointers in rows own nothing.
        auto *row = new MicRow(*channel, zones, mics);
        connect(row, &MicRow::device_changed, this, [this, idx = channel->idx](const QString &id) {
            emit mic_device_changed(idx, id);
        });
        layout->addWidget(row);
        rows.push_back(row);
    }
}

void MicBar::update_level(int aux, double level)
{
    if (aux >= 0 && aux < int(rows.size()))
        rows[std::size_t(aux)]->update_level(level);
}

void MicBar::update_zone_name(int zone, const QString &name)
{
    if (zone < 0 || zone >= int(zones.size()))
        return;
    // The name is stored first, because relabel_zone() receives only the index.
    zones[std::size_t(zone)]->set_name(name);
    for (MicRow *row : rows)
        row->relabel_zone(zone);
}

void MicBar::refresh_zone_btn(int aux, int zone, bool on)
{
    if (aux >= 0 && aux < int(rows.size()))
        rows[std::size_t(aux)]->refresh_zone_btn(zone, on);
}

void MicBar::sync_from_channels()
{
    for (MicRow *row : rows)
        row->sync_from_channel();
}

int MicBar::margins_width() const
{
    const QMargins margins = layout()->contentsMargins();
    return margins.left() + margins.right();
}

QSize MicBar::minimumSizeHint() const
{
    int widest = 0;
    for (const MicRow *row : rows)
        widest = std::max(widest, row->two_line_width());
    // Asks only for the two-line width, so the bar can be made narrower than one line needs and
    // resizeEvent() gets the chance to stack.
    return {widest + margins_width(), QFrame::minimumSizeHint().height()};
}

void MicBar::set_stacked(bool stacked)
{
    if (stacked == _stacked)
        return;
    _stacked = stacked;
    // Two-line rows: the lines of one input closer together than the two inputs.
    for (MicRow *row : rows)
        row->set_stacked(stacked, stacked ? px(STACKED_LINE_SPACING) : px(MicRow::SPACING));
    layout()->setSpacing(stacked ? px(18) : px(10));
}

void MicBar::resizeEvent(QResizeEvent *event)
{
    int widest = 0;
    for (const MicRow *row : rows)
        widest = std::max(widest, row->one_line_width());
    set_stacked(width() < widest + margins_width());
    QFrame::resizeEvent(event);
}
