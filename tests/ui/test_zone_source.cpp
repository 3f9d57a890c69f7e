// A zone's source in the settings popup and on the card: the selector's list (a missing source
// still shown), a choice reaching the engine's zone, the device check only among zones of one
// source, the second-cable button, and the card's source line following every change.
#include "tests/ui/zone_controls_tests.h"

#include "audio/base/zone_source.h"
#include "audio/engine/audio_engine.h"
#include "audio/engine/zone_player.h"
#include "ui/elided_combo_box.h"
#include "ui/elided_label.h"
#include "ui/source_selector.h"
#include "ui/zone_card.h"
#include "ui/zone_settings_popup.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString CABLE_B_ID = QStringLiteral("cable_b");
const QString USB_MIC_ID = zone_source::microphone(QStringLiteral("usb"));
const DeviceList SOURCE_LIST = {
    {CABLE_B_ID, QStringLiteral("CABLE B Input")},
    {QStringLiteral("usb"), QStringLiteral("USB Audio")},
    {USB_MIC_ID, QStringLiteral("USB Mic")},
};
const DeviceList OUTPUTS = {{QStringLiteral("usb"), QStringLiteral("USB Audio")}};

class ZoneSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void selector_lists_the_sources_and_keeps_the_zone_data()
    {
        QTest::addColumn<QString>("source"); // the zone's source before the popup opens
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("current_text");
        QTest::newRow("main") << QString() << 4 << 0 << SourceSelector::MAIN_SOURCE;
        QTest::newRow("speaker") << CABLE_B_ID << 4 << 1 << QStringLiteral("🔊  CABLE B Input");
        QTest::newRow("microphone") << USB_MIC_ID << 4 << 3 << QStringLiteral("🎤  USB Mic");
        QTest::newRow("gone microphone")
            << QStringLiteral("mic:gone") << 5 << 4 << QStringLiteral("🎤  gone (not found)");
        QTest::newRow("gone speaker")
            << QStringLiteral("cable_c") << 5 << 4 << QStringLiteral("🔊  cable_c (not found)");
    }
    void selector_lists_the_sources_and_keeps_the_zone()
    {
        QFETCH(QString, source);
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(QString, current_text);
        AudioEngine engine;
        ZonePlayer &zone = engine.zone(0);
        zone.set_source_id(source);
        ZoneSettingsPopup popup(&zone, OUTPUTS, engine.zone_list(), nullptr, &engine);
        QSignalSpy changed(&popup, &ZoneSettingsPopup::source_changed);
        popup.set_sources(SOURCE_LIST);
        QComboBox *combo = popup.source_sel->combo;
        QCOMPARE(combo->objectName(), QStringLiteral("zone_source_combo"));
        QCOMPARE(combo->count(), count);
        QCOMPARE(combo->itemText(0), SourceSelector::MAIN_SOURCE);
        QCOMPARE(combo->itemData(2).toString(), QStringLiteral("usb")); // speakers keep their ids
        QCOMPARE(combo->currentIndex(), current);
        QCOMPARE(combo->currentText(), current_text);
        QCOMPARE(zone.source_id(), source);
        QCOMPARE(changed.size(), 0);
    }

    // A missing source stays until another is picked, and is found again when a refreshed list
    // holds it.
    void missing_source_is_kept_until_a_choice_or_found_again()
    {
        AudioEngine engine;
        ZonePlayer &zone = engine.zone(0);
        zone.set_source_id(QStringLiteral("cable_c"));
        ZoneSettingsPopup popup(&zone, OUTPUTS, engine.zone_list(), nullptr, &engine);
        popup.set_sources(SOURCE_LIST);
        QComboBox *combo = popup.source_sel->combo;
        QCOMPARE(combo->count(), 5);
        popup.set_sources(SOURCE_LIST + DeviceList {{QStringLiteral("cable_c"), "CABLE C Input"}});
        QCOMPARE(combo->count(), 5);
        QCOMPARE(combo->currentText(), QStringLiteral("🔊  CABLE C Input"));
        popup.set_sources(SOURCE_LIST);
        QCOMPARE(combo->currentIndex(), 4);

        QSignalSpy changed(&popup, &ZoneSettingsPopup::source_changed);
        combo->setCurrentIndex(1);
        QCOMPARE(zone.source_id(), CABLE_B_ID);
        QCOMPARE(combo->count(), 4); // the missing entry went
        QCOMPARE(combo->currentIndex(), 1);
        combo->setCurrentIndex(0);
        QCOMPARE(zone.source_id(), QString());
        QCOMPARE(changed.size(), 2);
        QCOMPARE(engine.zone(1).source_id(), QString()); // no other zone touched
    }

    // Zone 0 picks "USB Audio" while zone 1 plays on it in stereo: refused only when both play
    // the same source (the main speaker's own id counts as the main source).
    void device_check_among_zones_of_one_source_data()
    {
        QTest::addColumn<QString>("main"); // the engine's capture speaker
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<bool>("refused");
        QTest::newRow("both main") << QString() << QString() << QString() << true;
        QTest::newRow("mine own") << QString() << CABLE_B_ID << QString() << false;
        QTest::newRow("theirs own") << QString() << QString() << USB_MIC_ID << false;
        QTest::newRow("same own") << QString() << USB_MIC_ID << USB_MIC_ID << true;
        QTest::newRow("speaker and microphone of one name")
            << QString() << QStringLiteral("usb") << USB_MIC_ID << false;
        QTest::newRow("main by its id")
            << QStringLiteral("cable") << QStringLiteral("cable") << QString() << true;
        QTest::newRow("own beside main by its id")
            << QStringLiteral("cable") << CABLE_B_ID << QStringLiteral("cable") << false;
    }
    void device_check_among_zones_of_one_source()
    {
        QFETCH(QString, main);
        QFETCH(QString, mine);
        QFETCH(QString, theirs);
        QFETCH(bool, refused);
        AudioEngine engine;
        engine.load_loopback_source(main);
        engine.zone(0).set_source_id(mine);
        engine.zone(1).set_source_id(theirs);
        engine.zone(1).load_device_id(QStringLiteral("usb"));
        ZoneSettingsPopup popup(&engine.zone(0), OUTPUTS, engine.zone_list(), nullptr, &engine);
        popup.dev_combo->setCurrentIndex(1);
        QCOMPARE(engine.zone(0).device_id(), refused ? QString() : QStringLiteral("usb"));
        QCOMPARE(popup._conflict_lbl->isVisibleTo(&popup), refused);
        QCOMPARE(engine.zone(1).device_id(), QStringLiteral("usb"));
    }

    // Moving to the source another zone plays on this device drops the device, as a channel
    // change into a clash does; a device missing from the list is left alone.
    void source_change_into_a_clash_drops_the_device()
    {
        AudioEngine engine;
        engine.zone(1).load_device_id(QStringLiteral("usb"));
        engine.zone(1).set_name(QStringLiteral("Terrace"));
        engine.zone(0).set_source_id(CABLE_B_ID);
        engine.zone(0).load_device_id(QStringLiteral("usb"));
        ZoneSettingsPopup popup(&engine.zone(0), OUTPUTS, engine.zone_list(), nullptr, &engine);
        popup.set_sources(SOURCE_LIST);
        QCOMPARE(popup.dev_combo->currentIndex(), 1);
        popup.source_sel->combo->setCurrentIndex(0);
        QCOMPARE(engine.zone(0).source_id(), QString());
        QCOMPARE(engine.zone(0).device_id(), QString());
        QCOMPARE(popup._conflict_lbl->text(),
                 QStringLiteral("⚠  Already used by Terrace. Choose a different device."));
        popup.source_sel->combo->setCurrentIndex(1);
        popup.dev_combo->setCurrentIndex(1);
        QCOMPARE(engine.zone(0).device_id(), QStringLiteral("usb"));

        // A device missing from the list is not checked and stays.
        engine.zone(2).load_device_id(QStringLiteral("unplugged"));
        ZoneSettingsPopup other(&engine.zone(2), OUTPUTS, engine.zone_list(), nullptr, &engine);
        other.set_sources(SOURCE_LIST);
        other.source_sel->combo->setCurrentIndex(3);
        QCOMPARE(engine.zone(2).source_id(), USB_MIC_ID);
        QCOMPARE(engine.zone(2).device_id(), QStringLiteral("unplugged"));
    }

    // The card's line names the source (hidden for the main one) and follows the popup, the
    // zone changed from elsewhere (sync_from_zone) and a new list; the button is passed on and
    // disabled while the cable script runs, also in a popup opened meanwhile.
    void card_line_and_second_cable_button()
    {
        QWidget window;
        auto *engine = new AudioEngine(&window);
        ZonePlayer &zone = engine->zone(2);
        auto *card = new ZoneCard(&zone, OUTPUTS, &window, engine);
        card->set_sources(SOURCE_LIST);
        window.resize(500, 300);
        card->setGeometry(100, 50, 360, 220);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ElidedLabel *line = card->source_lbl;
        QCOMPARE(line->objectName(), QStringLiteral("zone_source_lbl"));
        QVERIFY(!line->isVisible());

        QTest::mouseClick(card->gear_btn, Qt::LeftButton);
        QPointer<ZoneSettingsPopup> popup = card->_popup;
        QVERIFY(popup && popup->isVisible());
        QCOMPARE(popup->source_sel->combo->count(), 4);
        popup->source_sel->combo->setCurrentIndex(3);
        QCOMPARE(zone.source_id(), USB_MIC_ID);
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), QStringLiteral("🎤  USB Mic"));

        QPushButton *button = popup->source_sel->add_cable_btn;
        QCOMPARE(button->objectName(), QStringLiteral("add_second_cable_btn"));
        QCOMPARE(button->text(), QStringLiteral("Add a second cable…"));
        QSignalSpy asked(card, &ZoneCard::add_second_cable);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(asked.size(), 1);
        QVERIFY(popup->isVisible());
        card->set_cable_busy(true);
        QVERIFY(!button->isEnabled());
        const DeviceList refreshed = SOURCE_LIST + DeviceList {{"cable_c", "CABLE C Input"}};
        card->set_sources(refreshed);
        QCOMPARE(popup->source_sel->combo->count(), 5);
        popup->close();
        QTRY_VERIFY(!popup);

        QTest::mouseClick(card->gear_btn, Qt::LeftButton);
        popup = card->_popup;
        QVERIFY(popup);
        QVERIFY(!popup->source_sel->add_cable_btn->isEnabled());
        QCOMPARE(popup->source_sel->combo->count(), 5);
        card->set_cable_busy(false);
        QVERIFY(popup->source_sel->add_cable_btn->isEnabled());
        zone.set_source_id(CABLE_B_ID); // from elsewhere while the popup is open
        card->sync_from_zone();
        QCOMPARE(popup->source_sel->combo->currentText(), QStringLiteral("🔊  CABLE B Input"));
        popup->close();

        // Changed from elsewhere (the phone): shown at the next sync; a source missing from the
        // list by its device part; the main source hides the line.
        zone.set_source_id(QStringLiteral("cable_c"));
        card->sync_from_zone();
        QCOMPARE(line->text(), QStringLiteral("🔊  CABLE C Input"));
        zone.set_source_id(QStringLiteral("mic:gone"));
        card->sync_from_zone();
        QCOMPARE(line->text(), QStringLiteral("🎤  gone"));
        zone.set_source_id(QString());
        card->sync_from_zone();
        QVERIFY(!line->isVisible());

        // A source that plays nothing (its device went) is named in the warning colour, the
        // main source too, until it plays again. The flag stands in for the engine's.
        const auto missing = std::make_shared<std::atomic<bool>>(true);
        zone.set_source_missing(missing);
        card->_refresh_source();
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), QStringLiteral("⚠  Main source: no sound"));
        QVERIFY(line->styleSheet().contains(QLatin1String(theme::ORANGE)));
        zone.set_source_id(CABLE_B_ID); // the engine hands the zone its new source's flag
        zone.set_source_missing(missing);
        card->_refresh_source();
        QCOMPARE(line->text(), QStringLiteral("⚠  CABLE B Input: no sound"));
        missing->store(false);
        card->_refresh_source();
        QCOMPARE(line->text(), QStringLiteral("🔊  CABLE B Input"));
        QVERIFY(!line->styleSheet().contains(QLatin1String(theme::ORANGE)));
    }
};

} // namespace

std::unique_ptr<QObject> make_zone_source_test()
{
    return std::make_unique<ZoneSourceTest>();
}

#include "test_zone_source.moc"
