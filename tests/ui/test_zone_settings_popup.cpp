// The zone settings popup: the device check (which zones may share a device and the message
// when one may not), channel changes re-running it, the equaliser, Reset, and `closed`.
#include "tests/ui/zone_controls_tests.h"

#include "audio/engine/zone_player.h"
#include "ui/elided_combo_box.h"
#include "ui/network_speaker_dialog.h"
#include "ui/source_selector.h"
#include "ui/theme.h"
#include "ui/zone_settings_popup.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <array>
#include <memory>

namespace {

// The popup puts a no-device row before these and an add-speaker row after them, so the selector
// indices used below are 0 for no device, 1 for usb, 2 for hdmi and 3 for the add entry.
const DeviceList SPEAKERS = {
    {QStringLiteral("usb"), QStringLiteral("USB Audio")},
    {QStringLiteral("hdmi"), QStringLiteral("HDMI Output")},
};

// Four zones, none started, so device changes only store the identifier.
struct Zones
{
    // The popup holds raw pointers to these zones, so each test declares its Zones before the
    // popup and the popup is destroyed first.
    std::array<std::unique_ptr<ZonePlayer>, 4> z;
    Zones()
    {
        // Zones count from 0 here but from 1 in messages: index 1 without a usable name appears as
        // "Zone 2".
        for (int i = 0; i < 4; ++i)
            z[std::size_t(i)] = std::make_unique<ZonePlayer>(i);
    }
    // Hands out pointers in index order without giving up ownership. The order matters, because
    // the device check names the first conflicting zone it meets.
    std::vector<ZonePlayer *> all() const
    {
        std::vector<ZonePlayer *> list;
        for (const auto &zone : z)
            list.push_back(zone.get());
        return list;
    }
    ZonePlayer &operator[](int i) { return *z[std::size_t(i)]; }
};

// One other zone's setting: "idx:device:channel:name" ("-" for no device).
struct Other
{
    // Runs from 1 to 3 in the rows below, since zone 0 is the one whose popup is tested.
    int idx;
    QString device, channel, name;
};

} // namespace

// Lets QList<Other> travel through a QVariant, which addColumn and QFETCH need. The macro
// specialises a Qt template and so has to stand at global scope, which is why the unnamed
// namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(QList<Other>)

namespace {

class ZoneSettingsPopupTest : public QObject
{
    Q_OBJECT

private slots:
    // Two zones may share a device only when one plays left and the other right. When the other
    // zone holds a single side, the message offers the opposite one; when it is on stereo no side
    // is free, so the message asks for a different device.
    void device_check_data()
    {
        QTest::addColumn<QString>("mine"); // this zone's (zone 1's) channel
        QTest::addColumn<QList<Other>>("others");
        QTest::addColumn<QString>("expected_device"); // empty: refused
        QTest::addColumn<QString>("message"); // empty: hidden

        const QString usb = QStringLiteral("usb");
        QTest::newRow("stereo against left")
            << QStringLiteral("stereo") << QList<Other> {{1, usb, "left", "Terrace"}} << QString()
            << QStringLiteral(
                   "⚠  Already used by Terrace. Switch this zone to Right channel to share it.");
        QTest::newRow("left with right shares")
            << QStringLiteral("left") << QList<Other> {{1, usb, "right", "Terrace"}} << usb
            << QString();
        QTest::newRow("right with left shares")
            << QStringLiteral("right") << QList<Other> {{2, usb, "left", "Patio"}} << usb
            << QString();
        // Terrace on right goes together with left and is passed over, so the message names Patio,
        // the first zone that really conflicts.
        QTest::newRow("first conflict in zone order")
            << QStringLiteral("left")
            << QList<Other> {{1, usb, "right", "Terrace"}, {2, usb, "left", "Patio"}} << QString()
            << QStringLiteral(
                   "⚠  Already used by Patio. Switch this zone to Right channel to share it.");
        QTest::newRow("same side right")
            << QStringLiteral("right") << QList<Other> {{3, usb, "right", "Lounge"}} << QString()
            << QStringLiteral(
                   "⚠  Already used by Lounge. Switch this zone to Left channel to share it.");
        // The spaces around the name are trimmed for the message.
        QTest::newRow("other on stereo")
            << QStringLiteral("left") << QList<Other> {{1, usb, "stereo", " Bar "}} << QString()
            << QStringLiteral("⚠  Already used by Bar. Choose a different device.");
        // A name of spaces only counts as empty, so the message falls back to the zone number,
        // index 1 plus one.
        QTest::newRow("blank name")
            << QStringLiteral("stereo") << QList<Other> {{1, usb, "stereo", "   "}} << QString()
            << QStringLiteral("⚠  Already used by Zone 2. Choose a different device.");
        QTest::newRow("empty name")
            << QStringLiteral("stereo") << QList<Other> {{3, usb, "left", ""}} << QString()
            << QStringLiteral(
                   "⚠  Already used by Zone 4. Switch this zone to Right channel to share it.");
        // Stereo on both sides is no conflict here, because the device identifiers differ.
        QTest::newRow("other device only")
            << QStringLiteral("stereo") << QList<Other> {{1, "hdmi", "stereo", "TV"}} << usb
            << QString();
    }
    // Sets up all zones first, then opens the popup and picks the device as a user would, so that
    // the choice alone triggers the check.
    void device_check()
    {
        QFETCH(QString, mine);
        QFETCH(QList<Other>, others);
        QFETCH(QString, expected_device);
        QFETCH(QString, message);
        Zones zones;
        zones[0].set_channel(mine);
        for (const Other &o : others) {
            zones[o.idx].load_device_id(o.device);
            zones[o.idx].set_channel(o.channel);
            zones[o.idx].set_name(o.name);
        }
        ZoneSettingsPopup popup(&zones[0], SPEAKERS, zones.all());
        // The zone has no device, so the popup opens on row 0 and this is a real change. QComboBox
        // sends no change signal when the index stays the same.
        popup.dev_combo->setCurrentIndex(1); // "🔊  USB Audio"
        QCOMPARE(zones[0].device_id(), expected_device);
        // The popup is never shown in this test, so isVisible() would be false in every row;
        // isVisibleTo() tells whether the label would appear along with its parent.
        QCOMPARE(popup._conflict_lbl->isVisibleTo(&popup), !message.isEmpty());
        if (!message.isEmpty()) {
            QCOMPARE(popup._conflict_lbl->text(), message);
            // A refused choice does not stay selected: the selector goes back to the no-device
            // row, in step with the empty identifier in the zone.
            QCOMPARE(popup.dev_combo->currentIndex(), 0);
            QCOMPARE(popup.dev_combo->currentText(), ZoneSettingsPopup::NO_DEVICE);
        }
        for (const Other &o : others) // the other zones are never touched
            QCOMPARE(zones[o.idx].device_id(), o.device);
    }

    // A refusal discards the choice for good. Moving to a free side afterwards clears the message,
    // but the user has to pick the device again.
    void channel_click_after_refusal_does_not_bring_device_back()
    {
        Zones zones;
        zones[1].load_device_id(QStringLiteral("usb"));
        zones[1].set_channel(QStringLiteral("left"));
        ZoneSettingsPopup popup(&zones[0], SPEAKERS, zones.all());
        popup.dev_combo->setCurrentIndex(1);
        QVERIFY(popup._conflict_lbl->isVisibleTo(&popup));
        // Right goes together with the left of zone 1, so the conflict is gone, yet the selector
        // already stands on no device and that is what the zone keeps.
        QTest::mouseClick(popup._ch_btns.at(QStringLiteral("right")), Qt::LeftButton);
        QCOMPARE(zones[0].channel(), QStringLiteral("right"));
        QCOMPARE(zones[0].device_id(), QString());
        QVERIFY(!popup._conflict_lbl->isVisibleTo(&popup));
        // Exactly one channel button may be checked, and the style sheet has to follow the checked
        // state on each of them.
        for (const auto &[value, button] : popup._ch_btns) {
            QCOMPARE(button->isChecked(), value == QLatin1String("right"));
            QCOMPARE(button->styleSheet(),
                     ZoneSettingsPopup::_ch_btn_style(value == QLatin1String("right")));
        }
        // Choosing the device again now shares it.
        popup.dev_combo->setCurrentIndex(0);
        // The same choice that was refused on the first channel is accepted now: right here, left
        // in zone 1.
        popup.dev_combo->setCurrentIndex(1);
        QCOMPARE(zones[0].device_id(), QStringLiteral("usb"));
    }

    // Starts from a valid right and left pair on one device, then breaks it by changing the
    // channel rather than the device.
    void channel_change_into_conflict_drops_the_device()
    {
        Zones zones;
        zones[0].load_device_id(QStringLiteral("usb"));
        zones[0].set_channel(QStringLiteral("right"));
        zones[1].load_device_id(QStringLiteral("usb"));
        zones[1].set_channel(QStringLiteral("left"));
        zones[1].set_name(QStringLiteral("Terrace"));
        ZoneSettingsPopup popup(&zones[0], SPEAKERS, zones.all());
        QCOMPARE(popup.dev_combo->currentIndex(), 1);
        // Clicking the button that is already checked must neither uncheck it nor drop the device.
        QTest::mouseClick(popup._ch_btns.at(QStringLiteral("right")), Qt::LeftButton);
        QCOMPARE(zones[0].device_id(), QStringLiteral("usb")); // same channel: kept
        QVERIFY(popup._ch_btns.at(QStringLiteral("right"))->isChecked());
        // Stereo needs both sides and zone 1 holds left, so the check fails, the zone loses its
        // device and the message offers right.
        QTest::mouseClick(popup._ch_btns.at(QStringLiteral("stereo")), Qt::LeftButton);
        QCOMPARE(zones[0].device_id(), QString());
        QCOMPARE(popup._conflict_lbl->text(),
                 QStringLiteral(
                     "⚠  Already used by Terrace. Switch this zone to Right channel to share it."));
    }

    // The last item is not a device: it asks for the dialog, closes the popup and leaves the
    // zone and the selector as they were.
    void add_network_speaker_entry_changes_nothing()
    {
        Zones zones;
        ZonePlayer &zone = zones[0];
        zone.load_device_id(QStringLiteral("hdmi"));
        ZoneSettingsPopup popup(&zone, SPEAKERS, zones.all());
        popup.show();
        // A QSignalSpy counts only from its construction, so both are in place before the entry is
        // chosen.
        QSignalSpy asked(&popup, &ZoneSettingsPopup::add_network_speaker);
        QSignalSpy closed(&popup, &ZoneSettingsPopup::closed);
        popup.dev_combo->setCurrentIndex(popup.dev_combo->count() - 1);
        QCOMPARE(asked.count(), 1);
        QCOMPARE(closed.count(), 1);
        // Row 2 is the HDMI device: the selector has moved back from the add entry to the device
        // in use.
        QCOMPARE(popup.dev_combo->currentIndex(), 2);
        QCOMPARE(zone.device_id(), QStringLiteral("hdmi"));
    }

    // The dialog checks what the user typed before anything is sent to a sound server.
    void network_speaker_dialog_refuses_bad_fields()
    {
        NetworkSpeakerDialog dialog;
        int added = 0;
        connect(&dialog, &NetworkSpeakerDialog::speaker_added, this, [&added] { ++added; });
        // A space in the host, a port above 65535, the highest a port number can be, and a sink
        // name with a quote and a space in it.
        const std::pair<QString, QString> bad[] = {
            {QStringLiteral("garden pc"), QString()},
            {QStringLiteral("pc:70000"), QString()},
            {QStringLiteral("pc"), QStringLiteral("amp' sink_name=x")},
        };
        for (const auto &[host, sink] : bad) {
            dialog.host_edit->setText(host);
            dialog.sink_edit->setText(sink);
            // Runs the handler directly, without a click, so the outcome of the check can be read
            // straight after the call.
            dialog._on_add();
            QVERIFY(dialog.status_lbl->isVisibleTo(&dialog));
            QVERIFY(!dialog.status_lbl->text().isEmpty());
            QVERIFY(dialog.add_btn->isEnabled()); // nothing started
        }
        QCOMPARE(added, 0);
    }

    // A saved device that is missing from the list, for instance one unplugged for now, must
    // survive merely opening the popup.
    void device_not_in_list_is_kept_until_a_choice()
    {
        Zones zones;
        zones[0].load_device_id(QStringLiteral("unplugged"));
        ZoneSettingsPopup popup(&zones[0], SPEAKERS, zones.all());
        QCOMPARE(popup.dev_combo->currentIndex(), 0);
        QCOMPARE(zones[0].device_id(), QStringLiteral("unplugged"));
        // A channel click applies what the selector shows, here the no-device row, and so clears
        // the saved identifier.
        QTest::mouseClick(popup._ch_btns.at(QStringLiteral("left")), Qt::LeftButton);
        QCOMPARE(zones[0].device_id(), QString());
    }

    // Opening the popup only reads the zone. The values are chosen so that a write during
    // construction would show: a slider holds whole decibels and could not give back 2.7.
    void builds_from_the_zone_without_changing_it()
    {
        Zones zones;
        ZonePlayer &zone = zones[2];
        zone.set_name(QStringLiteral("Patio"));
        zone.load_device_id(QStringLiteral("hdmi"));
        zone.set_channel(QStringLiteral("left"));
        zone.eq_bass = 2.7f;
        zone.eq_mid = -12.0f;
        zone.eq_treble = -0.6f;
        ZoneSettingsPopup popup(&zone, SPEAKERS, zones.all());
        QCOMPARE(popup.width(), 360);
        QVERIFY(popup.windowFlags().testFlag(Qt::Popup));
        QVERIFY(popup.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(popup.name_edit->text(), QStringLiteral("Patio"));
        // The no-device row, two speakers and the add entry.
        QCOMPARE(popup.dev_combo->count(), 4);
        QCOMPARE(popup.dev_combo->itemText(2), QStringLiteral("🔊  HDMI Output"));
        QCOMPARE(popup.dev_combo->itemText(3),
                 QStringLiteral("➕  Add a speaker on another computer…"));
        QCOMPARE(popup.dev_combo->currentIndex(), 2);
        QVERIFY(popup._ch_btns.at(QStringLiteral("left"))->isChecked());
        QVERIFY(!popup._ch_btns.at(QStringLiteral("stereo"))->isChecked());
        // The fraction is cut off, not rounded: 2.7 gives 2, and the treble's -0.6 gives 0, shown
        // without a sign as "0 dB".
        QCOMPARE(popup._eq_sliders.at(QStringLiteral("eq_bass"))->value(), 2);
        QCOMPARE(popup._eq_labels.at(QStringLiteral("eq_bass"))->text(), QStringLiteral("+2dB"));
        QCOMPARE(popup._eq_labels.at(QStringLiteral("eq_mid"))->text(), QStringLiteral("-12dB"));
        QCOMPARE(popup._eq_labels.at(QStringLiteral("eq_treble"))->text(), QStringLiteral("0 dB"));
        QCOMPARE(zone.eq_bass.load(), 2.7f); // kept until the slider moves
        QCOMPARE(zone.eq_treble.load(), -0.6f);
        QCOMPARE(zone.device_id(), QStringLiteral("hdmi"));

        // Moving from 2 to 3 is a change, so the slider reports it and the zone's 2.7 is replaced
        // by 3.0.
        popup._eq_sliders.at(QStringLiteral("eq_bass"))->setValue(3);
        QCOMPARE(zone.eq_bass.load(), 3.0f);
        QCOMPARE(popup._eq_labels.at(QStringLiteral("eq_bass"))->text(), QStringLiteral("+3dB"));
        // The name is stored as typed, with its leading space; trimming happens only where the
        // conflict message uses it.
        popup.name_edit->setText(QStringLiteral(" Garden"));
        QCOMPARE(zone.name(), QStringLiteral(" Garden"));
    }

    void fixed_heights_hold_against_the_application_sheet()
    {
        Zones zones;
        ZoneSettingsPopup popup(&zones[0], SPEAKERS, zones.all());
        popup.show();
        // Style sheet sizes and the layout are settled only once the window is shown, so heights
        // are read after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        QCOMPARE(popup.name_edit->height(), 46);
        QCOMPARE(popup.dev_combo->height(), theme::px(ZoneSettingsPopup::DEVICE_HEIGHT));
        QCOMPARE(popup.close_btn->size(), QSize(32, 32));
        QCOMPARE(popup.reset_btn->height(), 22);
        for (const auto &[value, button] : popup._ch_btns)
            QCOMPARE(button->height(), 34);
        QTest::mouseClick(popup._ch_btns.at(QStringLiteral("left")), Qt::LeftButton);
        for (const auto &[value, button] : popup._ch_btns) // restyled, still 34
            QCOMPARE(button->height(), 34);
        // The whole contents, also on a small screen (the offscreen one is 800 × 600) and with
        // the conflict message shown.
        zones[1].load_device_id(QStringLiteral("usb"));
        // Zone 1 now holds this device, so the choice is refused and the message takes up room in
        // the layout.
        popup.dev_combo->setCurrentIndex(1);
        QVERIFY(popup._conflict_lbl->isVisible());
        // Equal heights mean that the popup grew to fit the message instead of squeezing the other
        // rows.
        QCOMPARE(popup.height(), popup.layout()->totalHeightForWidth(ZoneSettingsPopup::WIDTH));
        // QWidget::adjustSize() limits a window to two thirds of the screen, 400 of 600 px here; a
        // taller popup shows that this limit does not cut the contents.
        QVERIFY(popup.height() > 400);
        popup.close();
    }

    // At every scale the device selector is as tall as its scaled font and padding need, so
    // its text is never cut (at 1.6 an unscaled 44 px left 14 px for a 21 px font).
    void device_selector_fits_its_text_at_every_scale()
    {
        const auto restore = qScopeGuard([] {
            theme::detail::set_scale(1.0);
            theme::install_app_style();
        });
        for (const double scale : {0.82, 1.0, 1.6}) {
            theme::detail::set_scale(scale);
            theme::install_app_style();
            Zones zones;
            ZoneSettingsPopup popup(&zones[0], SPEAKERS, zones.all());
            popup.show();
            QVERIFY(QTest::qWaitForWindowExposed(&popup));
            QCOMPARE(popup.dev_combo->height(), theme::px(ZoneSettingsPopup::DEVICE_HEIGHT));
            QCOMPARE(popup.source_sel->combo->height(), popup.dev_combo->height());
            // Room inside the border and padding for a line of the selector's own font.
            const int inner = popup.dev_combo->height() - 2 * 2 - 2 * theme::px(8);
            const int line = QFontMetrics(popup.dev_combo->font()).height();
            QVERIFY2(inner >= line,
                     qPrintable(QStringLiteral("scale %1: %2 px for a %3 px line")
                                    .arg(scale)
                                    .arg(inner)
                                    .arg(line)));
            popup.close();
        }
    }

    void long_device_names_are_cut_to_34()
    {
        Zones zones;
        const QString name35 = QStringLiteral("Speakers (High Definition Audio 12)");
        // Guards the test's own data: the name has to be exactly one character over the limit.
        QCOMPARE(name35.size(), 35);
        ZoneSettingsPopup popup(&zones[0], {{QStringLiteral("x"), name35}}, zones.all());
        // 33 characters and the ellipsis make 34; the icon and the spaces before the name are not
        // counted.
        QCOMPARE(popup.dev_combo->itemText(1),
                 QStringLiteral("🔊  ") + name35.left(33) + QChar(0x2026));
    }

    void reset_sets_every_gain_to_zero()
    {
        Zones zones;
        ZonePlayer &zone = zones[0];
        ZoneSettingsPopup popup(&zone, SPEAKERS, zones.all());
        // Bass and mid are moved away from zero in both directions, while treble stays at 0 and
        // must still be 0 after Reset.
        popup._eq_sliders.at(QStringLiteral("eq_bass"))->setValue(5);
        popup._eq_sliders.at(QStringLiteral("eq_mid"))->setValue(-3);
        QCOMPARE(zone.eq_mid.load(), -3.0f);
        QTest::mouseClick(popup.reset_btn, Qt::LeftButton);
        // Sliders and labels are keyed by the same field name, so each label is checked against
        // its own slider.
        for (const auto &[field, slider] : popup._eq_sliders) {
            QCOMPARE(slider->value(), 0);
            QCOMPARE(popup._eq_labels.at(field)->text(), QStringLiteral("0 dB"));
        }
        QCOMPARE(zone.eq_bass.load(), 0.0f);
        QCOMPARE(zone.eq_mid.load(), 0.0f);
        QCOMPARE(zone.eq_treble.load(), 0.0f);
    }

    void closed_is_sent_once_whatever_closes_it_data()
    {
        QTest::addColumn<int>("way");
        // The numbers select the case in the switch of the test; 3 falls to its default branch.
        QTest::newRow("close button") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("close()") << 2;
        QTest::newRow("hidden") << 3;
    }
    void closed_is_sent_once_whatever_closes_it()
    {
        QFETCH(int, way);
        Zones zones;
        ZoneSettingsPopup popup(&zones[0], SPEAKERS, zones.all());
        QSignalSpy closed(&popup, &ZoneSettingsPopup::closed);
        popup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        switch (way) {
        case 0:
            QTest::mouseClick(popup.close_btn, Qt::LeftButton);
            break;
        case 1:
            popup.name_edit->setFocus();
            // The key goes to the line edit, not to the popup, because that is where the focus is
            // while a name is typed.
            QTest::keyClick(popup.name_edit, Qt::Key_Escape);
            break;
        case 2:
            popup.close();
            break;
        default:
            popup.hide();
        }
        QVERIFY(!popup.isVisible());
        // Closing a visible widget also hides it, so a popup that reported both events would be
        // counted twice.
        QCOMPARE(closed.size(), 1);
        // Closing a popup that is already hidden must not send the signal again.
        popup.close();
        QCOMPARE(closed.size(), 1);
    }
};

} // namespace

// Stands outside the unnamed namespace so that the test main can link to it while the class stays
// private to this file. The caller owns the object.
std::unique_ptr<QObject> make_zone_settings_popup_test()
{
    return std::make_unique<ZoneSettingsPopupTest>();
}

#include "test_zone_settings_popup.moc"
