#include "ui/mic_bar.h"

#include "audio/mic_channel.h"
#include "audio/zone_player.h"
#include "ui/duck_button.h"
#include "ui/elided_combo_box.h"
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
#include <cmath>
#include <set>
#include <utility>

using theme::px;

namespace {

// Design pixels, scaled like every other size of the row, so that a small screen (scale 0.82)
// still fits a row on one line at the window's default width.
constexpr int ROW_SPACING = 12;
constexpr int STACKED_LINE_SPACING = 6;
constexpr int ZONE_BTN_MIN_WIDTH = 100;
constexpr int MUTE_BTN_WIDTH = 130;
// The volume slider gives up width first; it stays long enough to drag.
constexpr int SLIDER_MIN_WIDTH = 60;
constexpr char ZONE_PROPERTY[] = "velmora_zone";
constexpr char AUX_PROPERTY[] = "velmora_aux";

bool routed(const MicChannel &channel, int zone)
{
    return channel.active_zones().count(zone) > 0;
}

} // namespace

MicBar::MicBar(std::vector<MicChannel *> channels, std::vector<ZonePlayer *> zone_list,
               DeviceList mics, QWidget *parent)
    : QFrame(parent)
    , mic_channels(std::move(channels))
    , zones(std::move(zone_list))
    , mics_list(std::move(mics))
{
    setObjectName(QStringLiteral("MicBar"));
    setStyleSheet(QStringLiteral("QFrame#MicBar { background: %1; border-top: 1.5px solid %2; }")
                      .arg(theme::CARD, theme::BORDER));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(22), px(12), px(22), px(18));
    layout->setSpacing(px(10));
    for (int aux = 0; aux < int(mic_channels.size()); ++aux)
        build_row(aux);
}

void MicBar::build_row(int aux)
{
    MicChannel &channel = *mic_channels[std::size_t(aux)];

    auto *controls = new QWidget;
    auto *left = new QHBoxLayout(controls);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(px(ROW_SPACING));

    auto *icon = new QLabel(QStringLiteral("🔌"));
    icon->setFixedWidth(px(30));
    icon->setStyleSheet(QStringLiteral("font-size: %1px;").arg(px(20)));
    left->addWidget(icon);

    auto *name = new QLabel(channel.name().toUpper());
    name->setFixedWidth(px(82));
    name->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 800; "
                                       "letter-spacing: 1.2px;")
                            .arg(theme::WHITE)
                            .arg(px(12)));
    left->addWidget(name);

    auto *combo = new ElidedComboBox;
    combo->setFixedWidth(px(220));
    combo->addItem(NOT_ASSIGNED);
    for (const DeviceInfo &mic : std::as_const(mics_list))
        combo->addItem(theme::shorten(mic.name, DEVICE_NAME_LENGTH), mic.id);
    const QString device = channel.device_id();
    if (!device.isEmpty()) {
        // A device missing from the list leaves "Not assigned" current; the channel keeps it.
        const int at = combo->findData(device);
        if (at >= 0)
            combo->setCurrentIndex(at);
    }
    left->addWidget(combo);

    auto *vu = new VUMeter;
    vu->setFixedHeight(px(6));
    vu->setFixedWidth(px(60));
    left->addWidget(vu);

    auto *slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setMinimumHeight(px(44));
    slider->setMinimumWidth(px(SLIDER_MIN_WIDTH));
    const int percent = volume_percent(double(channel.volume.load()));
    slider->setValue(percent);
    left->addWidget(slider, 1);

    auto *pct = new QLabel(QStringLiteral("%1%").arg(percent));
    pct->setFixedWidth(px(38));
    pct->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pct->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 800;")
                           .arg(theme::WHITE)
                           .arg(px(13)));
    left->addWidget(pct);

    auto *routes = new QWidget;
    auto *right = new QHBoxLayout(routes);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(px(ROW_SPACING));
    std::vector<QPushButton *> buttons;
    for (int z = 0; z < int(zones.size()); ++z) {
        auto *button = new QPushButton(_zone_label(*zones[std::size_t(z)]));
        button->setCheckable(true);
        const bool on = routed(channel, z);
        button->setChecked(on);
        button->setFixedHeight(px(44));
        button->setMinimumWidth(px(ZONE_BTN_MIN_WIDTH));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setCursor(Qt::PointingHandCursor);
        button->setProperty(AUX_PROPERTY, aux);
        button->setProperty(ZONE_PROPERTY, z);
        button->installEventFilter(this);
        _style_zone_btn(button, on);
        right->addWidget(button);
        buttons.push_back(button);
    }
    auto *duck = new DuckButton(channel);
    right->addWidget(duck);
    auto *mute = new QPushButton;
    mute->setCheckable(true);
    mute->setChecked(channel.muted.load());
    mute->setFixedWidth(px(MUTE_BTN_WIDTH));
    mute->setFixedHeight(px(44));
    mute->setCursor(Qt::PointingHandCursor);
    _refresh_mute_btn(mute, mute->isChecked());
    right->addWidget(mute);

    auto *row = new QBoxLayout(m_stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    row->setSpacing(px(ROW_SPACING));
    row->addWidget(controls, 1);
    row->addWidget(routes, 1);
    static_cast<QVBoxLayout *>(layout())->addLayout(row);

    m_rows.push_back(row);
    m_controls.push_back(controls);
    m_routes.push_back(routes);
    _vus.push_back(vu);
    _zone_btns.push_back(buttons);
    _dev_combos.push_back(combo);
    _vol_sliders.push_back(slider);
    _vol_lbls.push_back(pct);
    _mute_btns.push_back(mute);
    _duck_btns.push_back(duck);
    for (int z = 0; z < int(buttons.size()); ++z)
        refresh_tooltip(aux, z);

    // Handlers only now, so building the bar changes nothing in the channel.
    connect(combo, &QComboBox::currentIndexChanged, this,
            [this, aux](int index) { _on_mic_device(aux, index); });
    connect(slider, &QSlider::valueChanged, this, [this, aux, pct](int value) {
        mic_channels[std::size_t(aux)]->volume.store(float(value / 100.0));
        pct->setText(QStringLiteral("%1%").arg(value));
    });
    for (int z = 0; z < int(buttons.size()); ++z)
        connect(buttons[std::size_t(z)], &QPushButton::clicked, this,
                [this, aux, z](bool checked) { _toggle_zone(aux, z, checked); });
    connect(mute, &QPushButton::clicked, this,
            [this, aux](bool checked) { _on_mute(aux, checked); });
}

QString MicBar::_zone_label(const ZonePlayer &zone)
{
    const QString name = zone.name().trimmed();
    return name.isEmpty() ? QStringLiteral("Zone %1").arg(zone.idx + 1) : name;
}

// The application sheet gives every push button a minimum height and padding that would
// override the buttons' fixed height; each sheet here sets the minimum to the fixed height less
// its border instead.
void MicBar::_style_zone_btn(QPushButton *button, bool on)
{
    if (on)
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: %1; color: white; border-radius: 10px; border: none; "
                "font-size: 13px; font-weight: 900; min-height: %2px; padding: 0 6px; }"
                "QPushButton:hover { background: #7c3aed; }"
                "QPushButton:pressed { background: #5b21b6; }")
                .arg(theme::PURPLE)
                .arg(px(44)));
    else
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: #1c1c38; color: #8888bb; border-radius: 10px; "
                "border: 2px solid #3a3a62; font-size: 13px; font-weight: 800; min-height: %3px; "
                "padding: 0 6px; }"
                "QPushButton:hover { color: %1; border-color: %2; background: #22224a; }"
                "QPushButton:pressed { background: #161628; }")
                .arg(theme::WHITE, theme::PURPLE)
                .arg(px(44) - 4));
}

void MicBar::_refresh_mute_btn(QPushButton *button, bool muted)
{
    const QString base = QStringLiteral(
        "QPushButton { background: %1; color: %2; border: 2px solid %3; border-radius: 12px; "
        "font-weight: 900; font-size: 12px; min-height: %7px; padding: 0 6px; }"
        "QPushButton:hover { background: %4; color: %5; }"
        "QPushButton:pressed { background: %6; }");
    if (muted) {
        button->setText(QStringLiteral("🔇  MUTED"));
        button->setStyleSheet(base.arg(QStringLiteral("#3d0f0f"), QStringLiteral("#ff6b6b"),
                                       QStringLiteral("#c53030"), QStringLiteral("#4d1515"),
                                       QStringLiteral("#ff9090"), QStringLiteral("#2a0a0a"))
                                  .arg(px(44) - 4));
    } else {
        button->setText(QStringLiteral("🔌  ACTIVE"));
        button->setStyleSheet(base.arg(QStringLiteral("#1a0e40"), QStringLiteral("#b09af0"),
                                       QStringLiteral("#6d28d9"), QStringLiteral("#221255"),
                                       QLatin1String(theme::WHITE), QStringLiteral("#110830"))
                                  .arg(px(44) - 4));
    }
}

void MicBar::update_level(int aux, double level)
{
    if (aux < 0 || aux >= int(_vus.size()))
        return;
    _vus[std::size_t(aux)]->set_level(level);
    _duck_btns[std::size_t(aux)]->refresh();
}

void MicBar::update_zone_name(int zone, const QString &name)
{
    if (zone < 0 || zone >= int(zones.size()))
        return;
    ZonePlayer &player = *zones[std::size_t(zone)];
    player.set_name(name);
    const QString label = _zone_label(player);
    for (int aux = 0; aux < int(_zone_btns.size()); ++aux) {
        _zone_btns[std::size_t(aux)][std::size_t(zone)]->setText(label);
        refresh_tooltip(aux, zone);
    }
}

void MicBar::refresh_zone_btn(int aux, int zone, bool on)
{
    if (aux < 0 || aux >= int(_zone_btns.size()))
        return;
    const auto &buttons = _zone_btns[std::size_t(aux)];
    if (zone < 0 || zone >= int(buttons.size()))
        return;
    QPushButton *button = buttons[std::size_t(zone)];
    {
        const QSignalBlocker block(button);
        button->setChecked(on);
    }
    _style_zone_btn(button, on);
    refresh_tooltip(aux, zone);
}

void MicBar::_on_mic_device(int aux, int index)
{
    MicChannel &channel = *mic_channels[std::size_t(aux)];
    const QString id = _dev_combos[std::size_t(aux)]->itemData(index).toString();
    channel.set_device_id(id);
    emit mic_device_changed(channel.idx, id);
}

void MicBar::_toggle_zone(int aux, int zone, bool checked)
{
    MicChannel &channel = *mic_channels[std::size_t(aux)];
    const QString device = zones[std::size_t(zone)]->device_id();
    if (checked && device.isEmpty()) {
        // A zone without a device keeps the route, stored and silent, until it gets one.
        std::set<int> active = channel.active_zones();
        active.insert(zone);
        channel.load_active_zones(active);
    } else {
        channel.set_zone(zone, checked, device);
    }
    const bool on = routed(channel, zone);
    refresh_zone_btn(aux, zone, on);
    if (on && device.isEmpty()) {
        QPushButton *button = _zone_btns[std::size_t(aux)][std::size_t(zone)];
        QToolTip::showText(button->mapToGlobal(button->rect().center()), button->toolTip(), button);
    }
}

void MicBar::_on_mute(int aux, bool checked)
{
    mic_channels[std::size_t(aux)]->muted.store(checked);
    _refresh_mute_btn(_mute_btns[std::size_t(aux)], checked);
}

QString MicBar::_zone_btn_tooltip(int aux, int zone) const
{
    const ZonePlayer &player = *zones[std::size_t(zone)];
    if (!player.device_id().isEmpty())
        return {};
    const QString label = _zone_label(player);
    if (_zone_btns[std::size_t(aux)][std::size_t(zone)]->isChecked())
        return QStringLiteral("%1 has no output device: %2 stays routed to it and plays there "
                              "once it has one.")
            .arg(label, mic_channels[std::size_t(aux)]->name());
    return QStringLiteral("%1 has no output device yet: a route to it plays there once it has "
                          "one (its ⚙ button).")
        .arg(label);
}

void MicBar::refresh_tooltip(int aux, int zone)
{
    _zone_btns[std::size_t(aux)][std::size_t(zone)]->setToolTip(_zone_btn_tooltip(aux, zone));
}

bool MicBar::eventFilter(QObject *watched, QEvent *event)
{
    // Zone devices change elsewhere (the settings popup): the tooltip is worked out when shown.
    if (event->type() == QEvent::ToolTip) {
        const QVariant aux = watched->property(AUX_PROPERTY);
        const QVariant zone = watched->property(ZONE_PROPERTY);
        if (aux.isValid() && zone.isValid())
            refresh_tooltip(aux.toInt(), zone.toInt());
    }
    return QFrame::eventFilter(watched, event);
}

int MicBar::one_line_width() const
{
    int widest = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        widest = std::max(widest,
                          m_controls[i]->minimumSizeHint().width() + px(ROW_SPACING)
                              + m_routes[i]->minimumSizeHint().width());
    const QMargins margins = layout()->contentsMargins();
    return widest + margins.left() + margins.right();
}

int MicBar::two_line_width() const
{
    int widest = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        widest = std::max({widest, m_controls[i]->minimumSizeHint().width(),
                           m_routes[i]->minimumSizeHint().width()});
    const QMargins margins = layout()->contentsMargins();
    return widest + margins.left() + margins.right();
}

QSize MicBar::minimumSizeHint() const
{
    return {two_line_width(), QFrame::minimumSizeHint().height()};
}

void MicBar::set_stacked(bool stacked)
{
    if (stacked == m_stacked)
        return;
    m_stacked = stacked;
    // Two-line rows: the lines of one input closer together than the two inputs.
    for (QBoxLayout *row : m_rows) {
        row->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        row->setSpacing(stacked ? px(STACKED_LINE_SPACING) : px(ROW_SPACING));
    }
    layout()->setSpacing(stacked ? px(18) : px(10));
}

void MicBar::resizeEvent(QResizeEvent *event)
{
    set_stacked(width() < one_line_width());
    QFrame::resizeEvent(event);
}
