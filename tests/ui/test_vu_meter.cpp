// The level meter: its fall and peak hold tick by tick, and what it paints.
#include "tests/ui/zone_controls_tests.h"
#include "ui/theme.h"
#include "ui/vu_meter.h"

#include <QColor>
#include <QImage>
#include <QTest>

namespace {

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot it is named after.
class VUMeterTest : public QObject
{
    Q_OBJECT

private slots:
    // set_level moves the bar at once but only ever raises the peak; lowering the peak is left to
    // _decay, which first uses up the hold ticks.
    void silence_after_loud_drops_bar_at_once_and_holds_peak()
    {
        VUMeter meter;
        meter.set_level(0.9);
        meter.set_level(0.0);
        QCOMPARE(meter.level, 0.0);
        QCOMPARE(meter.peak, 0.9);
        for (int tick = 0; tick < VUMeter::PEAK_HOLD_TICKS; ++tick)
            meter._decay();
        QCOMPARE(meter.peak, 0.9); // held for 28 ticks
        meter._decay();
        QVERIFY(qFuzzyCompare(meter.peak, 0.9 - VUMeter::PEAK_FALL));
        // A lower level during the fall leaves the peak alone.
        meter.set_level(0.5);
        QVERIFY(qFuzzyCompare(meter.peak, 0.9 - VUMeter::PEAK_FALL));
        // The hold is still spent, so the 0.5 did not restart it and the peak goes on falling at
        // the next tick.
        QCOMPARE(meter._peak_hold, 0);
    }

    // One _decay call advances both bar and peak, so the first 25 ticks also count towards the
    // peak's hold of 28. With 83 falls leaving something and the 84th nothing, PEAK_FALL must be
    // at least 1/84 and below 1/83.
    void full_bar_empties_in_25_ticks_full_peak_in_28_plus_84()
    {
        VUMeter meter;
        meter.set_level(1.0);
        for (int tick = 1; tick <= 25; ++tick) {
            meter._decay();
            QCOMPARE(VUMeter::lit_width(200, meter.level) > 0, tick < 25);
        }
        for (int tick = 26; tick <= 28 + 84; ++tick) {
            meter._decay();
            QCOMPARE(meter.peak > 0.0, tick < 28 + 84);
        }
        // QCOMPARE compares doubles relatively, so against 0.0 only an exact zero passes, not a
        // small rounding remainder.
        QCOMPARE(meter.level, 0.0);
        meter._decay();
        QCOMPARE(meter.peak, 0.0); // never below 0
    }

    // The level is capped at 1.0 but the peak is stored uncapped; peak_marker_x does the capping
    // when it works out the position.
    void level_above_one_lights_full_width_and_peak_keeps_it()
    {
        VUMeter meter;
        meter.set_level(1.7);
        QCOMPARE(meter.level, 1.0);
        QCOMPARE(meter.peak, 1.7);
        QCOMPARE(VUMeter::peak_marker_x(200, meter.peak), 198);
    }

    // The marker is 2 pixels wide and ends where the peak does: 60 × 0.5 = 30 gives a left edge of
    // 28. Past the end it stays at 200 - 2 = 198, and -1 means that no marker is drawn.
    void marker_position_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("peak");
        QTest::addColumn<int>("left_edge");
        QTest::newRow("full on 200 px") << 200 << 1.0 << 198;
        QTest::newRow("above full") << 200 << 1.5 << 198;
        QTest::newRow("3 px: none") << 200 << 0.015 << -1;
        QTest::newRow("4 px") << 200 << 0.02 << 2;
        QTest::newRow("zero") << 200 << 0.0 << -1;
        QTest::newRow("half of 60") << 60 << 0.5 << 28;
    }
    void marker_position()
    {
        QFETCH(int, width);
        QFETCH(double, peak);
        QFETCH(int, left_edge);
        QCOMPARE(VUMeter::peak_marker_x(width, peak), left_edge);
    }

    void paints_gradient_over_whole_width_and_marker()
    {
        VUMeter meter;
        meter.resize(200, 10);
        const QColor track(QLatin1String(theme::BORDER2));
        const QColor white(QLatin1String(theme::WHITE));

        meter.set_level(1.0);
        QImage full = meter.grab().toImage();
        QCOMPARE(full.pixelColor(199, 5), white);
        QCOMPARE(full.pixelColor(198, 5), white);
        QVERIFY(full.pixelColor(197, 5) != white);
        const QColor at_half = full.pixelColor(100, 5);

        // At half level the lit half keeps the colours it has at full level.
        meter.set_level(0.5);
        QImage half = meter.grab().toImage();
        // The gradient spans the widget, not the lit part; stretched over 100 lit pixels, pixel 90
        // would show a colour from near the end.
        QCOMPARE(half.pixelColor(100 - 10, 5), full.pixelColor(100 - 10, 5));
        QVERIFY(at_half != track);
        QCOMPARE(half.pixelColor(150, 5), track); // unlit
        QCOMPARE(half.pixelColor(199, 5), white); // the peak is still at the end

        // A peak of 3 pixels draws no marker.
        VUMeter quiet;
        quiet.resize(200, 10);
        quiet.set_level(0.015);
        // Dropping the level leaves only the peak of 200 × 0.015 = 3 pixels, so white in the first
        // pixels could only come from a marker.
        quiet.set_level(0.0);
        const QImage none = quiet.grab().toImage();
        for (int x = 0; x < 6; ++x)
            QVERIFY(none.pixelColor(x, 5) != white);
    }
};

} // namespace

// The class is local to its source file, so this function is how other files get the test; the
// caller owns the object.
std::unique_ptr<QObject> make_vu_meter_test()
{
    return std::make_unique<VUMeterTest>();
}

#include "test_vu_meter.moc"
