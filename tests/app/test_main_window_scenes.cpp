// The window's scenes against a private PulseAudio server: the header's menu saves and recalls
// scenes and the cards, the AUX bar, the header line and the tray follow; a scene's limit holds
// in the zone settings while it is in force; the schedule dialog edits the entries.
#include "app/main_window.h"

#include "app/scene_badge.h"
#include "app/scene_menu.h"
#include "app/scene_session.h"
#include "app/schedule_dialog.h"
#include "app/tray_controller.h"
#include "audio/engine/audio_engine.h"
#include "scenes/scene_manager.h"
#include "tests/support/pulse_server.h"
#include "ui/mic_bar.h"
#include "ui/mic_row.h"
#include "ui/resources.h"
#include "ui/zone_card.h"
#include "ui/zone_settings_popup.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

using test_support::PulseServer;

namespace {

// One PulseAudio server serves the whole suite, while the temporary folders belong to the fixture
// object, which googletest builds anew for each test, so a saved scene can't leak from one test
// into the next.
class MainWindowScenesTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Without a running server this returns early and leaves the object in place, because
        // SetUp still asks it for running() and error() to skip each test with a reason.
        server = new PulseServer;
        if (!server->running())
            return;
        server->add_cable();
        // The sink names are the device ids that SetUp writes into the configuration, so the two
        // have to change together.
        server->add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
        server->add_null_sink(QStringLiteral("terrace"), QStringLiteral("Terrace"));
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        if (!server->running())
            GTEST_SKIP() << "no PulseAudio: " << server->error().toStdString();
        // The folders and config.json must be ready before a test constructs its MainWindow, which
        // starts from the stored zones: Bar at 0.5 and Terrace at 0.9.
        qputenv("APPDATA", appdata.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", xdg.path().toUtf8());
        QDir().mkpath(appdata.filePath(QStringLiteral("Velmora")));
        QFile f(appdata.filePath(QStringLiteral("Velmora/config.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"zones": [
            {"idx": 0, "name": "Bar", "device_id": "bar", "volume": 0.5},
            {"idx": 1, "name": "Terrace", "device_id": "terrace", "volume": 0.9}]})");
    }
    void TearDown() override
    {
        qunsetenv("APPDATA");
        qunsetenv("XDG_CONFIG_HOME");
    }

    // The menu entry that recalls `name`.
    static QAction *recall_entry(SceneMenu *menu, const QString &name)
    {
        // Rebuilding first brings the entries and their check marks up to date with the scenes, so
        // callers fetch an entry again after a change. An unknown name gives nullptr.
        menu->rebuild();
        for (QAction *action : menu->actions())
            if (action->data().toString() == name)
                return action;
        return nullptr;
    }

    static inline PulseServer *server = nullptr;
    QTemporaryDir appdata;
    QTemporaryDir xdg;
};

TEST_F(MainWindowScenesTest, HeaderMenuSavesAndRecallsAndEverythingFollows)
{
    MainWindow w;
    AudioEngine &engine = *w.engine;
    SceneMenu *menu = w._scene_menu;
    ASSERT_TRUE(menu && w._scene_badge);
    EXPECT_EQ(w._scene_badge->line(), QStringLiteral("🎬 No scene"));
    QString typed;
    // Stands in for the name prompt. It reads `typed` by reference when a save is triggered, so
    // the name has to be set before each trigger.
    menu->ask_name = [&](const QString &, const QString &, const QString &) { return typed; };

    // Night: the terrace limited to 30 %, AUX 1 muted.
    engine.zone(1).set_max_volume(0.3f);
    engine.mic(0).muted = true;
    typed = QStringLiteral("Night");
    menu->rebuild();
    // Night now holds Bar at its configured 0.5, the terrace limit of 0.3 and the muted AUX 1.
    menu->save_act->trigger();
    // Day: everything back up.
    engine.zone(1).set_max_volume(1.0f);
    // Set explicitly so that Day stores 0.9 whatever the 0.3 limit did to the volume before.
    engine.zone(1).volume = 0.9f;
    // Differs from Night's 0.5, so recalling either scene visibly moves this zone.
    engine.zone(0).volume = 0.7f;
    engine.mic(0).muted = false;
    typed = QStringLiteral("Day");
    menu->rebuild();
    menu->save_act->trigger();
    // The values above went straight into the engine, so the cards are brought level before the
    // recall is judged by them.
    w._sync_zone_cards();
    ASSERT_EQ(w._scenes->manager()->scenes().size(), 2u);

    QAction *night = recall_entry(menu, QStringLiteral("Night"));
    ASSERT_TRUE(night);
    night->trigger();
    EXPECT_EQ(engine.zone(0).volume.load(), 0.5f);
    EXPECT_EQ(w.zone_cards[0]->vol_slider->value(), 50);
    // The sliders count in percent: the 0.3 limit becomes a maximum of 30, and the volume shows as
    // 30 too.
    EXPECT_EQ(w.zone_cards[1]->vol_slider->maximum(), 30);
    EXPECT_EQ(w.zone_cards[1]->vol_slider->value(), 30);
    EXPECT_TRUE(w.mic_bar->rows[0]->mute_btn->isChecked());
    EXPECT_TRUE(w._scene_badge->line().startsWith(QStringLiteral("🎬 Night")));
    EXPECT_TRUE(w._tray->toolTip().contains(QStringLiteral("Scene: Night")));
    EXPECT_TRUE(recall_entry(menu, QStringLiteral("Night"))->isChecked());
    // The tray's menu offers the same scenes.
    ASSERT_TRUE(w._tray_scene_menu);
    EXPECT_TRUE(w._tray_ctl->menu->actions().contains(w._tray_scene_menu->menuAction()));
    EXPECT_TRUE(recall_entry(w._tray_scene_menu, QStringLiteral("Day")));

    // Quiet hours: while Night is in force the terrace's "Max volume" stops at 30 %.
    w.show();
    QTest::mouseClick(w.zone_cards[1]->gear_btn, Qt::LeftButton);
    ZoneSettingsPopup *popup = w.zone_cards[1]->_popup;
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->max_vol_slider->maximum(), 30);
    EXPECT_TRUE(popup->max_vol_slider->toolTip().contains(QStringLiteral("Night")));
    // The slider clamps 100 to its maximum of 30, so the engine's limit stays at 0.3.
    popup->max_vol_slider->setValue(100);
    EXPECT_FLOAT_EQ(engine.zone(1).max_volume.load(), 0.3f);
    w.zone_cards[1]->vol_slider->setValue(100);
    EXPECT_FLOAT_EQ(engine.zone(1).volume.load(), 0.3f);

    // Ending the scene lifts the ceiling, also in the open popup.
    menu->rebuild();
    ASSERT_TRUE(menu->release_act);
    menu->release_act->trigger();
    EXPECT_EQ(popup->max_vol_slider->maximum(), 100);
    EXPECT_EQ(w._scene_badge->line(), QStringLiteral("🎬 No scene"));
    popup->close();

    // Day brings back its own values: terrace 0.9 as 90 under a full maximum, Bar 0.7 as 70, and
    // AUX 1 unmuted.
    recall_entry(menu, QStringLiteral("Day"))->trigger();
    EXPECT_EQ(w.zone_cards[1]->vol_slider->maximum(), 100);
    EXPECT_EQ(w.zone_cards[1]->vol_slider->value(), 90);
    EXPECT_EQ(w.zone_cards[0]->vol_slider->value(), 70);
    EXPECT_FALSE(w.mic_bar->rows[0]->mute_btn->isChecked());
}

// Uses no fixture, since the dialog works on the entries and scene names passed to it and needs no
// audio server.
TEST(ScheduleDialog, EditsRowsAndRefusesARowWithoutADay)
{
    // An entry is a day mask, minutes since midnight and a scene name. Day n is bit n - 1, so 1 <<
    // 4 is day 5, and 23 * 60 + 30 is 23:30. "Gone" is left out of the scene names on purpose.
    ScheduleDialog dialog({{ScheduleEntry::ALL_DAYS, 22 * 60, QStringLiteral("Night")},
                           {1 << 4, 23 * 60 + 30, QStringLiteral("Gone")}},
                          {QStringLiteral("Day"), QStringLiteral("Night")});
    ASSERT_EQ(dialog.row_count(), 2);
    EXPECT_EQ(dialog.scene_combo(0)->currentText(), QStringLiteral("Night"));
    EXPECT_EQ(dialog.scene_combo(1)->currentText(), QStringLiteral("Gone (missing)"));
    EXPECT_TRUE(dialog.day_button(1, 5)->isChecked());
    EXPECT_FALSE(dialog.day_button(1, 6)->isChecked());

    dialog.add_btn->click();
    ASSERT_EQ(dialog.row_count(), 3);
    dialog.time_edit(2)->setTime(QTime(11, 5));
    dialog.scene_combo(2)->setCurrentIndex(0);
    for (int day = 1; day <= 7; ++day)
        dialog.day_button(2, day)->setChecked(day >= 6);
    // The added row moves up from index 2 to 1, so the result is Night followed by the new Day
    // entry, with days 6 and 7 as bits 5 and 6 and 11:05 as 665 minutes.
    dialog.remove_row(1);

    EXPECT_EQ(
        dialog.entries(),
        (std::vector<ScheduleEntry> {{ScheduleEntry::ALL_DAYS, 22 * 60, QStringLiteral("Night")},
                                     {(1 << 5) | (1 << 6), 11 * 60 + 5, QStringLiteral("Day")}}));

    for (int day = 1; day <= 7; ++day)
        dialog.day_button(0, day)->setChecked(false);
    dialog.accept();
    // A dialog that was never closed still reports Rejected, whereas a completed accept() would
    // have set Accepted.
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "not closed";
    // The message counts entries from 1, so row 0 is named "Entry 1".
    EXPECT_TRUE(dialog.message->text().contains(QStringLiteral("Entry 1")));
}

} // namespace
