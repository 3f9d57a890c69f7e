#pragma once

// The real-sound fixture of the AUX tests: a private PulseAudio server, null sinks z0-z3 as zone
// devices and, as microphones mic1 and mic2, sources remapped from the null sinks micbus1 and
// micbus2 that a test plays tones or clicks into. (module-sine-source is no use here: it has a
// fixed latency of two seconds and delivers its sound in bursts that overflow the output
// players' queues.) Recordings show what each zone's device plays.
#include "audio/engine/audio_engine.h"
#include "tests/audio/zone_ready.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace mic_test {

using namespace test_support;
using namespace std::chrono_literals;

constexpr int RATE = 48000;
constexpr double AUX1_HZ = 440.0;
constexpr double AUX2_HZ = 1000.0;
constexpr float OUTPUT_PLAYER_GAIN = 0.8f; // an AUX output player's fixed volume

// Names of this process's threads (Linux).
inline std::vector<QString> thread_names()
{
    std::vector<QString> names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            names.push_back(QString::fromUtf8(comm.readAll()).trimmed());
    }
    return names;
}

inline long count_threads(const QString &name)
{
    const auto names = thread_names();
    return std::count(names.begin(), names.end(), name);
}

// Amplitude of `freq` in the left channel: the median over 100 ms windows (a whole number of
// cycles of both test tones), so a late block or two on a loaded machine does not decide it.
// An output follows its device's clock by up to 0.3 % in pitch (hardest in the seconds after
// it lands), which over 100 ms costs a fixed-frequency measure up to 14 % at 1 kHz, so the
// tone is searched for within that much.
inline double tone(const std::vector<float> &stereo, double freq)
{
    return window_amplitude(channel_of(stereo, 0), RATE, freq, 0.5, 4800, 0.003);
}

// Level signals of the AUX indices, counted as the GUI thread receives them (the engine emits
// them on its level timer, so waits here run this thread's events).
struct LevelProbe
{
    std::atomic<int> count[2] {0, 0};
    std::atomic<float> last[2] {-1.0f, -1.0f};
    std::atomic<int> other {0}; // any index other than 4 and 5

    void attach(AudioEngine &engine)
    {
        QObject::connect(&engine, &AudioEngine::level_signal, [this](int idx, float level) {
            if (idx == 4 || idx == 5) {
                last[idx - 4].store(level);
                count[idx - 4].fetch_add(1);
            } else {
                other.fetch_add(1);
            }
        });
    }
    // Waits until AUX `aux` has reported `n` more levels (each after at least one new block).
    bool wait_blocks(int aux, int n, std::chrono::milliseconds timeout = 5s)
    {
        const int target = count[aux].load() + n;
        return wait_with_events([&] { return count[aux].load() >= target; }, timeout);
    }
};

class MicSound : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new PulseServer;
        if (!s_server->running())
            return;
        for (const char *sink : {"z0", "z1", "z2", "z3"})
            s_server->add_null_sink(QString::fromLatin1(sink),
                                    QStringLiteral("Zone sink %1").arg(QLatin1String(sink)));
        // Microphone micN: the sound played into the null sink micbusN, on one channel as a USB
        // microphone has (the servers mix stereo down to mono differently: PulseAudio keeps the
        // level of a sine on both channels, PipeWire raises it by 3 dB).
        for (int n : {1, 2}) {
            const QString bus = QStringLiteral("micbus%1").arg(n);
            s_server->add_null_sink(bus, QStringLiteral("Mic bus %1").arg(n));
            s_server->load_module(
                QStringLiteral("module-remap-source"),
                {QStringLiteral("master=%1.monitor").arg(bus),
                 QStringLiteral("source_name=mic%1").arg(n), QStringLiteral("channels=1"),
                 QStringLiteral("channel_map=mono"),
                 QStringLiteral("source_properties='device.description=\"Test Mic %1\"'").arg(n)});
        }
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!s_server->running())
            GTEST_SKIP() << s_server->error().toStdString();
    }
    void TearDown() override { _feeds.clear(); }

    // Plays the test tones into the microphones for `seconds`: AUX1_HZ on mic1, AUX2_HZ on
    // mic2, at peak `amp`.
    void feed_tones(double seconds = 20.0, float amp = 0.5f)
    {
        _feeds.push_back(std::make_unique<SinkPlayer>(
            *s_server, QStringLiteral("micbus1"), two_tone(seconds, RATE, AUX1_HZ, AUX1_HZ, amp)));
        _feeds.push_back(std::make_unique<SinkPlayer>(
            *s_server, QStringLiteral("micbus2"), two_tone(seconds, RATE, AUX2_HZ, AUX2_HZ, amp)));
        // pacat takes a moment to start: wait until both microphones carry their tones.
        SourceRecorder mic1(*s_server, QStringLiteral("mic1"));
        SourceRecorder mic2(*s_server, QStringLiteral("mic2"));
        EXPECT_TRUE(wait_until([&] { return mic1.sounding(0.1) && mic2.sounding(0.1); }, 5s))
            << "the microphones play";
    }

    // Records the monitors of `sinks` at once for `seconds`, from the moment each of `sounding`
    // (a subset of `sinks`) carries sound: a change made just before (a route, a mute, a
    // device) has reached the devices that are to play. Waits up to 5 s for that. One
    // recording per sink, in order, each only what came after that moment.
    static std::vector<std::vector<float>> record(const std::vector<QString> &sinks,
                                                  const std::vector<QString> &sounding = {},
                                                  double seconds = 0.8)
    {
        std::vector<std::unique_ptr<SourceRecorder>> recorders;
        for (const QString &sink : sinks)
            recorders.push_back(
                std::make_unique<SourceRecorder>(*s_server, sink + QStringLiteral(".monitor")));
        for (auto &r : recorders)
            EXPECT_TRUE(r->started());
        const bool heard = wait_until(
            [&] {
                for (std::size_t i = 0; i < sinks.size(); ++i)
                    if (std::find(sounding.begin(), sounding.end(), sinks[i]) != sounding.end()
                        && !recorders[i]->sounding(0.1, 0.02))
                        return false;
                return true;
            },
            5s);
        EXPECT_TRUE(heard) << "the devices that are to play carry sound";
        std::vector<std::size_t> from;
        for (auto &r : recorders)
            from.push_back(r->frames_now());
        // `seconds` recorded by every recorder (on a loaded machine parec delivers late).
        const auto length = std::size_t(seconds * RATE);
        EXPECT_TRUE(wait_until(
            [&] {
                for (std::size_t i = 0; i < recorders.size(); ++i)
                    if (recorders[i]->frames_now() < from[i] + length)
                        return false;
                return true;
            },
            std::chrono::milliseconds(int(seconds * 1000)) + 5s));
        std::vector<std::vector<float>> out;
        for (std::size_t i = 0; i < recorders.size(); ++i) {
            std::vector<float> all = recorders[i]->stop();
            all.erase(all.begin(), all.begin() + long(std::min(all.size(), 2 * from[i])));
            out.push_back(std::move(all));
        }
        return out;
    }

    // The peak amplitude of a test microphone, as recorded straight from it.
    static double mic_amplitude(const QString &source, double freq)
    {
        // Its steady tone: the last half second once all of it carries sound (a stall of the
        // test's player on a loaded machine would read low, and every gain after it wrong).
        SourceRecorder r(*s_server, source);
        EXPECT_TRUE(r.started());
        EXPECT_TRUE(wait_until([&] { return r.sounding(0.5, 0.05); }, 5s));
        return tone(r.tail(0.5), freq);
    }

    static inline PulseServer *s_server = nullptr;
    std::vector<std::unique_ptr<SinkPlayer>> _feeds;
};

} // namespace mic_test
