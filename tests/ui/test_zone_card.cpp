// The zone card: initial values that leave the zone untouched, volume and mute written to the
// zone, the muted look and level, the popup's opening and placement, names, and the sync seam
// used by the remote control.
#include "tests/ui/zone_controls_tests.h"

#include "audio/engine/audio_engine.h"
#include "audio/engine/zone_player.h"
#include "ui/elided_label.h"
#include "ui/vu_meter.h"
#include "ui/zone_card.h"
#include "ui/zone_settings_popup.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QWindow>

namespace {

const QString GREEN_BORDER = QStringLiteral("rgba(29, 185, 84, 51)");
const QString RED_BORDER = QStringLiteral("rgba(239, 68, 68, 51)");
const QString ACTIVE = QStringLiteral("🔊   ACTIVE");
const QString MUTED = QStringLiteral("🔇   MUTED");

class ZoneCardTest : public QObject
{
    Q_OBJECT

private slots:
    void initial_values_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("slider");
        QTest::addColumn<QString>("label");
        QTest::newRow("0.29") << 0.29f << false << 29 << QStringLiteral("29%");
        QTest::newRow("0.8") << 0.8f << false << 80 << QStringLiteral("80%");
        QTest::newRow("half to even") << 0.125f << false << 12 << QStringLiteral("12%");
        QTest::newRow("muted") << 0.5f << true << 50 << QStringLiteral("50%");
    }
    void initial_values()
    {
        QFETCH(float, volume);
        QFETCH(bool, muted);
        QFETCH(int, slider);
        QFETCH(QString, label);
        ZonePlayer zone(1, QStringLiteral("Terrace"));
        zone.volume = volume;
        zone.muted = muted;
        ZoneCard card(&zone, {});
        QCOMPARE(card.vol_slider->value(), slider);
        QCOMPARE(card.vol_lbl->text(), label);
        QCOMPARE(card.name_lbl->text(), QStringLiteral("Terrace"));
        QCOMPARE(card.mute_btn->isChecked(), muted);
        QCOMPARE(card.mute_btn->text(), muted ? MUTED : ACTIVE);
        QVERIFY(card.styleSheet().contains(muted ? RED_BORDER : GREEN_BORDER));
        QCOMPARE(card.objectName(), QStringLiteral("ZoneCard"));
        // Building the card wrote nothing back.
        QCOMPARE(zone.volume.load(), volume);
        QCOMPARE(zone.muted.load(), muted);
        QCOMPARE(zone.name(), QStringLiteral("Terrace"));
    }

    void slider_and_mute_write_the_zone_and_switch_styles()
    {
        ZonePlayer zone(0);
        ZoneCard card(&zone, {});
        card.vol_slider->setValue(0);
        QCOMPARE(zone.volume.load(), 0.0f);
        QCOMPARE(card.vol_lbl->text(), QStringLiteral("0%"));
        QCOMPARE(zone.muted.load(), false); // volume 0 is not mute
        QCOMPARE(card.mute_btn->text(), ACTIVE);
        card.vol_slider->setValue(37);
        QCOMPARE(zone.volume.load(), 0.37f);

        QTest::mouseClick(card.mute_btn, Qt::LeftButton);
        QCOMPARE(zone.muted.load(), true);
        QCOMPARE(card.mute_btn->text(), MUTED);
        QVERIFY(card.styleSheet().contains(RED_BORDER));
        QVERIFY(card.mute_btn->styleSheet().contains(QStringLiteral("#3d0f0f")));
        QTest::mouseClick(card.mute_btn, Qt::LeftButton);
        QCOMPARE(zone.muted.load(), false);
        QCOMPARE(card.mute_btn->text(), ACTIVE);
        QVERIFY(card.styleSheet().contains(GREEN_BORDER));
        QVERIFY(card.mute_btn->styleSheet().contains(QStringLiteral("#0a2e1a")));
    }

    void muted_card_shows_level_zero()
    {
        ZonePlayer zone(0);
        ZoneCard card(&zone, {});
        card.update_level(0.7);
        QCOMPARE(card.vu->level, 0.7);
        QTest::mouseClick(card.mute_btn, Qt::LeftButton);
        card.update_level(0.9);
        QCOMPARE(card.vu->level, 0.0);
        QCOMPARE(card.vu->peak, 0.7); // the marker holds and falls on its own
    }

    void sync_from_zone_aligns_without_writing_back()
    {
        ZonePlayer zone(2);
        ZoneCard card(&zone, {});
        // Changed from elsewhere (the phone): exact values the slider cannot show.
        zone.volume = 0.293f;
        zone.muted = true;
        card.sync_from_zone();
        QCOMPARE(card.vol_slider->value(), 29);
        QCOMPARE(card.vol_lbl->text(), QStringLiteral("29%"));
        QVERIFY(card.mute_btn->isChecked());
        QCOMPARE(card.mute_btn->text(), MUTED);
        QVERIFY(card.styleSheet().contains(RED_BORDER));
        QCOMPARE(zone.volume.load(), 0.293f);

        // Halves go to the even step; the card's handlers never run, so nothing is written back.
        QSignalSpy slider_moves(card.vol_slider, &QSlider::valueChanged);
        QSignalSpy mute_toggles(card.mute_btn, &QPushButton::toggled);
        for (const auto &[volume, shown] : {std::pair {0.125f, 12}, {0.375f, 38}, {0.555f, 56}}) {
            zone.volume = volume;
            zone.muted = false;
            card.sync_from_zone();
            QCOMPARE(card.vol_slider->value(), shown);
            QCOMPARE(card.vol_lbl->text(), QStringLiteral("%1%").arg(shown));
            QCOMPARE(card.mute_btn->text(), ACTIVE);
            QCOMPARE(zone.volume.load(), volume);
        }
        QCOMPARE(slider_moves.count(), 0);
        QCOMPARE(mute_toggles.count(), 0);

        // Nothing changed: nothing is touched.
        card.vol_lbl->setText(QStringLiteral("untouched"));
        card.sync_from_zone();
        QCOMPARE(card.vol_lbl->text(), QStringLiteral("untouched"));
    }

    // The card's slider stops at the zone's limit; the popup's "Max volume" moves the limit and
    // the card follows at once, lowering the volume when the limit goes below it.
    void volume_limit_bounds_the_slider_and_the_popup_sets_it()
    {
        ZonePlayer zone(0);
        zone.volume = 0.5f;
        zone.set_max_volume(0.7f);
        ZoneCard card(&zone, {});
        QCOMPARE(card.vol_slider->maximum(), 70);
        card.vol_slider->setValue(95);
        QCOMPARE(card.vol_slider->value(), 70);
        QCOMPARE(zone.volume.load(), 0.7f);

        QTest::mouseClick(card.gear_btn, Qt::LeftButton);
        QVERIFY(card._popup);
        QSlider *limit = card._popup->max_vol_slider;
        QCOMPARE(limit->minimum(), 5);
        QCOMPARE(limit->maximum(), 100);
        QCOMPARE(limit->value(), 70);
        limit->setValue(40);
        QCOMPARE(card._popup->max_vol_lbl->text(), QStringLiteral("40%"));
        QCOMPARE(zone.max_volume.load(), 0.4f);
        QCOMPARE(zone.volume.load(), 0.4f);
        QCOMPARE(card.vol_slider->maximum(), 40);
        QCOMPARE(card.vol_slider->value(), 40);
        QCOMPARE(card.vol_lbl->text(), QStringLiteral("40%"));
        // Raising it again leaves the volume where it is.
        limit->setValue(90);
        QCOMPARE(zone.volume.load(), 0.4f);
        QCOMPARE(card.vol_slider->maximum(), 90);
        card._popup->close();

        // A limit changed elsewhere reaches the card when it syncs.
        zone.set_max_volume(0.25f);
        card.sync_from_zone();
        QCOMPARE(card.vol_slider->maximum(), 25);
        QCOMPARE(card.vol_slider->value(), 25);
        QCOMPARE(zone.volume.load(), 0.25f);
    }

    void popup_placement_data()
    {
        QTest::addColumn<QRect>("gear");
        QTest::addColumn<QRect>("expected");
        const QSize popup(360, 480);
        // Room below: right edges lined up, 6 pixels below the gear's last row.
        QTest::newRow("below") << QRect(666, 20, 34, 34) << QRect(QPoint(340, 59), popup);
        // No room below (a 600-pixel screen): above the gear.
        QTest::newRow("above") << QRect(666, 520, 34, 34) << QRect(QPoint(340, 34), popup);
        // Room neither below nor above: as low as fits.
        QTest::newRow("as low as fits")
            << QRect(666, 300, 34, 34) << QRect(QPoint(340, 600 - 480), popup);
        // A gear near the left edge: kept on screen.
        QTest::newRow("left edge") << QRect(10, 20, 34, 34) << QRect(QPoint(0, 59), popup);
    }
    void popup_placement()
    {
        QFETCH(QRect, gear);
        QFETCH(QRect, expected);
        const QRect screen(0, 0, 1000, 600);
        const QPoint under
            = ZoneSettingsPopup::position_under(gear.bottomLeft(), gear.width(), 360);
        const QRect placed
            = ZoneSettingsPopup::fit_to_screen(QRect(under, QSize(360, 480)), gear, screen);
        QCOMPARE(placed, expected);
        QVERIFY(screen.contains(placed));
    }

    void gear_opens_popup_names_follow_and_closing_resets_label()
    {
        QWidget window;
        auto *engine = new AudioEngine(&window);
        ZonePlayer &zone = engine->zone(1);
        zone.set_name(QStringLiteral("Bar"));
        auto *card = new ZoneCard(&zone, {{QStringLiteral("s1"), QStringLiteral("Speakers")}},
                                  &window, engine);
        window.resize(500, 300);
        card->setGeometry(100, 50, 360, 220);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy names(card, &ZoneCard::name_changed);

        QTest::mouseClick(card->gear_btn, Qt::LeftButton);
        QPointer<ZoneSettingsPopup> popup = card->_popup;
        QVERIFY(popup);
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->parentWidget(), &window);
        QCOMPARE(popup->_all_players.size(), std::size_t(4)); // the window's engine zones
        const QPoint gear_corner
            = card->gear_btn->mapToGlobal(QPoint(0, card->gear_btn->height() - 1));
        const QRect screen = card->gear_btn->screen()->availableGeometry();
        const QRect expected = ZoneSettingsPopup::fit_to_screen(
            QRect(ZoneSettingsPopup::position_under(gear_corner, card->gear_btn->width(),
                                                    ZoneSettingsPopup::WIDTH),
                  popup->size()),
            QRect(card->gear_btn->mapToGlobal(QPoint(0, 0)), card->gear_btn->size()), screen);
        QCOMPARE(popup->pos(), expected.topLeft());
        QVERIFY(screen.contains(popup->geometry()));

        popup->name_edit->setText(QStringLiteral("  VIP  "));
        QCOMPARE(zone.name(), QStringLiteral("  VIP  "));
        QCOMPARE(card->name_lbl->text(), QStringLiteral("  VIP  "));
        popup->name_edit->clear();
        QCOMPARE(zone.name(), QString());
        QCOMPARE(card->name_lbl->text(), QString());
        QCOMPARE(names.size(), 2);
        QCOMPARE(names.at(1).at(0).toInt(), 1);
        QCOMPARE(names.at(1).at(1).toString(), QString());

        // A real click on the gear while the popup is open (through the window system, as a
        // user's click): the popup closes and the gear does not reopen it.
        const QPoint gear_at = card->gear_btn->mapTo(&window, card->gear_btn->rect().center());
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, gear_at);
        QTRY_VERIFY(!popup); // closed, then destroyed
        QVERIFY(!card->_popup);
        QCOMPARE(card->name_lbl->text(), QString());

        // The next click builds a fresh popup from the zone; a click while it is visible only
        // closes it.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, gear_at);
        popup = card->_popup;
        QVERIFY(popup && popup->isVisible());
        QCOMPARE(popup->name_edit->text(), QString());
        card->_toggle_popup();
        QVERIFY(popup && !popup->isVisible());
        QTRY_VERIFY(!popup);
        QVERIFY(!card->_popup);
    }

    void card_without_engine_gives_popup_no_zones()
    {
        QWidget window;
        ZonePlayer zone(0);
        auto *card = new ZoneCard(&zone, {}, &window);
        window.show();
        QTest::mouseClick(card->gear_btn, Qt::LeftButton);
        QVERIFY(card->_popup);
        QVERIFY(card->_popup->_all_players.empty());
        card->_popup->close();
    }

    void long_name_does_not_widen_the_card()
    {
        ZonePlayer zone(0, QString(200, QLatin1Char('W')));
        ZoneCard card(&zone, {});
        QVERIFY(card.minimumSizeHint().width() < 600);
        card.resize(400, 220);
        card.grab(); // paints the label, cut
        QVERIFY(card.name_lbl->elided());
        QCOMPARE(card.name_lbl->text(), zone.name());
    }
};

} // namespace

std::unique_ptr<QObject> make_zone_card_test()
{
    return std::make_unique<ZoneCardTest>();
}

#include "test_zone_card.moc"
