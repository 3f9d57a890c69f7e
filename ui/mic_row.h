#pragma once

#include "audio/base/device_info.h"

#include <QString>
#include <QWidget>

#include <vector>

class DuckButton;
class MicChannel;
class QBoxLayout;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class VUMeter;
class ZonePlayer;

// One AUX input's row of the AUX bar: its name, capture device, level meter, volume, one
// routing button per zone, the "Duck" toggle and the mute button. It writes the channel's
// device, volume and mute directly and routes through MicChannel::set_zone; building it changes
// nothing in the channel.
//
// A route to a zone without an output device is kept (stored with the configuration) and stays
// silent until the zone gets a device; its tooltip says so. The same holds for a route whose
// zone loses its device later.
//
// The row is one line, or two (controls above, zone and mute buttons below) when stacked.
// GUI thread only. The channel and the zones are not owned and must outlive the row.
class MicRow : public QWidget
{
    Q_OBJECT

public:
    MicRow(MicChannel &channel, const std::vector<ZonePlayer *> &zones, const DeviceList &mics,
           QWidget *parent = nullptr);

    // The level (0-1) of the input as captured.
    void update_level(double level);
    // Relabels zone `zone`'s button from the zone's name; an index without a button is ignored.
    void relabel_zone(int zone);
    // Sets a zone button's checked state and look without routing anything (restoring saved
    // routes); an index without a button is ignored.
    void refresh_zone_btn(int zone, bool on);
    // Shows the channel's volume, mute and routes as they are now (a scene was recalled), without
    // writing anything back. Touches only what differs.
    void sync_from_channel();

    // Two lines instead of one, with `spacing` pixels between them.
    void set_stacked(bool stacked, int spacing);
    // The narrowest width of the row on one line, and on two.
    int one_line_width() const;
    int two_line_width() const;

    // The zone's button text: its name trimmed, or "Zone {idx + 1}" when that is empty.
    static QString _zone_label(const ZonePlayer &zone);
    static void _style_zone_btn(QPushButton *button, bool on);
    static void _refresh_mute_btn(QPushButton *button, bool muted);

    void _on_mic_device(int index);
    void _toggle_zone(int zone, bool checked);
    void _on_mute(bool checked);

    // The tooltip of a zone button: why it cannot light up, or why a lit route is silent.
    QString _zone_btn_tooltip(int zone) const;

    static constexpr int DEVICE_NAME_LENGTH = 38;
    static inline const QString NOT_ASSIGNED = QStringLiteral("🎙  Not assigned");
    // Design pixels between the parts of a line.
    static constexpr int SPACING = 12;

    MicChannel &channel;
    const std::vector<ZonePlayer *> zones;
    VUMeter *vu = nullptr;
    QComboBox *dev_combo = nullptr;
    QSlider *vol_slider = nullptr;
    QLabel *vol_lbl = nullptr;
    std::vector<QPushButton *> zone_btns; // in zone order
    DuckButton *duck_btn = nullptr; // lit while the input's ducking acts
    QPushButton *mute_btn = nullptr;

signals:
    // The chosen device id (empty for "Not assigned").
    void device_changed(const QString &device_id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *build_controls(const DeviceList &mics);
    QWidget *build_routes();
    void refresh_tooltip(int zone);

    QBoxLayout *_lines = nullptr;
    QWidget *_controls = nullptr; // name, device, meter, volume
    QWidget *_routes = nullptr; // zone, duck and mute buttons
};
