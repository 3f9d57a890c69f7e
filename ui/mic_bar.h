#pragma once

#include "audio/base/device_info.h"

#include <QFrame>
#include <QString>

#include <vector>

class MicChannel;
class MicRow;
class ZonePlayer;

// The strip at the bottom of the main window that drives the AUX inputs: one MicRow per input.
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
    // Every row shows its channel as it is now (see MicRow::sync_from_channel).
    void sync_from_channels();

    std::vector<ZonePlayer *> zones;
    std::vector<MicRow *> rows; // per AUX input

    // True while the rows use two lines each.
    bool stacked() const { return _stacked; }
    // As narrow as two-line rows allow, so the window can shrink below one row's width.
    QSize minimumSizeHint() const override;

signals:
    // AUX index and the chosen device id (empty for "Not assigned").
    void mic_device_changed(int aux, const QString &device_id);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int margins_width() const;
    void set_stacked(bool stacked);

    bool _stacked = false;
};
