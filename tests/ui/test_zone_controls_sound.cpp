// The zone controls with real sound on a private PulseAudio server: a device chosen in a zone's
// settings popup makes the zone play the cable's audio; an AUX input routed to that zone from
// the AUX bar adds its microphone; moving the zone to another device in the popup moves both.
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "audio/engine/zone_player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "ui/mic_bar.h"
#include "ui/mic_row.h"
#include "ui/theme.h"
#include "ui/zone_card.h"
#include "ui/zone_settings_popup.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

using namespace test_support;

namespace {

constexpr int RATE = 48000;
constexpr double MUSIC_HZ = 1000.0; // played into the cable
constexpr double MIC_HZ = 440.0; // played into the test microphone

// Amplitude of `freq` in the left channel: the median over 100 ms windows, so one late block
// on a loaded machine does not decide it.
double tone(const std::vector<float> &stereo, double freq)
{
    return window_amplitude(channel_of(stereo, 0), RATE, freq);
}

class ZoneControlsSoundTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PulseServer> _server;

    using Recorders = std::vector<std::unique_ptr<SourceRecorder>>;

    // What each sink plays, recorded together for `ms` from the moment `ready` holds for the
    // recorders (a change just made has come through to the devices that are to play it;
    // waited for up to 5 s). Each recording holds only what came after that moment.
    std::vector<std::vector<float>> record(const QStringList &sinks, int ms,
                                           const std::function<bool(const Recorders &)> &ready)
    {
        Recorders recorders;
        for (const QString &sink : sinks)
            recorders.push_back(
                std::make_unique<SourceRecorder>(*_server, sink + QStringLiteral(".monitor")));
        for (auto &r : recorders)
            if (!r->started())
                return {};
        if (!QTest::qWaitFor([&] { return ready(recorders); }, 5000))
            return {};
        std::vector<std::size_t> from;
        for (auto &r : recorders)
            from.push_back(r->frames_now());
        const auto length = std::size_t(ms) * RATE / 1000;
        const bool recorded = QTest::qWaitFor(
            [&] {
                for (std::size_t i = 0; i < recorders.size(); ++i)
                    if (recorders[i]->frames_now() < from[i] + length)
                        return false;
                return true;
            },
            ms + 5000);
        if (!recorded)
            return {};
        std::vector<std::vector<float>> out;
        for (std::size_t i = 0; i < recorders.size(); ++i) {
            std::vector<float> all = recorders[i]->stop();
            all.erase(all.begin(), all.begin() + long(std::min(all.size(), 2 * from[i])));
            out.push_back(std::move(all));
        }
        return out;
    }

    // Whether the last 200 ms of a recording carry `freq` Hz.
    static bool carries(const SourceRecorder &r, double freq)
    {
        return tone(r.tail(0.2), freq) > 0.05;
    }

private slots:
    void initTestCase()
    {
        // Before anything touches the sound layers: they are probed once per process.
        _server = std::make_unique<PulseServer>();
        if (!_server->running())
            QSKIP(qPrintable(QStringLiteral("no private PulseAudio server: ") + _server->error()));
        _server->add_cable(RATE);
        _server->add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
        _server->add_null_sink(QStringLiteral("terrace"), QStringLiteral("Terrace Speakers"));
        // The test microphone: the monitor of a sink that the test plays a tone into, remapped
        // as a source of its own. Paced by the server's clock like a real input (a sine source
        // delivers its audio in bursts of seconds).
        _server->add_null_sink(QStringLiteral("mic_feed"), QStringLiteral("Mic Feed"));
        QVERIFY(_server->load_module(
                    QStringLiteral("module-remap-source"),
                    {QStringLiteral("master=mic_feed.monitor"), QStringLiteral("source_name=mic1"),
                     QStringLiteral("source_properties=device.description=TestMic")})
                >= 0);
    }

    void popup_device_plays_and_aux_route_adds_and_follows()
    {
        QWidget window; // stands in for the main window
        auto *engine = new AudioEngine(std::make_shared<PulseEndpointLayer>(), &window);
        const DeviceList speakers = engine->get_speakers();
        const DeviceList mics = engine->get_microphones();
        auto *card = new ZoneCard(&engine->zone(0), speakers, &window, engine);
        auto *bar
            = new MicBar({&engine->mic(0), &engine->mic(1)}, engine->zone_list(), mics, &window);
        QObject::connect(bar, &MicBar::mic_device_changed, engine,
                         [engine](int aux, const QString &id) { engine->set_mic_source(aux, id); });
        card->setGeometry(0, 0, 400, 240);
        bar->setGeometry(0, 250, 1400, 140);
        window.resize(1400, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        engine->start();
        engine->set_loopback_source(QStringLiteral("cable"));
        SinkPlayer music(*_server, QStringLiteral("cable"),
                         two_tone(9.0, RATE, MUSIC_HZ, MUSIC_HZ, 0.5f));
        SinkPlayer voice(*_server, QStringLiteral("mic_feed"),
                         two_tone(9.0, RATE, MIC_HZ, MIC_HZ, 0.5f));

        // Zone 0 has no device yet: the bar plays nothing while the music plays in the cable.
        auto heard = record({QStringLiteral("bar"), QStringLiteral("cable")}, 500,
                            [](const Recorders &r) { return carries(*r[1], MUSIC_HZ); });
        QCOMPARE(heard.size(), std::size_t(2));
        QVERIFY(tone(heard[0], MUSIC_HZ) < 0.005);

        // Choose "Bar Speakers" in the popup.
        QTest::mouseClick(card->gear_btn, Qt::LeftButton);
        ZoneSettingsPopup *popup = card->_popup;
        QVERIFY(popup);
        const int bar_item = popup->dev_combo->findData(QStringLiteral("bar"));
        QVERIFY(bar_item > 0);
        popup->dev_combo->setCurrentIndex(bar_item);
        QCOMPARE(engine->zone(0).device_id(), QStringLiteral("bar"));
        heard = record({QStringLiteral("bar")}, 800,
                       [](const Recorders &r) { return carries(*r[0], MUSIC_HZ); });
        QCOMPARE(heard.size(), std::size_t(1));
        // Expected 0.5 at zone volume 0.8 = 0.4. The lower bounds here leave room for the
        // dropped and late blocks of a heavily loaded machine (they cut 100 ms windows short);
        // what is absent stays below 0.005 however busy the machine is.
        const double level = tone(heard[0], MUSIC_HZ);
        QVERIFY2(level > 0.15 && level < 0.45, qPrintable(QString::number(level)));
        QVERIFY(tone(heard[0], MIC_HZ) < 0.005);

        // AUX 1 takes the test microphone and is routed to zone 0 from the bar.
        const int mic_item = bar->rows[0]->dev_combo->findData(QStringLiteral("mic1"));
        QVERIFY(mic_item > 0);
        bar->rows[0]->dev_combo->setCurrentIndex(mic_item);
        QCOMPARE(engine->mic(0).device_id(), QStringLiteral("mic1"));
        QTest::mouseClick(bar->rows[0]->zone_btns[0], Qt::LeftButton);
        QVERIFY(bar->rows[0]->zone_btns[0]->isChecked());
        QCOMPARE(engine->mic(0).active_zones(), std::set<int> {0});
        heard = record({QStringLiteral("bar")}, 800,
                       [](const Recorders &r) { return carries(*r[0], MIC_HZ); });
        QCOMPARE(heard.size(), std::size_t(1));
        // The microphone at AUX volume 0.8 through its output player's fixed 0.8: 0.32.
        QVERIFY2(tone(heard[0], MIC_HZ) > 0.12 && tone(heard[0], MIC_HZ) < 0.36,
                 qPrintable(QString::number(tone(heard[0], MIC_HZ))));
        QVERIFY(tone(heard[0], MUSIC_HZ) > 0.15);

        // The zone moves to the terrace in its popup: its music and its AUX route go along.
        const int terrace_item = popup->dev_combo->findData(QStringLiteral("terrace"));
        popup->dev_combo->setCurrentIndex(terrace_item);
        heard = record(
            {QStringLiteral("bar"), QStringLiteral("terrace")}, 800,
            [](const Recorders &r) { return carries(*r[1], MUSIC_HZ) && carries(*r[1], MIC_HZ); });
        QCOMPARE(heard.size(), std::size_t(2));
        QVERIFY(tone(heard[0], MIC_HZ) < 0.005);
        QVERIFY(tone(heard[0], MUSIC_HZ) < 0.005);
        QVERIFY2(tone(heard[1], MIC_HZ) > 0.12 && tone(heard[1], MIC_HZ) < 0.36,
                 qPrintable(QString::number(tone(heard[1], MIC_HZ))));
        QVERIFY(tone(heard[1], MUSIC_HZ) > 0.15);

        popup->close();
        engine->stop();
    }

    void cleanupTestCase() { _server.reset(); }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theme::install_app_style();
    ZoneControlsSoundTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_zone_controls_sound.moc"
