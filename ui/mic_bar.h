#pragma once

#include "audio/device_info.h"

#include <QFrame>
#include <QString>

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

// The strip at the bottom of the main window that drives the two AUX inputs: per input its
// name, capture device, level meter, volume, one routing button per zone, a "Duck" toggle (the
// input dips the music of its zones while it carries sound) and a mute button. It
// writes the channels' device, volume and mute directly and routes through MicChannel::set_zone;
// building it changes nothing in the channels.
//
// A route to a zone without an output device is kept (stored with the configuration) and stays
// silent until the zone gets a device; its tooltip says so. The same holds for a route whose
// zone loses its device later.
//
// When the bar is narrower than one row needs, each row puts its zone and mute buttons on a
// second line, so nothing is cut off on small screens.
//
// GUI thread only. Channels and zones are not owned and must outlive the bar.
class MicBar : public QFrame
{
    Q_OBJECT

public:
    // One row per channel, in list order; a channel's row index is its place in the list.
    MicBar(std::vector<MicChannel *> mic_channels, std::vector<ZonePlayer *> zones,
           DeviceList mics_list, QWidget *parent = nullptr);

    // The level (0-1) of AUX `aux` as captured; an index without a row is ignored.
    void update_level(int aux, double level);
    // Writes `name` into zone `zone` and relabels that zone's button in every row; an index
    // without a zone is ignored.
    void update_zone_name(int zone, const QString &name);
    // Sets a zone button's checked state and look without routing anything (restoring saved
    // routes); indexes without a button are ignored.
    void refresh_zone_btn(int aux, int zone, bool on);

    // The zone's button text: its name trimmed, or "Zone {idx + 1}" when that is empty.
    static QString _zone_label(const ZonePlayer &zone);
    static void _style_zone_btn(QPushButton *button, bool on);
    static void _refresh_mute_btn(QPushButton *button, bool muted);

    void _on_mic_device(int aux, int index);
    void _toggle_zone(int aux, int zone, bool checked);
    void _on_mute(int aux, bool checked);

    // The tooltip of a zone button: why it cannot light up, or why a lit route is silent.
    QString _zone_btn_tooltip(int aux, int zone) const;

    static constexpr int DEVICE_NAME_LENGTH = 38;
    static inline const QString NOT_ASSIGNED = QStringLiteral("🎙  Not assigned");

    std::vector<MicChannel *> mic_channels;
    std::vector<ZonePlayer *> zones;
    DeviceList mics_list;
    std::vector<VUMeter *> _vus;
    std::vector<std::vector<QPushButton *>> _zone_btns; // per AUX, in zone order
    std::vector<QComboBox *> _dev_combos;
    std::vector<QSlider *> _vol_sliders;
    std::vector<QLabel *> _vol_lbls;
    std::vector<QPushButton *> _mute_btns;
    std::vector<DuckButton *> _duck_btns; // lit while that input's ducking acts

    // True while the rows use two lines each.
    bool stacked() const { return m_stacked; }
    // As narrow as two-line rows allow, so the window can shrink below one row's width.
    QSize minimumSizeHint() const override;

signals:
    // AUX index and the chosen device id (empty for "Not assigned").
    void mic_device_changed(int aux, const QString &device_id);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build_row(int aux);
    void refresh_tooltip(int aux, int zone);
    int one_line_width() const;
    int two_line_width() const;
    void set_stacked(bool stacked);

    std::vector<QBoxLayout *> m_rows;
    std::vector<QWidget *> m_controls; // name, device, meter, volume of each row
    std::vector<QWidget *> m_routes; // zone and mute buttons of each row
    bool m_stacked = false;
};
