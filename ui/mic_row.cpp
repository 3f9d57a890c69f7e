#include "ui/mic_row.h"

#include "audio/engine/mic_channel.h"
#include "audio/engine/zone_player.h"
#include "ui/duck_button.h"
#include "ui/elided_combo_box.h"
#include "ui/plain_tooltip.h"
#include "ui/theme.h"
#include "ui/volume_percent.h"
#include "ui/vu_meter.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolTip>

#include <algorithm>
#include <set>

using theme::px;

namespace {

// Design pixels, scaled like every other size of the row, so that a small screen (scale 0.82)
// still fits a row on one line at the window's default width.
constexpr int ZONE_BTN_MIN_WIDTH = 100;
// Fixed, so the other buttons do not shift when the text changes between MUTED and ACTIVE.
constexpr int MUTE_BTN_WIDTH = 130;
// The volume slider gives up width first; it stays long enough to drag.
constexpr int SLIDER_MIN_WIDTH = 60;
// The dynamic property that holds a zone button's index; eventFilter reads it to know which
// tooltip to work out.
constexpr char ZONE_PROPERTY[] = "velmora_zone";

bool routed(const MicChannel &channel, int zone)
{
    return channel.active_zones().count(zone) > 0;
}

} // namespace

MicRow::MicRow(MicChannel &mic, const std::vector<ZonePlayer *> &zone_list, const DeviceList &mics,
               QWidget *parent)
    : QWidget(parent), channel(mic), zones(zone_list)
{
    _controls = build_controls(mics);
    _routes = build_routes();
    _lines = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _lines->setContentsMargins(0, 0, 0, 0);
    _lines->setSpacing(px(SPACING));
    _lines->addWidget(_controls, 1);
    _lines->addWidget(_routes, 1);
    for (int z = 0; z < int(zone_btns.size()); ++z)
        refresh_tooltip(z);

    // Handlers only now, so building the row changes nothing in the channel.
    connect(dev_combo, &QComboBox::currentIndexChanged, this, &MicRow::_on_mic_device);
    connect(vol_slider, &QSlider::valueChanged, this, [this](int value) {
        channel.volume.store(float(value / 100.0));
        vol_lbl->setText(QStringLiteral("%1%").arg(value));
    });
    for (int z = 0; z < int(zone_btns.size()); ++z)
        connect(zone_btns[std::size_t(z)], &QPushButton::clicked, this,
                [this, z](bool checked) { _toggle_zone(z, checked); });
    connect(mute_btn, &QPushButton::clicked, this, &MicRow::_on_mute);
}

QWidget *MicRow::build_controls(const DeviceList &mics)
{
    auto *controls = new QWidget;
    auto *line = new QHBoxLayout(controls);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(px(SPACING));

    auto *icon = new QLabel(QStringLiteral("🔌"));
    icon->setFixedWidth(px(30));
    icon->setStyleSheet(QStringLiteral("font-size: %1px;").arg(px(20)));
    line->addWidget(icon);

    auto *name = new QLabel(channel.name().toUpper());
    name->setFixedWidth(px(82));
    name->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 800; "
                                       "letter-spacing: 1.2px;")
                            .arg(theme::WHITE)
                            .arg(px(12)));
    line->addWidget(name);

    dev_combo = new ElidedComboBox;
    dev_combo->setFixedWidth(px(220));
    // This entry carries no data, so reading its id gives an empty string, which is how "Not
    // assigned" reaches the channel.
    dev_combo->addItem(NOT_ASSIGNED);
    // Only the visible name is cut to DEVICE_NAME_LENGTH characters; the full id travels as item
    // data, and lookups go by that id, so two devices with the same shortened name stay distinct.
    for (const DeviceInfo &mic : mics)
        dev_combo->addItem(theme::shorten(mic.name, DEVICE_NAME_LENGTH), mic.id);
    const QString device = channel.device_id();
    if (!device.isEmpty()) {
        // A device missing from the list leaves "Not assigned" current; the channel keeps it.
        const int at = dev_combo->findData(device);
        if (at >= 0)
            dev_combo->setCurrentIndex(at);
    }
    line->addWidget(dev_combo);

    vu = new VUMeter;
    vu->setFixedHeight(px(6));
    vu->setFixedWidth(px(60));
    line->addWidget(vu);

    vol_slider = new QSlider(Qt::Horizontal);
    vol_slider->setRange(0, 100);
    vol_slider->setMinimumHeight(px(44));
    vol_slider->setMinimumWidth(px(SLIDER_MIN_WIDTH));
    // Worked out once and used for both slider and label, so the two agree from the start.
    const int percent = volume_percent(double(channel.volume.load()));
    vol_slider->setValue(percent);
    line->addWidget(vol_slider, 1);

    vol_lbl = new QLabel(QStringLiteral("%1%").arg(percent));
    vol_lbl->setFixedWidth(px(38));
    vol_lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    vol_lbl->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 800;")
                               .arg(theme::WHITE)
                               .arg(px(13)));
    line->addWidget(vol_lbl);
    return controls;
}

QWidget *MicRow::build_routes()
{
    auto *routes = new QWidget;
    auto *line = new QHBoxLayout(routes);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(px(SPACING));
    for (int z = 0; z < int(zones.size()); ++z) {
        auto *button = new QPushButton(_zone_label(*zones[std::size_t(z)]));
        button->setCheckable(true);
        const bool on = routed(channel, z);
        button->setChecked(on);
        button->setFixedHeight(px(44));
        button->setMinimumWidth(px(ZONE_BTN_MIN_WIDTH));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setCursor(Qt::PointingHandCursor);
        button->setProperty(ZONE_PROPERTY, z);
        // The row watches its zone buttons so that it can renew a tooltip just before it appears.
        button->installEventFilter(this);
        _style_zone_btn(button, on);
        line->addWidget(button);
        zone_btns.push_back(button);
    }
    duck_btn = new DuckButton(channel);
    line->addWidget(duck_btn);
    mute_btn = new QPushButton;
    mute_btn->setCheckable(true);
    mute_btn->setChecked(channel.muted.load());
    mute_btn->setFixedWidth(px(MUTE_BTN_WIDTH));
    mute_btn->setFixedHeight(px(44));
    mute_btn->setCursor(Qt::PointingHandCursor);
    _refresh_mute_btn(mute_btn, mute_btn->isChecked());
    line->addWidget(mute_btn);
    return routes;
}

// idx counts from zero, so a zone with idx 0 and a name of blanks only is shown as "Zone 1".
QString MicRow::_zone_label(const ZonePlayer &zone)
{
    const QString name = zone.name().trimmed();
    return name.isEmpty() ? QStringLiteral("Zone %1").arg(zone.idx + 1) : name;
}

// The application sheet gives every push button a minimum height and padding that would
// override the buttons' fixed height; each sheet here sets the minimum to the fixed height less
// its border instead.
void MicRow::_style_zone_btn(QPushButton *button, bool on)
{
    // A lit button has no border, so its minimum is the full px(44). An unlit one has 2 px above
    // and below, hence the 4 taken off: at scale 0.82 px(44) is 36, and 32 + 4 gives 36 again, so
    // toggling does not change the height. The height has its own arg call because the overload
    // with several arguments takes strings only.
    if (on)
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: %1; color: white; border-radius: 10px; border: none; "
                "font-size: 13px; font-weight: 900; min-height: %2px; padding: 0 6px; }"
                "QPushButton:hover { background: %3; }"
                "QPushButton:pressed { background: %4; }")
                .arg(theme::PURPLE)
                .arg(px(44))
                .arg(theme::PURPLE_HOVER, theme::PURPLE_PRESSED));
    else
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: %4; color: %5; border-radius: 10px; "
                "border: 2px solid %6; font-size: 13px; font-weight: 800; min-height: %3px; "
                "padding: 0 6px; }"
                "QPushButton:hover { color: %1; border-color: %2; background: %7; }"
                "QPushButton:pressed { background: %8; }")
                .arg(theme::WHITE, theme::PURPLE)
                .arg(px(44) - 4)
                .arg(theme::IDLE_BG, theme::IDLE_TEXT, theme::OUTLINE, theme::IDLE_HOVER,
                     theme::IDLE_PRESSED));
}

// The six colours fill %1 to %6 in one call and the height then fills %7, the lowest marker left.
// Both states have the same 2 px border, so both take 4 off the height.
void MicRow::_refresh_mute_btn(QPushButton *button, bool muted)
{
    const QString base = QStringLiteral(
        "QPushButton { background: %1; color: %2; border: 2px solid %3; border-radius: 12px; "
        "font-weight: 900; font-size: 12px; min-height: %7px; padding: 0 6px; }"
        "QPushButton:hover { background: %4; color: %5; }"
        "QPushButton:pressed { background: %6; }");
    if (muted) {
        button->setText(QStringLiteral("🔇  MUTED"));
        button->setStyleSheet(base.arg(theme::RED_DARK, theme::RED_TEXT, theme::RED_EDGE,
                                       theme::RED_DARK_HOVER, theme::RED_TEXT_HOVER,
                                       theme::RED_DARK_PRESSED)
                                  .arg(px(44) - 4));
    } else {
        button->setText(QStringLiteral("🔌  ACTIVE"));
        button->setStyleSheet(base.arg(theme::PURPLE_DARK, theme::PURPLE_TEXT, theme::PURPLE_EDGE,
                                       theme::PURPLE_DARK_HOVER, theme::WHITE,
                                       theme::PURPLE_DARK_PRESSED)
                                  .arg(px(44) - 4));
    }
}

// The duck button is refreshed along with the meter, so its light is as current as the last level
// update.
void MicRow::update_level(double level)
{
    vu->set_level(level);
    duck_btn->refresh();
}

// The tooltip may quote the zone's name, so it is renewed together with the text.
void MicRow::relabel_zone(int zone)
{
    if (zone < 0 || zone >= int(zone_btns.size()))
        return;
    zone_btns[std::size_t(zone)]->setText(_zone_label(*zones[std::size_t(zone)]));
    refresh_tooltip(zone);
}

// The order matters: the tooltip text depends on the button's checked state, so that state must be
// set before refresh_tooltip. The blocker keeps the change from being signalled as a toggle.
void MicRow::refresh_zone_btn(int zone, bool on)
{
    if (zone < 0 || zone >= int(zone_btns.size()))
        return;
    QPushButton *button = zone_btns[std::size_t(zone)];
    {
        const QSignalBlocker block(button);
        button->setChecked(on);
    }
    _style_zone_btn(button, on);
    refresh_tooltip(zone);
}

void MicRow::sync_from_channel()
{
    const int percent = volume_percent(double(channel.volume.load()));
    // Compared in whole percent, so a difference too small to show leaves the slider alone.
    // Without the blocker the slider's handler would write the rounded value back: a volume of
    // 0.333 shown as 33 would become 0.33.
    if (vol_slider->value() != percent) {
        const QSignalBlocker block(vol_slider);
        vol_slider->setValue(percent);
        vol_lbl->setText(QStringLiteral("%1%").arg(percent));
    }
    const bool muted = channel.muted.load();
    if (mute_btn->isChecked() != muted) {
        {
            const QSignalBlocker block(mute_btn);
            mute_btn->setChecked(muted);
        }
        // setChecked changes only the state; the text and colours have to be set separately.
        _refresh_mute_btn(mute_btn, muted);
    }
    for (int z = 0; z < int(zone_btns.size()); ++z)
        if (zone_btns[std::size_t(z)]->isChecked() != routed(channel, z))
            refresh_zone_btn(z, routed(channel, z));
}

// The channel gets the id before the signal goes out, so a directly connected listener already
// finds the new device there.
void MicRow::_on_mic_device(int index)
{
    const QString id = dev_combo->itemData(index).toString();
    channel.set_device_id(id);
    emit device_changed(id);
}

// Qt has already flipped the button when this runs, so `checked` is the state the user asks for.
// `zone` must be a valid index, as it is not checked here; the click handlers take it from the
// loop over zone_btns.
void MicRow::_toggle_zone(int zone, bool checked)
{
    const QString device = zones[std::size_t(zone)]->device_id();
    if (checked && device.isEmpty()) {
        // A zone without a device keeps the route, stored and silent, until it gets one.
        std::set<int> active = channel.active_zones();
        // Works on a copy of the active zones and hands the whole set back, so the existing routes
        // stay: {0, 2} plus zone 1 is loaded as {0, 1, 2}.
        active.insert(zone);
        channel.load_active_zones(active);
    } else {
        // Switching a route off comes this way even when the zone has no device; `device` is then
        // empty.
        channel.set_zone(zone, checked, device);
    }
    // Asks the channel instead of relying on `checked`: if the route was not taken, the button
    // falls back to unlit.
    const bool on = routed(channel, zone);
    refresh_zone_btn(zone, on);
    // The user learns at once why the new route is silent, without hovering. This must follow
    // refresh_zone_btn, which has just put the text for a lit button into the tooltip.
    if (on && device.isEmpty()) {
        QPushButton *button = zone_btns[std::size_t(zone)];
        QToolTip::showText(button->mapToGlobal(button->rect().center()), button->toolTip(), button);
    }
}

void MicRow::_on_mute(bool checked)
{
    channel.muted.store(checked);
    _refresh_mute_btn(mute_btn, checked);
}

// Returns an empty text, and so no tooltip, for a zone with a device. Otherwise the button's
// checked state picks between the text for a kept route and the one for a route not yet made.
QString MicRow::_zone_btn_tooltip(int zone) const
{
    const ZonePlayer &player = *zones[std::size_t(zone)];
    if (!player.device_id().isEmpty())
        return {};
    const QString label = _zone_label(player);
    // Both names go in through a single arg call, so a zone name that itself contains "%2" is
    // shown as it is and not filled in.
    if (zone_btns[std::size_t(zone)]->isChecked())
        return QStringLiteral("%1 has no output device: %2 stays routed to it and plays there "
                              "once it has one.")
            .arg(label, channel.name());
    return QStringLiteral("%1 has no output device yet: a route to it plays there once it has "
                          "one (its ⚙ button).")
        .arg(label);
}

void MicRow::refresh_tooltip(int zone)
{
    zone_btns[std::size_t(zone)]->setToolTip(plain_tooltip(_zone_btn_tooltip(zone)));
}

bool MicRow::eventFilter(QObject *watched, QEvent *event)
{
    // Zone devices change elsewhere (the settings popup): the tooltip is worked out when shown.
    if (event->type() == QEvent::ToolTip) {
        // An object without the property gives an invalid value and is left alone; index 0 is
        // still valid.
        const QVariant zone = watched->property(ZONE_PROPERTY);
        if (zone.isValid())
            refresh_tooltip(zone.toInt());
    }
    // The event is passed on, not consumed, so the button goes on to show the tooltip that was
    // just renewed.
    return QWidget::eventFilter(watched, event);
}

void MicRow::set_stacked(bool stacked, int spacing)
{
    _lines->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    _lines->setSpacing(spacing);
}

int MicRow::one_line_width() const
{
    return _controls->minimumSizeHint().width() + px(SPACING) + _routes->minimumSizeHint().width();
}

int MicRow::two_line_width() const
{
    return std::max(_controls->minimumSizeHint().width(), _routes->minimumSizeHint().width());
}
