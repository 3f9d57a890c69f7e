#pragma once

#include "audio/base/device_info.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <vector>

class AudioEngine;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class SourceSelector;
class ZonePlayer;

// The floating panel a zone card opens under its gear: the zone's name, source, output device,
// output channel and three-band equaliser. Every change goes to the zone at once; there is no
// confirm or cancel. A device that another zone of the same source already plays on the same or
// an overlapping channel is refused with a message that names that zone and says what to do
// (zones of different sources share a device: the server mixes their streams).
//
// GUI thread only. The zones are not owned and must outlive the popup. A popup is shown once:
// after it closes (any way) it sends `closed` and is not shown again.
class ZoneSettingsPopup : public QWidget
{
    Q_OBJECT

public:
    // zone: the zone to edit; speakers: the output devices offered, in order; all_players: every
    // zone of the engine (this one included) for the device check, or empty; parent: the main
    // window. engine, when given, makes device changes through the engine so that AUX routes to
    // this zone follow it; without one the zone's own device setter is used.
    ZoneSettingsPopup(ZonePlayer *zone, DeviceList speakers, std::vector<ZonePlayer *> all_players,
                      QWidget *parent = nullptr, AudioEngine *engine = nullptr);

    // The gear that opened the popup. A click on it while the popup is open only closes the
    // popup: the click is not passed on, so the gear does not reopen it at once.
    void set_anchor(QWidget *anchor);
    // Moves the popup under its anchor (right edges lined up, 6 pixels below the anchor's last
    // row), or, where the screen has no room for it there, above the anchor or as near as it
    // fits, so that no control lies off screen. Also run when the popup grows while shown.
    void place_at_anchor();

    // The popup's top-left corner under a gear whose bottom-left pixel is `gear_bottom_left`
    // (global), `gear_width` wide, for a popup `popup_width` wide.
    static QPoint position_under(QPoint gear_bottom_left, int gear_width, int popup_width);
    // `popup` (global) moved into `screen`: when it runs off the bottom it goes above `gear`
    // if there is room, else as low as fits; then it is kept within the left and right edges.
    static QRect fit_to_screen(QRect popup, QRect gear, QRect screen);
    static constexpr int GAP = 6; // pixels between the gear and the popup

    // The sources offered after "Main source" (AudioEngine::get_sources' form); the zone's
    // current source stays selected, also when it is not among them.
    void set_sources(const DeviceList &sources);
    // While the cable script runs, "Add a second cable…" is disabled.
    void set_cable_busy(bool busy);

    // The device check, with the current item of dev_combo (the index is not used).
    void _on_device_changed(int index = -1);
    // The zone's source (empty: the main source), then the device check again for a listed
    // device, since the zones the device is shared with are those of the source.
    void _on_source_chosen(const QString &id);
    // channel: "stereo", "left" or "right".
    void _on_channel_changed(const QString &channel);
    void _reset_eq();
    // "Max volume" moved to `percent` (5-100): the zone's limit, lowering its volume when above.
    void _on_max_volume(int percent);

    // Quiet hours: while a scene is in force, its limit for this zone (0.05-1.0) is as far as
    // "Max volume" goes; `why` says so in the slider's tooltip (empty with no ceiling, 1.0).
    void set_limit_ceiling(float ceiling, const QString &why);
    static QString _ch_btn_style(bool active);

    // The conflict message for a zone that holds the device: its trimmed name (or
    // "Zone {idx + 1}" when blank) and advice by its channel.
    static QString conflict_message(const ZonePlayer &holder);
    // True when two zones on one device may share it: one "left" and the other "right".
    static bool channels_compatible(const QString &mine, const QString &theirs);
    // The equaliser value label: "+3dB", "-12dB", "0 dB".
    static QString eq_text(int value);

    static constexpr int WIDTH = 360;
    static constexpr int DEVICE_NAME_LENGTH = 34;
    // The device selector's height in design pixels (scaled, as its font and padding are).
    static constexpr int DEVICE_HEIGHT = 44;
    static inline const QString NO_DEVICE = QStringLiteral("🔊  No device");
    // The last item of the device menu: it opens the dialog that adds a network speaker.
    static inline const QString ADD_NETWORK_SPEAKER
        = QStringLiteral("➕  Add a speaker on another computer…");

    ZonePlayer *player;
    DeviceList speakers;
    std::vector<ZonePlayer *> _all_players;
    QLineEdit *name_edit = nullptr;
    SourceSelector *source_sel = nullptr;
    QComboBox *dev_combo = nullptr;
    QLabel *_conflict_lbl = nullptr;
    QPushButton *close_btn = nullptr;
    QPushButton *reset_btn = nullptr;
    std::map<QString, QPushButton *> _ch_btns; // by channel value
    QSlider *max_vol_slider = nullptr; // the zone's volume limit in percent, 5-100
    QLabel *max_vol_lbl = nullptr;
    std::map<QString, QSlider *> _eq_sliders; // "eq_bass", "eq_mid", "eq_treble"
    std::map<QString, QLabel *> _eq_labels;

signals:
    void closed();
    // "Add a speaker on another computer…" was picked; the popup closes, the zone is unchanged.
    void add_network_speaker();
    // The zone's volume limit changed (its volume may have been lowered with it).
    void max_volume_changed();
    // The zone's source was changed here.
    void source_changed();
    // "Add a second cable…" was clicked; the popup stays open and the zone is unchanged.
    void add_second_cable();

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool engine_zone() const; // the zone is one of _engine's four
    void set_zone_device(const QString &id);
    // Whether `other` plays the same source as this zone (the main speaker's id counts as main).
    bool same_source(const ZonePlayer &other) const;
    QHBoxLayout *build_max_volume_row();
    void fit_contents(); // the height follows the contents; a shown popup stays on screen
    void set_gain(const QString &field, int value);
    void send_closed();

    AudioEngine *_engine;
    QPointer<QWidget> _anchor;
    bool _closed_sent = false;
    int _device_index = 0; // the device item before the last pick
    QString _max_vol_tip; // the slider's own tooltip, without a ceiling
};
