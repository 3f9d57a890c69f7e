#pragma once

#include "audio/base/device_info.h"

#include <QFrame>
#include <QPointer>
#include <QString>

class AudioEngine;
class ElidedLabel;
class QLabel;
class QPushButton;
class QSlider;
class VUMeter;
class ZonePlayer;
class ZoneSettingsPopup;

// The panel that drives one output zone: number and name (with, under it, the name of the
// zone's own source when it plays one rather than the main source), level meter, volume slider
// with its percentage, a large mute button, and the gear that opens the zone settings popup. It
// writes the zone's volume, mute and name directly; building it changes nothing in the zone.
//
// GUI thread only. The zone is not owned and must outlive the card.
//
// A zone changed from elsewhere (the remote control) is shown with sync_from_zone(), which does
// not run the card's handlers: the zone keeps its exact value, not the slider's rounded one.
class ZoneCard : public QFrame
{
    Q_OBJECT

public:
    // zone: the engine's zone player; speakers: the output devices offered by the popup, as the
    // window listed them; engine (not owned, may be null): gives the popup the four zones for
    // the device check and moves AUX routes with the zone.
    ZoneCard(ZonePlayer *zone, DeviceList speakers, QWidget *parent = nullptr,
             AudioEngine *engine = nullptr);

    // The zone's level (0-1), or 0 while the zone is muted.
    void update_level(double level);

    // Offers `speaker` in this card's popup from now on (once; a listed id is kept as it is).
    void offer_speaker(const DeviceInfo &speaker);

    // Shows the zone's current volume limit (the slider's maximum), volume, mute and source
    // without writing anything back to the zone and without running the card's handlers.
    // Touches only what differs.
    void sync_from_zone();

    // The sources the popup offers and the source line names (AudioEngine::get_sources' form);
    // also given to a popup that is open.
    void set_sources(const DeviceList &sources);
    // While the cable script runs, the popup's "Add a second cable…" is disabled (also in a
    // popup that is open).
    void set_cable_busy(bool busy);
    // The source line: the zone's source by name (SourceSelector::display_name), hidden for the
    // main source; while the source plays nothing (its device is gone) it says so in the warning
    // colour, for the main source too. An open popup's selector follows the zone too.
    void _refresh_source();

    // Quiet hours: the in-force scene's limit for this zone (1.0: none), which the settings
    // popup's "Max volume" cannot pass while it holds; `why` is shown there (see
    // ZoneSettingsPopup::set_limit_ceiling). Also applies to a popup that is open.
    void set_limit_ceiling(float ceiling, const QString &why);

    // Restyles the frame: green accent for an active (unmuted) zone, red for a muted one.
    void _set_card_style(bool active);
    // Gives mute_btn the text and look of its checked state.
    void _refresh_mute();

    void _toggle_popup();
    void _on_name_from_popup(const QString &text);
    void _on_popup_closed();
    // The popup's "Add a speaker on another computer…": opens the dialog (on the main window).
    void _open_network_speaker_dialog();
    // A speaker added there is offered by this card's popup from now on, and the zone moves to
    // it unless another zone plays on it.
    void _on_speaker_added(const DeviceInfo &speaker);
    void _on_vol(int value);
    void _on_mute(bool checked);

    // The slider's maximum for a zone's volume limit: the limit in whole percent.
    static int limit_percent(double max_volume);

    ZonePlayer *player;
    DeviceList speakers;
    DeviceList sources;
    VUMeter *vu = nullptr;
    QPointer<ZoneSettingsPopup> _popup; // the last popup opened here; null once destroyed
    ElidedLabel *name_lbl = nullptr;
    ElidedLabel *source_lbl = nullptr; // object name "zone_source_lbl"
    QPushButton *gear_btn = nullptr;
    QSlider *vol_slider = nullptr;
    QLabel *vol_lbl = nullptr;
    QPushButton *mute_btn = nullptr;

signals:
    // Every change of the name typed in the popup: zone index and the text as typed.
    void name_changed(int zone, const QString &name);
    // A speaker on another computer was added from this card: every card should offer it.
    void speaker_added(const DeviceInfo &speaker);
    // The popup's "Add a second cable…" was clicked.
    void add_second_cable();

private:
    AudioEngine *_engine;
    float _ceiling = 1.0f;
    QString _ceiling_why;
    bool _cable_busy = false;
};
