#pragma once

#include <QObject>

#include <memory>

// The widget test classes of the zone controls, each in its own file, run by one main.
std::unique_ptr<QObject> make_vu_meter_test();
std::unique_ptr<QObject> make_zone_card_test();
std::unique_ptr<QObject> make_zone_settings_popup_test();
std::unique_ptr<QObject> make_mic_bar_test();
std::unique_ptr<QObject> make_elided_widgets_test();
std::unique_ptr<QObject> make_zone_source_test();
