#include "ui/zone_card.h"

#include "audio/engine/audio_engine.h"
#include "audio/engine/zone_player.h"
#include "ui/elided_label.h"
#include "ui/network_speaker_dialog.h"
#include "ui/source_selector.h"
#include "ui/style_helpers.h"
#include "ui/theme.h"
#include "ui/volume_percent.h"
#include "ui/vu_meter.h"
#include "ui/zone_settings_popup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using theme::px;

namespace {

constexpr int VOL_LABEL_WIDTH = 46;

// Each arg() call fills the lowest place numbers still left, wherever they stand in the text:
// TEXT2 is %1, the font size %2, and the last call fills %3 to %8 in order. The zero min-height
// and padding let the button keep its small fixed size.
QString gear_style()
{
    return QStringLiteral("QPushButton { background: %5; color: %1; border: 1.5px solid %6; "
                          "border-radius: 9px; font-size: %2px; min-height: 0; padding: 0; }"
                          "QPushButton:hover { background: %7; color: %3; border-color: %4; }"
                          "QPushButton:pressed { background: %8; }")
        .arg(theme::TEXT2)
        .arg(px(15))
        .arg(theme::WHITE, theme::PURPLE, theme::IDLE_BG, theme::OUTLINE, theme::GEAR_HOVER,
             theme::GEAR_PRESSED);
}

// The colours and the height go in through one arg() call, which takes only strings, hence
// QString::number for %4.
QString mute_style(bool muted)
{
    const QString base = QStringLiteral(
        "QPushButton { background: %1; color: %2; border: 2.5px solid %3; border-radius: 16px; "
        "font-weight: 900; font-size: 15px; letter-spacing: 1px; min-height: %4px; padding: 0; }"
        "QPushButton:hover { background: %5; color: %6; }"
        "QPushButton:pressed { background: %7; }");
    if (muted)
        return base.arg(theme::RED_DARK, theme::RED_TEXT, theme::RED_EDGE, QString::number(px(62)),
                        theme::RED_DARK_HOVER, theme::RED_TEXT_HOVER, theme::RED_DARK_PRESSED);
    return base.arg(theme::ACTIVE_BG, theme::LIME, theme::LIME_EDGE, QString::number(px(62)),
                    theme::ACTIVE_HOVER, theme::LIME_HOVER, theme::ACTIVE_PRESSED);
}

} // namespace

ZoneCard::ZoneCard(ZonePlayer *zone, DeviceList speaker_list, QWidget *parent, AudioEngine *engine)
    : QFrame(parent), player(zone), speakers(std::move(speaker_list)), _engine(engine)
{
    vu = new VUMeter;
    setObjectName(QStringLiteral("ZoneCard"));
    _set_card_style(!player->muted.load());
    setMinimumWidth(px(220));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(22), px(14), px(22), px(18));
    layout->setSpacing(px(10));

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(px(8));
    auto *number = new QLabel(QStringLiteral("ZONE %1").arg(player->idx + 1));
    number->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 700; "
                                         "letter-spacing: 2px;")
                              .arg(theme::TEXT2)
                              .arg(px(11)));
    number->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    top->addWidget(number);
    // The name, and under it the zone's own source (hidden for the main source).
    auto *names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(0);
    name_lbl = new ElidedLabel(player->name());
    name_lbl->setAlignment(Qt::AlignCenter);
    name_lbl->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 900;")
                                .arg(theme::WHITE)
                                .arg(px(26)));
    names->addWidget(name_lbl);
    source_lbl = new ElidedLabel;
    source_lbl->setObjectName(QStringLiteral("zone_source_lbl"));
    source_lbl->setAlignment(Qt::AlignCenter);
    names->addWidget(source_lbl);
    _refresh_source();
    top->addLayout(names, 1);
    gear_btn = new QPushButton(QStringLiteral("⚙"));
    gear_btn->setFixedSize(px(34), px(34));
    gear_btn->setCursor(Qt::PointingHandCursor);
    gear_btn->setToolTip(QStringLiteral("Zone settings"));
    gear_btn->setStyleSheet(gear_style());
    top->addWidget(gear_btn);
    layout->addLayout(top);

    vu->setFixedHeight(px(12));
    layout->addWidget(vu);

    auto *volume_row = new QHBoxLayout;
    volume_row->setSpacing(10);
    vol_slider = new QSlider(Qt::Horizontal);
    vol_slider->setRange(0, limit_percent(double(player->max_volume.load())));
    vol_slider->setMinimumHeight(px(44));
    const int percent = volume_percent(double(player->volume.load()));
    vol_slider->setValue(percent);
    volume_row->addWidget(vol_slider, 1);
    vol_lbl = new QLabel(QStringLiteral("%1%").arg(percent));
    // 46 pixels hold "100%" up to scale 1; above it the label grows with its font.
    vol_lbl->setFixedWidth(std::max(VOL_LABEL_WIDTH, px(VOL_LABEL_WIDTH)));
    vol_lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    vol_lbl->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 800;")
                               .arg(theme::WHITE)
                               .arg(px(16)));
    volume_row->addWidget(vol_lbl);
    layout->addLayout(volume_row);

    mute_btn = new QPushButton;
    mute_btn->setCheckable(true);
    mute_btn->setMinimumHeight(px(62));
    mute_btn->setCursor(Qt::PointingHandCursor);
    mute_btn->setChecked(player->muted.load());
    _refresh_mute();
    layout->addWidget(mute_btn);

    // Handlers only after the initial values, so building the card changes nothing.
    connect(gear_btn, &QPushButton::clicked, this, &ZoneCard::_toggle_popup);
    connect(vol_slider, &QSlider::valueChanged, this, &ZoneCard::_on_vol);
    connect(mute_btn, &QPushButton::clicked, this, &ZoneCard::_on_mute);
}

// Rounds instead of truncating because the limit comes from a float: 0.7f widened to double is
// slightly under 0.7, and truncation would give 69 where this gives 70. Values outside 0-1 end at
// 0 or 100.
int ZoneCard::limit_percent(double max_volume)
{
    return std::clamp(int(std::lround(max_volume * 100.0)), 0, 100);
}

// While muted the bar drops to nothing at once, but the peak marker still waits out its hold and
// then falls.
void ZoneCard::update_level(double level)
{
    vu->set_level(player->muted.load() ? 0.0 : level);
}

void ZoneCard::sync_from_zone()
{
    const int limit = limit_percent(double(player->max_volume.load()));
    if (vol_slider->maximum() != limit) {
        const QSignalBlocker block(vol_slider);
        vol_slider->setMaximum(limit); // may move the value down to it
        vol_lbl->setText(QStringLiteral("%1%").arg(vol_slider->value()));
    }
    const int expected = volume_percent(double(player->volume.load()));
    if (vol_slider->value() != expected) {
        const QSignalBlocker block(vol_slider);
        vol_slider->setValue(expected);
        vol_lbl->setText(QStringLiteral("%1%").arg(expected));
    }
    _refresh_source();
    const bool muted = player->muted.load();
    if (mute_btn->isChecked() != muted) {
        {
            const QSignalBlocker block(mute_btn);
            mute_btn->setChecked(muted);
        }
        _set_card_style(!muted);
        _refresh_mute();
    }
}

void ZoneCard::set_limit_ceiling(float ceiling, const QString &why)
{
    _ceiling = ceiling;
    _ceiling_why = why;
    if (_popup)
        _popup->set_limit_ceiling(ceiling, why);
}

void ZoneCard::set_sources(const DeviceList &list)
{
    sources = list;
    _refresh_source();
    if (_popup)
        _popup->set_sources(sources);
}

void ZoneCard::set_cable_busy(bool busy)
{
    _cable_busy = busy;
    if (_popup)
        _popup->set_cable_busy(busy);
}

void ZoneCard::_refresh_source()
{
    const QString id = player->source_id();
    const bool missing = player->source_missing();
    const QString name = missing
        ? QStringLiteral("⚠  %1: no sound").arg(SourceSelector::source_name(id, sources))
        : SourceSelector::display_name(id, sources);
    if (source_lbl->text() != name) {
        source_lbl->setText(name);
        source_lbl->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 700;")
                                      .arg(missing ? theme::ORANGE : theme::CAPTION)
                                      .arg(px(12)));
    }
    source_lbl->setVisible(!name.isEmpty());
    // An open popup shows a change made elsewhere (the phone) too.
    if (_popup && _popup->source_sel->current() != id)
        _popup->source_sel->set_current(id);
}

void ZoneCard::_set_card_style(bool active)
{
    setStyleSheet(
        QStringLiteral("QFrame#ZoneCard { background: %1; border: 2px solid %2; "
                       "border-radius: 22px; }")
            .arg(theme::CARD, ui_style::with_alpha(active ? theme::GREEN : theme::RED, 0x33)));
}

void ZoneCard::_refresh_mute()
{
    const bool muted = mute_btn->isChecked();
    mute_btn->setText(muted ? QStringLiteral("🔇   MUTED") : QStringLiteral("🔊   ACTIVE"));
    mute_btn->setStyleSheet(mute_style(muted));
}

void ZoneCard::_toggle_popup()
{
    if (_popup && _popup->isVisible()) {
        _popup->close();
        return;
    }
    if (_popup) // closed earlier and never shown again
        _popup->deleteLater();

    const std::vector<ZonePlayer *> all
        = _engine ? _engine->zone_list() : std::vector<ZonePlayer *> {};

    auto *popup = new ZoneSettingsPopup(player, speakers, all, window(), _engine);
    _popup = popup;
    if (_ceiling < 1.0f)
        popup->set_limit_ceiling(_ceiling, _ceiling_why);
    popup->set_sources(sources);
    popup->set_cable_busy(_cable_busy);
    popup->set_anchor(gear_btn);
    connect(popup->name_edit, &QLineEdit::textChanged, this, &ZoneCard::_on_name_from_popup);
    connect(popup, &ZoneSettingsPopup::closed, this, &ZoneCard::_on_popup_closed);
    connect(popup, &ZoneSettingsPopup::max_volume_changed, this, &ZoneCard::sync_from_zone);
    connect(popup, &ZoneSettingsPopup::add_network_speaker, this,
            &ZoneCard::_open_network_speaker_dialog);
    connect(popup, &ZoneSettingsPopup::source_changed, this, &ZoneCard::_refresh_source);
    connect(popup, &ZoneSettingsPopup::add_second_cable, this, &ZoneCard::add_second_cable);

    popup->place_at_anchor();
    popup->show();
}

// The dialog's parent is the window and not the popup: the popup closes right after asking for the
// dialog and is then deleted, which would take a child dialog with it. The dialog deletes itself
// when closed.
void ZoneCard::_open_network_speaker_dialog()
{
    auto *dialog = new NetworkSpeakerDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &NetworkSpeakerDialog::speaker_added, this, &ZoneCard::_on_speaker_added);
    dialog->show();
}

void ZoneCard::offer_speaker(const DeviceInfo &speaker)
{
    const bool listed = std::any_of(speakers.begin(), speakers.end(),
                                    [&](const DeviceInfo &d) { return d.id == speaker.id; });
    if (!listed)
        speakers.append(speaker);
}

// Any other zone on this device keeps the zone where it is, even one on the opposite channel,
// which the popup's own check would accept. Without an engine there are no zones to compare, and
// the device is set on the player directly.
void ZoneCard::_on_speaker_added(const DeviceInfo &speaker)
{
    offer_speaker(speaker);
    emit speaker_added(speaker);
    // The zone moves to its new speaker unless another zone plays there already.
    AudioEngine *engine = _engine;
    const std::vector<ZonePlayer *> all
        = engine ? engine->zone_list() : std::vector<ZonePlayer *> {};
    if (std::any_of(all.begin(), all.end(),
                    [&](ZonePlayer *z) { return z != player && z->device_id() == speaker.id; }))
        return;
    if (engine)
        engine->set_zone_device(player->idx, speaker.id);
    else
        player->set_device_id(speaker.id);
}

void ZoneCard::_on_name_from_popup(const QString &text)
{
    player->set_name(text);
    name_lbl->setText(text);
    emit name_changed(player->idx, text);
}

// Runs inside the popup's own close or hide event, so deleting it here directly would destroy an
// object whose handler is still running.
void ZoneCard::_on_popup_closed()
{
    name_lbl->setText(player->name());
    // A closed popup is never shown again; it goes once its close has been handled.
    if (_popup)
        _popup->deleteLater();
}

// The slider's maximum can lag behind the zone's limit until the next sync_from_zone(), so the
// value passes through limited_volume() first. A stored 33 percent reads back as 33, so a later
// sync finds nothing to change.
void ZoneCard::_on_vol(int value)
{
    player->volume.store(player->limited_volume(float(value / 100.0)));
    vol_lbl->setText(QStringLiteral("%1%").arg(value));
}

void ZoneCard::_on_mute(bool checked)
{
    player->muted.store(checked);
    _set_card_style(!checked);
    _refresh_mute();
}
