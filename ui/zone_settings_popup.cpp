#include "ui/zone_settings_popup.h"

#include "audio/base/zone_source.h"
#include "audio/engine/audio_engine.h"
#include "audio/engine/zone_player.h"
#include "ui/elided_combo_box.h"
#include "ui/source_selector.h"
#include "ui/style_helpers.h"
#include "ui/theme.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace {

// One channel button. The value string is what player->channel() is compared with, what
// set_channel() receives and the button's key in _ch_btns; channels_compatible() and
// conflict_message() test for the same words, so a changed spelling has to change there too.
struct ChannelChoice
{
    const char *value;
    const char *text;
};
constexpr ChannelChoice CHANNEL_CHOICES[] = {
    {"stereo", "⬛  Stereo"},
    {"left", "◀  Left"},
    {"right", "▶  Right"},
};

// One equaliser row. The field string picks the gain in gain_of() and is the key of the slider and
// its label.
struct Band
{
    const char *field;
    const char *text;
};
constexpr Band BANDS[] = {
    {"eq_bass", "Bass"},
    {"eq_mid", "Mid"},
    {"eq_treble", "Treble"},
};

constexpr int EQ_RANGE_DB = 12;

// Returns the zone's own atomic, not a copy, so callers can both load and store through it. An
// unknown field falls through to the treble gain, so a new band needs its own test here.
std::atomic<float> &gain_of(ZonePlayer &zone, const QString &field)
{
    if (field == QLatin1String("eq_bass"))
        return zone.eq_bass;
    if (field == QLatin1String("eq_mid"))
        return zone.eq_mid;
    return zone.eq_treble;
}

QLabel *caption(const QString &text)
{
    return new QLabel(text); // the popup's label rule gives it the caption look
}

} // namespace

ZoneSettingsPopup::ZoneSettingsPopup(ZonePlayer *zone, DeviceList speaker_list,
                                     std::vector<ZonePlayer *> all_players, QWidget *parent,
                                     AudioEngine *engine)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , player(zone)
    , speakers(std::move(speaker_list))
    , _all_players(std::move(all_players))
    , _engine(engine)
{
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(WIDTH);
    setStyleSheet(QStringLiteral("ZoneSettingsPopup { background: %3; border: 2px solid %1; "
                                 "border-radius: 16px; }"
                                 "QLabel { color: %2; font-size: 10px; font-weight: 700; "
                                 "letter-spacing: 1.2px; background: transparent; }")
                      .arg(theme::PURPLE, theme::TEXT2, theme::POPUP_BG));

    // The application sheet gives buttons, fields and selectors a minimum height (and padding)
    // that would override the fixed heights below; each control's own sheet sets its minimum to
    // the fixed height less its padding and border instead.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);

    // Title and close button.
    auto *title_row = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("⚙  ZONE %1").arg(player->idx + 1));
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: 800; "
                                        "letter-spacing: 1.5px; background: transparent;")
                             .arg(theme::WHITE));
    title_row->addWidget(title);
    title_row->addStretch();
    close_btn = new QPushButton(QStringLiteral("✕"));
    close_btn->setFixedSize(32, 32);
    close_btn->setCursor(Qt::PointingHandCursor);
    close_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: %3; color: %1; border-radius: 8px; "
                       "font-size: 13px; font-weight: 700; border: none; min-height: 32px; "
                       "padding: 0; }"
                       "QPushButton:hover { background: %2; color: %4; }")
            .arg(theme::TEXT2, ui_style::with_alpha(theme::RED, 0x44), theme::BORDER2,
                 theme::RED_TEXT));
    title_row->addWidget(close_btn);
    layout->addLayout(title_row);

    // The zone's name.
    layout->addWidget(caption(QStringLiteral("ZONE NAME")));
    name_edit = new QLineEdit(player->name());
    name_edit->setPlaceholderText(QStringLiteral("E.g.: Bar, Terrace, VIP Room…"));
    name_edit->setFixedHeight(46);
    name_edit->setStyleSheet(
        QStringLiteral("QLineEdit { background: %3; border: 2px solid %4; "
                       "border-radius: 10px; padding: 8px 14px; color: %1; font-size: 15px; "
                       "font-weight: 700; min-height: 26px; }"
                       "QLineEdit:focus { border-color: %2; }")
            .arg(theme::WHITE, theme::PURPLE, theme::FIELD_BG, theme::OUTLINE));
    layout->addWidget(name_edit);

    // What the zone plays: the main source or one of its own.
    layout->addWidget(caption(QStringLiteral("SOURCE")));
    source_sel = new SourceSelector;
    source_sel->set_current(player->source_id());
    layout->addWidget(source_sel);

    // The output device, and what another zone of the same source on it means.
    layout->addWidget(caption(QStringLiteral("AUDIO OUTPUT DEVICE")));
    dev_combo = new ElidedComboBox;
    // The application sheet gives the selector a scaled font and padding; its height is scaled
    // with them, so the text fits at every scale.
    dev_combo->setFixedHeight(theme::px(DEVICE_HEIGHT));
    dev_combo->setStyleSheet(QStringLiteral("QComboBox { min-height: %1px; }")
                                 .arg(theme::px(DEVICE_HEIGHT) - 2 * theme::px(8) - 2 * 2));
    dev_combo->addItem(NO_DEVICE);
    for (const DeviceInfo &speaker : std::as_const(speakers))
        dev_combo->addItem(QStringLiteral("🔊  ") + theme::shorten(speaker.name, DEVICE_NAME_LENGTH),
                           speaker.id);
    dev_combo->addItem(ADD_NETWORK_SPEAKER);
    const QString current = player->device_id();
    if (!current.isEmpty()) {
        // A device missing from the list leaves "No device" current; the zone keeps it.
        const int at = dev_combo->findData(current);
        if (at >= 0)
            dev_combo->setCurrentIndex(at);
    }
    _device_index = dev_combo->currentIndex();
    layout->addWidget(dev_combo);
    _conflict_lbl = new QLabel;
    _conflict_lbl->setTextFormat(Qt::PlainText); // names another zone
    _conflict_lbl->setWordWrap(true);
    _conflict_lbl->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; font-weight: 600; "
                       "background: %2; border-radius: 6px; padding: 6px 8px;")
            .arg(theme::ORANGE, ui_style::with_alpha(theme::ORANGE, 20)));
    _conflict_lbl->hide();
    layout->addWidget(_conflict_lbl);

    // Which channels the zone plays, and its volume limit.
    layout->addWidget(caption(QStringLiteral("OUTPUT CHANNEL")));
    auto *channel_row = new QHBoxLayout;
    channel_row->setSpacing(6);
    const QString mode = player->channel();
    for (const ChannelChoice &choice : CHANNEL_CHOICES) {
        const QString value = QLatin1String(choice.value);
        auto *button = new QPushButton(QString::fromUtf8(choice.text));
        button->setCheckable(true);
        button->setFixedHeight(34);
        button->setCursor(Qt::PointingHandCursor);
        button->setChecked(value == mode);
        button->setStyleSheet(_ch_btn_style(value == mode));
        channel_row->addWidget(button);
        _ch_btns[value] = button;
    }
    layout->addLayout(channel_row);

    layout->addLayout(build_max_volume_row());

    // Equaliser: its caption and reset.
    auto *eq_header = new QHBoxLayout;
    eq_header->addWidget(caption(QStringLiteral("EQUALIZER")));
    eq_header->addStretch();
    reset_btn = new QPushButton(QStringLiteral("Reset"));
    reset_btn->setFixedHeight(22);
    reset_btn->setCursor(Qt::PointingHandCursor);
    reset_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: %4; color: %1; border-radius: 5px; "
                       "font-size: 10px; font-weight: 700; border: none; padding: 0 8px; "
                       "min-height: 22px; }"
                       "QPushButton:hover { background: %2; color: %3; }")
            .arg(theme::TEXT2, ui_style::with_alpha(theme::PURPLE, 0x44), theme::WHITE,
                 theme::BORDER2));
    eq_header->addWidget(reset_btn);
    layout->addLayout(eq_header);

    // Equaliser: one row per band.
    const QString slider_style
        = QStringLiteral(
              "QSlider::groove:horizontal { height: 4px; background: %2; border-radius: 2px; }"
              "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
              "QSlider::handle:horizontal { width: 16px; height: 16px; margin: -6px 0; "
              "background: %1; border-radius: 8px; }")
              .arg(theme::PURPLE, theme::BORDER2);
    for (const Band &band : BANDS) {
        const QString field = QLatin1String(band.field);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *name = new QLabel(QLatin1String(band.text));
        name->setFixedWidth(48);
        name->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 700; "
                                           "letter-spacing: 1px;")
                                .arg(theme::TEXT2));
        row->addWidget(name);
        auto *slider = new QSlider(Qt::Horizontal);
        slider->setRange(-EQ_RANGE_DB, EQ_RANGE_DB);
        slider->setFixedHeight(28);
        slider->setStyleSheet(slider_style);
        // Whole decibels, cut towards zero; the zone keeps its exact gain until moved.
        slider->setValue(int(std::trunc(gain_of(*player, field).load())));
        row->addWidget(slider, 1);
        auto *value = new QLabel(eq_text(slider->value()));
        value->setFixedWidth(44);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setStyleSheet(
            QStringLiteral("color: %1; font-size: 11px; font-weight: 700;").arg(theme::WHITE));
        row->addWidget(value);
        layout->addLayout(row);
        _eq_sliders[field] = slider;
        _eq_labels[field] = value;
    }

    // Handlers only now, so building the popup changes nothing in the zone.
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
    connect(name_edit, &QLineEdit::textChanged, this,
            [this](const QString &text) { player->set_name(text); });
    connect(source_sel, &SourceSelector::source_chosen, this,
            &ZoneSettingsPopup::_on_source_chosen);
    connect(source_sel, &SourceSelector::add_second_cable, this,
            &ZoneSettingsPopup::add_second_cable);
    connect(dev_combo, &QComboBox::currentIndexChanged, this,
            &ZoneSettingsPopup::_on_device_changed);
    for (const auto &[value, button] : _ch_btns)
        connect(button, &QPushButton::clicked, this,
                [this, channel = value] { _on_channel_changed(channel); });
    connect(max_vol_slider, &QSlider::valueChanged, this, &ZoneSettingsPopup::_on_max_volume);
    connect(reset_btn, &QPushButton::clicked, this, &ZoneSettingsPopup::_reset_eq);
    for (const auto &[field, slider] : _eq_sliders)
        connect(slider, &QSlider::valueChanged, this,
                [this, name = field](int value) { set_gain(name, value); });
    fit_contents();
}

void ZoneSettingsPopup::set_anchor(QWidget *anchor)
{
    _anchor = anchor;
}

// Lines up the right edges. A gear 34 pixels wide at x 900 and a popup 300 wide give x 634, and
// both end at 934.
QPoint ZoneSettingsPopup::position_under(QPoint gear_bottom_left, int gear_width, int popup_width)
{
    return {gear_bottom_left.x() + gear_width - popup_width, gear_bottom_left.y() + GAP};
}

// Tries the place below the gear, then above it, then against the bottom of the screen, but not
// higher than the screen's top. With rows 0 to 799, a gear at 400 and a popup 600 high, neither
// side has room, so the top becomes 799 + 1 - 600 = 200; the 1 is there because QRect::bottom() is
// the last row inside. The left edge is checked last, so a popup wider than the screen loses its
// right side.
QRect ZoneSettingsPopup::fit_to_screen(QRect popup, QRect gear, QRect screen)
{
    if (popup.bottom() > screen.bottom()) {
        const int above = gear.top() - GAP - popup.height();
        popup.moveTop(above >= screen.top()
                          ? above
                          : std::max(screen.top(), screen.bottom() + 1 - popup.height()));
    }
    if (popup.right() > screen.right())
        popup.moveRight(screen.right());
    if (popup.left() < screen.left())
        popup.moveLeft(screen.left());
    return popup;
}

void ZoneSettingsPopup::place_at_anchor()
{
    if (!_anchor)
        return;
    const QPoint corner = _anchor->mapToGlobal(QPoint(0, _anchor->height() - 1));
    QRect area(position_under(corner, _anchor->width(), width()), size());
    if (const QScreen *screen = _anchor->screen())
        area = fit_to_screen(area, QRect(_anchor->mapToGlobal(QPoint(0, 0)), _anchor->size()),
                             screen->availableGeometry());
    move(area.topLeft());
}

QString ZoneSettingsPopup::_ch_btn_style(bool active)
{
    if (active)
        return QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 8px; "
                              "font-size: 11px; font-weight: 700; border: none; min-height: 34px; "
                              "padding: 0; }")
            .arg(theme::PURPLE, theme::WHITE);
    return QStringLiteral(
               "QPushButton { background: %3; color: %1; border-radius: 8px; "
               "font-size: 11px; font-weight: 700; border: none; min-height: 34px; padding: 0; }"
               "QPushButton:hover { background: %4; color: %2; }")
        .arg(theme::TEXT2, theme::WHITE, theme::BORDER2, theme::OUTLINE);
}

// Two zones can share a device only as a left and right pair. Stereo with anything, or the same
// side twice, counts as a conflict.
bool ZoneSettingsPopup::channels_compatible(const QString &mine, const QString &theirs)
{
    return (mine == QLatin1String("left") && theirs == QLatin1String("right"))
        || (mine == QLatin1String("right") && theirs == QLatin1String("left"));
}

// A blank name is replaced by the zone's number counted from one, so idx 2 reads "Zone 3". Name
// and advice go in through a single arg() call: with two chained calls, a "%2" typed into a zone's
// name would be replaced by the advice.
QString ZoneSettingsPopup::conflict_message(const ZonePlayer &holder)
{
    QString name = holder.name().trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Zone %1").arg(holder.idx + 1);
    const QString theirs = holder.channel();
    QString advice;
    if (theirs == QLatin1String("left"))
        advice = QStringLiteral(" Switch this zone to Right channel to share it.");
    else if (theirs == QLatin1String("right"))
        advice = QStringLiteral(" Switch this zone to Left channel to share it.");
    else
        advice = QStringLiteral(" Choose a different device.");
    return QStringLiteral("⚠  Already used by %1.%2").arg(name, advice);
}

// Negative numbers bring their own sign, so only positive ones need it added: 5 gives "+5dB" and
// -3 gives "-3dB".
QString ZoneSettingsPopup::eq_text(int value)
{
    if (value == 0)
        return QStringLiteral("0 dB");
    return (value > 0 ? QStringLiteral("+%1dB") : QStringLiteral("%1dB")).arg(value);
}

void ZoneSettingsPopup::_on_device_changed(int)
{
    if (dev_combo->currentIndex() == dev_combo->count() - 1) {
        // Not a device: the selector goes back to what it showed, and the dialog takes over.
        const QSignalBlocker block(dev_combo);
        dev_combo->setCurrentIndex(_device_index);
        emit add_network_speaker();
        close();
        return;
    }
    _device_index = dev_combo->currentIndex();
    const QString chosen = dev_combo->currentData().toString();
    if (chosen.isEmpty()) {
        _conflict_lbl->hide();
        set_zone_device({});
        fit_contents();
        return;
    }
    const QString mine = player->channel();
    for (ZonePlayer *other : _all_players) {
        if (!other || other == player || other->device_id() != chosen || !same_source(*other))
            continue;
        if (channels_compatible(mine, other->channel()))
            continue;
        _conflict_lbl->setText(conflict_message(*other));
        _conflict_lbl->show();
        {
            const QSignalBlocker block(dev_combo);
            dev_combo->setCurrentIndex(0);
            _device_index = 0;
        }
        set_zone_device({});
        fit_contents();
        return;
    }
    _conflict_lbl->hide();
    set_zone_device(chosen);
    fit_contents();
}

void ZoneSettingsPopup::set_sources(const DeviceList &sources)
{
    source_sel->set_sources(sources);
}

void ZoneSettingsPopup::set_cable_busy(bool busy)
{
    source_sel->set_cable_busy(busy);
}

void ZoneSettingsPopup::_on_source_chosen(const QString &id)
{
    // The engine's listener on the zone starts or stops the captures.
    player->set_source_id(id);
    emit source_changed();
    // A device missing from the list cannot be checked and stays as it is.
    if (dev_combo->currentData().toString() == player->device_id())
        _on_device_changed(dev_combo->currentIndex());
}

bool ZoneSettingsPopup::same_source(const ZonePlayer &other) const
{
    const QString main = _engine ? _engine->loopback_id() : QString();
    return zone_source::key(other.source_id(), main) == zone_source::key(player->source_id(), main);
}

// The height depends on the width because the conflict text wraps, so it is asked for at WIDTH. It
// has to run after each change of that text or its visibility. While hidden, the popup is only
// resized and its opener places it.
void ZoneSettingsPopup::fit_contents()
{
    // The full height of the contents (adjustSize would stop at two thirds of a small screen
    // and squeeze the controls).
    QLayout *box = layout();
    resize(WIDTH,
           box->hasHeightForWidth() ? box->totalHeightForWidth(WIDTH)
                                    : box->totalSizeHint().height());
    if (isVisible())
        place_at_anchor();
}

// The zone gets its channel first, because the device check at the end reads it back from there.
// The loop makes the buttons exclusive and lights the clicked one again, which a second click
// would otherwise turn off. Going from left to stereo on a device shared with a right zone brings
// up the conflict and takes the device away from this zone.
void ZoneSettingsPopup::_on_channel_changed(const QString &channel)
{
    player->set_channel(channel);
    for (const auto &[value, button] : _ch_btns) {
        button->setChecked(value == channel);
        button->setStyleSheet(_ch_btn_style(value == channel));
    }
    _on_device_changed(dev_combo->currentIndex());
}

QHBoxLayout *ZoneSettingsPopup::build_max_volume_row()
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *name = new QLabel(QStringLiteral("Max volume"));
    name->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 700; "
                                       "letter-spacing: 1px;")
                            .arg(theme::TEXT2));
    row->addWidget(name);
    max_vol_slider = new QSlider(Qt::Horizontal);
    max_vol_slider->setRange(int(std::lround(ZonePlayer::MIN_MAX_VOLUME * 100)), 100);
    max_vol_slider->setFixedHeight(28);
    max_vol_slider->setStyleSheet(
        QStringLiteral(
            "QSlider::groove:horizontal { height: 4px; background: %2; border-radius: 2px; }"
            "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
            "QSlider::handle:horizontal { width: 16px; height: 16px; margin: -6px 0; "
            "background: %1; border-radius: 8px; }")
            .arg(theme::PURPLE, theme::BORDER2));
    _max_vol_tip = QStringLiteral("The highest volume this zone can be set to, here and from "
                                  "the phone");
    max_vol_slider->setToolTip(_max_vol_tip);
    max_vol_slider->setValue(int(std::lround(player->max_volume.load() * 100.0f)));
    row->addWidget(max_vol_slider, 1);
    max_vol_lbl = new QLabel(QStringLiteral("%1%").arg(max_vol_slider->value()));
    max_vol_lbl->setFixedWidth(44);
    max_vol_lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    max_vol_lbl->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; font-weight: 700;").arg(theme::WHITE));
    row->addWidget(max_vol_lbl);
    return row;
}

// The signal comes after the zone has its new limit, since the card answers by reading the limit
// back in sync_from_zone().
void ZoneSettingsPopup::_on_max_volume(int percent)
{
    player->set_max_volume(float(percent / 100.0));
    max_vol_lbl->setText(QStringLiteral("%1%").arg(percent));
    emit max_volume_changed();
}

void ZoneSettingsPopup::set_limit_ceiling(float ceiling, const QString &why)
{
    const int top = std::clamp(int(std::lround(ceiling * 100.0f)),
                               int(std::lround(ZonePlayer::MIN_MAX_VOLUME * 100)), 100);
    // The zone's limit is brought down to the ceiling by whoever set it (the scene's recall);
    // the slider only stops going higher, so moving its range writes nothing back.
    const QSignalBlocker block(max_vol_slider);
    max_vol_slider->setMaximum(top);
    max_vol_slider->setValue(int(std::lround(player->max_volume.load() * 100.0f)));
    max_vol_lbl->setText(QStringLiteral("%1%").arg(max_vol_slider->value()));
    max_vol_slider->setToolTip(top < 100 && !why.isEmpty() ? why : _max_vol_tip);
}

// The gain is stored directly and not left to the slider: a gain of 0.6 already shows as 0, so
// setting the slider to 0 would signal no change and the 0.6 would stay.
void ZoneSettingsPopup::_reset_eq()
{
    for (const auto &[field, slider] : _eq_sliders) {
        gain_of(*player, field).store(0.0f);
        const QSignalBlocker block(slider);
        slider->setValue(0);
        _eq_labels.at(field)->setText(eq_text(0));
    }
}

// From the first move the gain is a whole number: 2.7, shown as 2, becomes 3 after one step up.
void ZoneSettingsPopup::set_gain(const QString &field, int value)
{
    gain_of(*player, field).store(float(value));
    _eq_labels.at(field)->setText(eq_text(value));
}

void ZoneSettingsPopup::set_zone_device(const QString &id)
{
    // Through the engine when this is one of its zones, so AUX routes to it follow the device.
    if (engine_zone()) {
        _engine->set_zone_device(player->idx, id);
        // Routes kept while the zone had no device start playing on its new one.
        if (!id.isEmpty())
            for (MicChannel &channel : _engine->mic_channels)
                if (channel.active_zones().count(player->idx) && !channel.output(player->idx))
                    channel.set_zone(player->idx, true, id);
        return;
    }
    player->set_device_id(id);
}

bool ZoneSettingsPopup::engine_zone() const
{
    return _engine && player->idx >= 0 && player->idx < int(_engine->zones.size())
        && _engine->zones[std::size_t(player->idx)].get() == player;
}

void ZoneSettingsPopup::send_closed()
{
    if (_closed_sent)
        return;
    _closed_sent = true;
    emit closed();
}

void ZoneSettingsPopup::closeEvent(QCloseEvent *event)
{
    send_closed();
    QWidget::closeEvent(event);
}

void ZoneSettingsPopup::hideEvent(QHideEvent *event)
{
    // Hidden without close() (its window hidden, say): closed all the same.
    send_closed();
    QWidget::hideEvent(event);
}

void ZoneSettingsPopup::mousePressEvent(QMouseEvent *event)
{
    // A press outside a popup closes it; on the gear that opened it, the press must not reach
    // the gear, or its click would open a new popup at once.
    if (!rect().contains(event->position().toPoint()) && _anchor) {
        const QPoint global = event->globalPosition().toPoint();
        const QRect anchor(_anchor->mapToGlobal(QPoint(0, 0)), _anchor->size());
        if (anchor.contains(global))
            setAttribute(Qt::WA_NoMouseReplay);
    }
    QWidget::mousePressEvent(event);
}
