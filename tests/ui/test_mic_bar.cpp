// The AUX bar: initial values that leave the channels untouched, zone button labels and
// relabelling, device choice, volume and mute, restored routes, kept routes to zones without a
// device, ignored indexes, and the two-line rows of a narrow window.
#include "tests/ui/zone_controls_tests.h"

#include "audio/engine/mic_channel.h"
#include "audio/engine/zone_player.h"
#include "ui/duck_button.h"
#include "ui/mic_bar.h"
#include "ui/mic_row.h"
#include "ui/theme.h"
#include "ui/vu_meter.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <array>
#include <memory>
#include <set>

namespace {

// The combo boxes put "Not assigned" first, so mic_a is at index 1 and mic_b at index 2.
const DeviceList MICS = {
    {QStringLiteral("mic_a"), QStringLiteral("USB Microphone")},
    {QStringLiteral("mic_b"), QStringLiteral("Line In")},
};

// The engine's AUX channels and zones, without an engine: nothing here starts a thread.
struct Rig
{
    // The bar works on these objects through plain pointers. The tests declare the rig before the
    // bar or its window, so that the bar is destroyed first.
    MicChannel aux1 {0}, aux2 {1};
    std::array<std::unique_ptr<ZonePlayer>, 4> z;
    Rig()
    {
        for (int i = 0; i < 4; ++i)
            z[std::size_t(i)] = std::make_unique<ZonePlayer>(i);
    }
    // Pointers in index order; the rig keeps ownership.
    std::vector<ZonePlayer *> zones() const
    {
        std::vector<ZonePlayer *> list;
        for (const auto &zone : z)
            list.push_back(zone.get());
        return list;
    }
    std::unique_ptr<MicBar> bar(const DeviceList &mics = MICS)
    {
        return std::make_unique<MicBar>(std::vector<MicChannel *> {&aux1, &aux2}, zones(), mics);
    }
};

// The button texts of one AUX row in zone order, to compare a whole row at once.
QStringList labels(const MicBar &bar, int aux)
{
    QStringList texts;
    for (const QPushButton *button : bar.rows[std::size_t(aux)]->zone_btns)
        texts << button->text();
    return texts;
}

// Qt Test runs each private slot as a test of its own. Each one builds a new Rig, so no channel or
// zone state carries over.
class MicBarTest : public QObject
{
    Q_OBJECT

private slots:
    void initial_values_leave_the_channels_untouched()
    {
        Rig rig;
        // As a float, 0.29 lies slightly below 0.29; the slider must still show 29 and not 28.
        rig.aux1.volume = 0.29f;
        rig.aux1.set_device_id(QStringLiteral("mic_b"));
        rig.aux2.muted = true;
        rig.aux2.set_device_id(QStringLiteral("gone")); // not in the list
        rig.aux2.load_active_zones({1, 3});
        // The button shows this name trimmed while the zone keeps its spaces. The empty name of
        // zone index 1 falls back to "Zone 2".
        rig.z[0]->set_name(QStringLiteral("  Bar  "));
        rig.z[1]->set_name(QString());
        const auto bar = rig.bar();

        QCOMPARE(bar->objectName(), QStringLiteral("MicBar"));
        QCOMPARE(bar->rows[0]->vol_slider->value(), 29);
        QCOMPARE(bar->rows[0]->vol_lbl->text(), QStringLiteral("29%"));
        QCOMPARE(bar->rows[1]->vol_slider->value(), 80);
        QCOMPARE(bar->rows[0]->dev_combo->currentIndex(), 2);
        QCOMPARE(bar->rows[0]->dev_combo->itemText(0), QStringLiteral("🎙  Not assigned"));
        QCOMPARE(bar->rows[0]->dev_combo->itemText(1), QStringLiteral("USB Microphone"));
        // An unknown device shows as "Not assigned", but the channel must keep its id, which is
        // checked at the end.
        QCOMPARE(bar->rows[1]->dev_combo->currentIndex(), 0);
        QCOMPARE(bar->rows[0]->mute_btn->text(), QStringLiteral("🔌  ACTIVE"));
        QCOMPARE(bar->rows[1]->mute_btn->text(), QStringLiteral("🔇  MUTED"));
        QVERIFY(bar->rows[1]->mute_btn->isChecked());
        QCOMPARE(labels(*bar, 0), QStringList({"Bar", "Zone 2", "Zone 3", "Zone 4"}));
        const std::vector<bool> lit {false, true, false, true};
        for (int z = 0; z < 4; ++z)
            QCOMPARE(bar->rows[1]->zone_btns[std::size_t(z)]->isChecked(), lit[std::size_t(z)]);

        // Building the bar has set sliders, combo boxes and buttons. If one of those changes were
        // written back, the unknown device id would be lost or the zone name trimmed.
        QCOMPARE(rig.aux1.volume.load(), 0.29f);
        QCOMPARE(rig.aux2.device_id(), QStringLiteral("gone"));
        QCOMPARE(rig.aux2.muted.load(), true);
        QCOMPARE(rig.z[0]->name(), QStringLiteral("  Bar  "));
    }

    void typed_zone_name_relabels_that_zone_in_both_rows()
    {
        Rig rig;
        const auto bar = rig.bar();
        bar->update_zone_name(2, QStringLiteral(" Terrace "));
        QCOMPARE(rig.z[2]->name(), QStringLiteral(" Terrace "));
        for (int aux = 0; aux < 2; ++aux)
            QCOMPARE(labels(*bar, aux), QStringList({"Zone 1", "Zone 2", "Terrace", "Zone 4"}));
        // Clearing the name brings back the numbered label, which is the index plus one.
        bar->update_zone_name(2, QString());
        QCOMPARE(bar->rows[1]->zone_btns[2]->text(), QStringLiteral("Zone 3"));
    }

    void device_choice_writes_and_signals()
    {
        Rig rig;
        // Set before the bar is built, so that the combo box starts at index 1. Choosing index 0
        // is then a real change; a combo box already there would send no signal.
        rig.aux2.set_device_id(QStringLiteral("mic_a"));
        const auto bar = rig.bar();
        QSignalSpy changed(bar.get(), &MicBar::mic_device_changed);
        bar->rows[1]->dev_combo->setCurrentIndex(0);
        QCOMPARE(rig.aux2.device_id(), QString());
        bar->rows[0]->dev_combo->setCurrentIndex(2);
        QCOMPARE(rig.aux1.device_id(), QStringLiteral("mic_b"));
        // One signal per choice, in the order made, carrying the AUX index and the device id. "Not
        // assigned" is sent as an empty id.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(0).at(0).toInt(), 1);
        QCOMPARE(changed.at(0).at(1).toString(), QString());
        QCOMPARE(changed.at(1).at(0).toInt(), 0);
        QCOMPARE(changed.at(1).at(1).toString(), QStringLiteral("mic_b"));
    }

    void volume_and_mute_write_the_channel()
    {
        Rig rig;
        const auto bar = rig.bar();
        bar->rows[1]->vol_slider->setValue(45);
        // QCOMPARE allows floats a small relative difference, so the conversion from percent need
        // not match to the last bit.
        QCOMPARE(rig.aux2.volume.load(), 0.45f);
        QCOMPARE(bar->rows[1]->vol_lbl->text(), QStringLiteral("45%"));
        QTest::mouseClick(bar->rows[0]->mute_btn, Qt::LeftButton);
        QCOMPARE(rig.aux1.muted.load(), true);
        QCOMPARE(bar->rows[0]->mute_btn->text(), QStringLiteral("🔇  MUTED"));
        QVERIFY(bar->rows[0]->mute_btn->styleSheet().contains(QStringLiteral("#3d0f0f")));
        QTest::mouseClick(bar->rows[0]->mute_btn, Qt::LeftButton);
        QCOMPARE(rig.aux1.muted.load(), false);
        QCOMPARE(bar->rows[0]->mute_btn->text(), QStringLiteral("🔌  ACTIVE"));
        // The meter shows the input as captured, muted or not.
        QTest::mouseClick(bar->rows[1]->mute_btn, Qt::LeftButton);
        // Row 1 has just been muted by the click, and its meter must still move while row 0 stays
        // at zero.
        bar->update_level(1, 0.6);
        QCOMPARE(bar->rows[1]->vu->level, 0.6);
        QCOMPARE(bar->rows[0]->vu->level, 0.0);
    }

    // "Duck" switches the channel's ducking, lights only while the ducking acts, and its menu's
    // depth reaches the channel and the tooltip.
    void duck_toggle_depth_and_light()
    {
        Rig rig;
        // Set before the bar is built, so the first tooltip has to take the depth from the
        // channel.
        rig.aux1.duck_db = -21.0f;
        const auto bar = rig.bar();
        DuckButton *duck = bar->rows[0]->duck_btn;
        QCOMPARE(duck->text(), QStringLiteral("Duck"));
        QVERIFY(!duck->isChecked());
        QVERIFY(duck->toolTip().contains(QStringLiteral("-21 dB")));
        QTest::mouseClick(duck, Qt::LeftButton);
        QVERIFY(rig.aux1.duck.load());
        QVERIFY(!rig.aux2.duck.load());
        duck->set_depth(-40.0f);
        // -40 dB is beyond the permitted range and ends at the limit.
        QCOMPARE(rig.aux1.duck_db.load(), MicChannel::DUCK_DB_MIN);
        duck->set_depth(-9.0f);
        QCOMPARE(rig.aux1.duck_db.load(), -9.0f);
        QVERIFY(duck->toolTip().contains(QStringLiteral("-9 dB")));

        // Acting: a loud block with a route and a zone to dip.
        rig.aux1.set_zones(rig.zones());
        rig.aux1.volume = 1.0f;
        qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-test/native"); // the route plays nowhere
        // The route goes to zone index 1, which is why the duck request is read from that zone
        // below.
        rig.aux1.set_zone(1, true, QStringLiteral("nowhere"));
        std::vector<float> voice(2048 * 2);
        // A square wave with 20 frames at 0.3 and 20 at -0.3. `i / 2` is the frame number, so left
        // and right are equal: samples 40 and 41 both belong to frame 20 and are the first at
        // -0.3.
        for (std::size_t i = 0; i < voice.size(); ++i)
            voice[i] = (i / 2) % 40 < 20 ? 0.3f : -0.3f;
        // A level on the meter alone must not light the button, since the channel has not
        // processed a block yet.
        bar->update_level(0, 0.3);
        QVERIFY(!duck->lit());
        rig.aux1.push(voice.data(), 2048);
        // The same level as before, so only the pushed block can have made the difference.
        bar->update_level(0, 0.3);
        QVERIFY(duck->lit());
        const QString lit_style = duck->styleSheet();
        QTest::mouseClick(duck, Qt::LeftButton); // off: no longer lit, the zone comes back
        bar->update_level(0, 0.3);
        QVERIFY(!duck->lit());
        QVERIFY(duck->styleSheet() != lit_style);
        rig.aux1.push(voice.data(), 2048);
        // The same loud block with ducking off asks for full gain: 1.0 leaves the zone as it is.
        QCOMPARE(rig.z[1]->duck_request(), 1.0f);
        // Ends the route while the zones still exist. The rig's members are destroyed in reverse
        // order, so the zones go before aux1, which was given pointers to them.
        rig.aux1.stop_all();
    }

    // A route to a zone without a device is kept, silent, and its tooltip says it plays there
    // once the zone has a device; switched off, it is gone.
    void zone_without_device_keeps_the_route_and_says_so()
    {
        Rig rig;
        rig.z[2]->set_name(QStringLiteral("Patio"));
        const auto bar = rig.bar();
        QPushButton *button = bar->rows[0]->zone_btns[2];
        QVERIFY(button->toolTip().contains(QStringLiteral("Patio has no output device yet")));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(button->isChecked());
        // The active zones are the routes asked for, the output zones those that have an output.
        // Here the first set holds the zone and the second stays empty.
        QCOMPARE(rig.aux1.active_zones(), std::set<int> {2});
        QVERIFY(rig.aux1.output_zones().empty()); // nothing plays anywhere yet
        QVERIFY(button->styleSheet().contains(QStringLiteral("#8b5cf6"))); // the on look
        QVERIFY(button->toolTip().contains(QStringLiteral("plays there once it has one")));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!button->isChecked());
        QVERIFY(rig.aux1.active_zones().empty());
    }

    void refresh_zone_btn_marks_without_routing()
    {
        Rig rig;
        const auto bar = rig.bar();
        // Changes only the look of the button. The channel's routes must stay empty, or marking a
        // button would start a route.
        bar->refresh_zone_btn(1, 3, true);
        QVERIFY(bar->rows[1]->zone_btns[3]->isChecked());
        QVERIFY(bar->rows[1]->zone_btns[3]->styleSheet().contains(QStringLiteral("#8b5cf6")));
        QVERIFY(rig.aux2.active_zones().empty());
        bar->refresh_zone_btn(1, 3, false);
        QVERIFY(!bar->rows[1]->zone_btns[3]->isChecked());
    }

    void indexes_without_a_row_or_button_are_ignored()
    {
        Rig rig;
        const auto bar = rig.bar();
        // With two rows and four zones, 2 and 4 are one past the end; -1 covers the other side.
        bar->update_level(2, 0.5);
        bar->update_level(-1, 0.5);
        bar->update_zone_name(4, QStringLiteral("X"));
        bar->update_zone_name(-1, QStringLiteral("X"));
        bar->refresh_zone_btn(2, 0, true);
        bar->refresh_zone_btn(0, 4, true);
        bar->refresh_zone_btn(0, -1, true);
        // Looks at the whole bar, because an index forced into range would hit a neighbour: 4
        // turned into 3 would rename "Zone 4" to "X".
        for (int aux = 0; aux < 2; ++aux) {
            QCOMPARE(bar->rows[std::size_t(aux)]->vu->level, 0.0);
            QCOMPARE(labels(*bar, aux), QStringList({"Zone 1", "Zone 2", "Zone 3", "Zone 4"}));
            for (const QPushButton *button : bar->rows[std::size_t(aux)]->zone_btns)
                QVERIFY(!button->isChecked());
        }
    }

    void narrow_bar_puts_buttons_on_a_second_line()
    {
        Rig rig;
        QWidget window; // the bar sits in a window's layout, as in the main window
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the window the bar's parent, so the window deletes it. The rig is
        // declared first and outlives both.
        auto *bar = new MicBar({&rig.aux1, &rig.aux2}, rig.zones(), MICS);
        layout->addWidget(bar);
        window.resize(1600, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!bar->stacked());
        const int one_row = bar->height();
        QCOMPARE(bar->rows[0]->zone_btns[0]->parentWidget()->y(),
                 bar->rows[0]->dev_combo->parentWidget()->y());

        // A window with a layout cannot be made narrower than its minimum, so a larger minimum
        // would keep the resize below from reaching 700.
        QVERIFY(window.minimumSizeHint().width() <= 700);
        window.resize(700, 200);
        // The change of layout may need the event loop, so this polls instead of checking once.
        QTRY_VERIFY(bar->stacked());
        QTRY_VERIFY(bar->height() > one_row); // the window grows to hold the second lines
        for (int aux = 0; aux < 2; ++aux) {
            // The buttons sit below the device row, and nothing runs off the right edge.
            const QWidget *routes = bar->rows[std::size_t(aux)]->zone_btns[0]->parentWidget();
            const QWidget *controls = bar->rows[std::size_t(aux)]->dev_combo->parentWidget();
            QTRY_VERIFY(routes->y() >= controls->y() + controls->height());
            const QPushButton *mute = bar->rows[std::size_t(aux)]->mute_btn;
            // The button lies inside a nested widget, so its right edge is converted to the bar's
            // coordinates first.
            QVERIFY(mute->mapTo(bar, QPoint(mute->width(), 0)).x() <= bar->width());
            // A widget squeezed below its minimum would fit the bar but cut its contents.
            QVERIFY(controls->width() >= controls->minimumSizeHint().width());
            QVERIFY(routes->width() >= routes->minimumSizeHint().width());
            for (const QPushButton *button : bar->rows[std::size_t(aux)]->zone_btns)
                QCOMPARE(button->height(), theme::px(44));
            QCOMPARE(mute->height(), theme::px(44));
        }
        window.resize(1600, 400);
        // The switch must also work backwards once there is room for one line again.
        QTRY_VERIFY(!bar->stacked());
    }
};

} // namespace

// The test class is local to this file, so the caller gets it as a QObject and owns it.
std::unique_ptr<QObject> make_mic_bar_test()
{
    return std::make_unique<MicBarTest>();
}

#include "test_mic_bar.moc"
