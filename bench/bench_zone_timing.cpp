// Measures how the zones sit in time on a private PulseAudio server and prints the figures:
//   delay  - cable -> zone delay (median, p95) per zone on three fresh engine starts, the skew
//            between zones (also after a zone's device is changed), and the server's own
//            module-loopback (default settings) on the same route in the same run;
//   cpu    - CPU of this process and of the server for three zones and one AUX route, beside
//            four loopback modules doing the same routing, and the events the GUI thread is
//            handed per second (its loop runs with receivers of the levels and the spectrum);
//   drift  - clicks and gaps of a steady 997 Hz sine played for N seconds (default 180) on a
//            zone whose device runs 2000 ppm slow, then 2000 ppm fast (a pipe sink read at that
//            pace), with the cable's own monitor as the reference.
//   continuity - clicks and gap windows per minute of a steady 997 Hz sine played for N seconds
//            (default 180) on three zones, on the cable itself and through the server's own
//            module-loopback latency_msec=40, all in one recording (run it beside a load with
//            bench/load.sh to see what a busy machine does). On PipeWire, or with
//            VELMORA_BENCH_SEPARATE set, each device is a null sink recorded by itself.
// Every device is a remap sink of one many-channel null sink ("meter"), so one recording of the
// meter's monitor holds the cable and every zone sample-aligned: delays and skews come from
// cross-correlating noise bursts in that one recording, with no clock to line up.
//   aux    - the microphone's delay to two zones and their skew on three fresh starts, and the
//            continuity of a sine through it for N seconds (default 60), beside the server's own
//            module-loopback latency_msec=20 from the same microphone (VELMORA_AUX_LATENCY_MS
//            sets the AUX path's delay); on PipeWire (or with VELMORA_BENCH_SEPARATE) only the
//            continuity, each device a null sink recorded by itself.
//   sourcedelay - the delay mode's zones on a source of their own (the speaker "porch", whose
//            sound is captured) instead of the cable: each zone's delay from porch and the skew.
// Usage: bench_zone_timing [delay|sourcedelay|cpu|drift|continuity|aux|all] [seconds] (default
// all: delay and cpu).
// Prints figures; never fails on them.
#include "bench/figures.h"
#include "bench/quantile.h"
#include "bench/zone_timing_engine.h"
#include "tests/support/continuity.h"
#include "tests/support/drift_device.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <unistd.h>

using bench::cpu_seconds;
using bench::print_per_minute;
using bench::quantile;
using namespace test_support;

namespace {

constexpr int RATE = 48000;
constexpr int METER_CHANNELS = 16;

struct Device
{
    const char *name;
    int rate;
    int channel; // first meter channel
};

// Zones 1-3, the device zone 2 moves to, and the two loopback-module targets.
const Device CABLE {"cable", 48000, 0};
const Device DEVICES[] = {{"bar", 48000, 2},   {"terrace", 44100, 4}, {"lounge", 48000, 6},
                          {"porch", 44100, 8}, {"lb48", 48000, 10},   {"lb44", 44100, 12}};
// What the AUX measurement plays into: its monitor, remapped, is the microphone "auxmic".
const Device MICBUS {"micbus", 48000, 14};

void add_devices(PulseServer &server)
{
    QStringList map;
    for (int i = 0; i < METER_CHANNELS; ++i)
        map << QStringLiteral("aux%1").arg(i);
    server.load_module(QStringLiteral("module-null-sink"),
                       {QStringLiteral("sink_name=meter"), QStringLiteral("rate=48000"),
                        QStringLiteral("format=float32le"),
                        QStringLiteral("channels=%1").arg(METER_CHANNELS),
                        QStringLiteral("channel_map=") + map.join(',')});
    auto remap = [&](const Device &d, const QString &description) {
        server.load_module(
            QStringLiteral("module-remap-sink"),
            {QStringLiteral("sink_name=") + d.name, QStringLiteral("master=meter"),
             QStringLiteral("channels=2"), QStringLiteral("rate=%1").arg(d.rate),
             QStringLiteral("remix=no"), QStringLiteral("channel_map=front-left,front-right"),
             QStringLiteral("master_channel_map=aux%1,aux%2").arg(d.channel).arg(d.channel + 1),
             QStringLiteral("sink_properties='device.description=\"%1\"'").arg(description)});
    };
    remap(CABLE, QStringLiteral("CABLE Input (Test Cable)"));
    remap(MICBUS, QStringLiteral("Microphone bus"));
    server.load_module(QStringLiteral("module-remap-source"),
                       {QStringLiteral("master=micbus.monitor"),
                        QStringLiteral("source_name=auxmic"), QStringLiteral("channels=1"),
                        QStringLiteral("source_properties='device.description=\"Test Mic\"'")});
    for (const Device &d : DEVICES)
        remap(d, QString::fromLatin1(d.name));
    server.add_sine_source(QStringLiteral("mic1"), QStringLiteral("Test Microphone"), 440);
}

// `count` bursts of white noise, 5 ms each, one every `spacing` seconds.
std::vector<float> bursts(int count, double spacing)
{
    const std::size_t frames = std::size_t((count + 1) * spacing * RATE);
    std::vector<float> out(frames * 2, 0.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
    for (int k = 0; k < count; ++k) {
        const std::size_t at = std::size_t((0.5 + k * spacing) * RATE);
        for (std::size_t i = 0; i < 240; ++i)
            out[2 * (at + i)] = out[2 * (at + i) + 1] = noise(rng);
    }
    return out;
}

std::vector<float> meter_channel(const std::vector<float> &rec, int ch)
{
    std::vector<float> out(rec.size() / METER_CHANNELS);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = rec[i * METER_CHANNELS + std::size_t(ch)];
    return out;
}

// Delay in ms of each burst of `cable` in `zone`; NaN where a burst did not arrive.
std::vector<double> burst_delays(const std::vector<float> &cable, const std::vector<float> &zone)
{
    std::vector<double> delays;
    std::size_t from = 0;
    for (;;) {
        auto it = std::find_if(cable.begin() + long(from), cable.end(),
                               [](float v) { return std::fabs(v) > 0.3f; });
        if (it == cable.end())
            break;
        const std::size_t onset = std::size_t(it - cable.begin());
        from = onset + RATE / 2;
        if (onset < 480 || onset + 480 > cable.size())
            continue;
        const std::vector<float> ref(cable.begin() + long(onset - 48),
                                     cable.begin() + long(onset + 432));
        // Rough arrival: the first loud sample after the onset (within 900 ms).
        const std::size_t end = std::min(zone.size(), onset + std::size_t(0.9 * RATE));
        std::size_t rough = onset;
        while (rough < end && std::fabs(zone[rough]) < 0.1f)
            ++rough;
        if (rough >= end || rough < onset + 0) {
            delays.push_back(NAN);
            continue;
        }
        const std::size_t start = rough > onset + 480 ? rough - 480 : onset;
        const std::vector<float> win(zone.begin() + long(start),
                                     zone.begin() + long(std::min(zone.size(), start + 1440)));
        const long lag = best_lag(ref, win, 960);
        delays.push_back(lag < 0 ? NAN
                                 : double(long(start) + lag - long(onset - 48)) * 1000.0 / RATE);
    }
    return delays;
}

// Largest distance between any two of the zones' delays, per burst.
std::vector<double> skews(const std::vector<std::vector<double>> &zones)
{
    std::vector<double> out;
    for (std::size_t k = 0; k < zones.front().size(); ++k) {
        double lo = INFINITY, hi = -INFINITY;
        for (const auto &z : zones) {
            if (k >= z.size() || std::isnan(z[k]))
                return out;
            lo = std::min(lo, z[k]);
            hi = std::max(hi, z[k]);
        }
        out.push_back(hi - lo);
    }
    return out;
}

// A pulse client process against the private server.
std::unique_ptr<QProcess> client(PulseServer &server, const QString &program,
                                 const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), server.address());
    p->setProcessEnvironment(env);
    if (program == QLatin1String("pacat"))
        p->setStandardInputFile(QStringLiteral("/dev/zero"));
    else
        p->setStandardOutputFile(server.home() + QStringLiteral("/meter.raw"));
    p->start(program, args);
    p->waitForStarted(5000);
    return p;
}

void end(QProcess &p)
{
    p.terminate();
    if (!p.waitForFinished(2000))
        p.kill();
    p.waitForFinished(2000);
}

// Records the whole meter, channels by position and never remixed, while `signal` plays into
// the cable, and `after_ms` longer.
std::vector<float> record_meter(PulseServer &server, const std::vector<float> &signal, int after_ms,
                                const Device &into = CABLE)
{
    auto rec = client(server, QStringLiteral("parec"),
                      {QStringLiteral("--device=meter.monitor"),
                       QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                       QStringLiteral("--channels=%1").arg(METER_CHANNELS),
                       QStringLiteral("--no-remap"), QStringLiteral("--no-remix"),
                       QStringLiteral("--raw"), QStringLiteral("--latency-msec=20")});
    QThread::msleep(500);
    SinkPlayer player(server, QString::fromLatin1(into.name), signal);
    player.wait(int(signal.size() / 2 * 1000 / RATE) + 30000);
    QThread::msleep(after_ms);
    end(*rec);
    // Read straight into the samples: ten minutes of the meter are nearly 2 GB.
    QFile f(server.home() + QStringLiteral("/meter.raw"));
    f.open(QIODevice::ReadOnly);
    std::vector<float> all(std::size_t(f.size()) / sizeof(float) / METER_CHANNELS * METER_CHANNELS);
    f.read(reinterpret_cast<char *>(all.data()), qint64(all.size() * sizeof(float)));
    f.remove();
    return all;
}

// Plays the bursts into the cable while the meter is recorded; per-channel delays.
std::map<int, std::vector<double>> measure(PulseServer &server, const std::vector<int> &channels)
{
    const std::vector<float> all = record_meter(server, bursts(12, 1.0), 1000);
    const std::vector<float> cable = meter_channel(all, CABLE.channel);
    std::map<int, std::vector<double>> out;
    for (int ch : channels)
        out[ch] = burst_delays(cable, meter_channel(all, ch));
    return out;
}

void print_delay(const char *what, const std::vector<double> &d)
{
    std::printf(
        "  %-28s median %6.1f ms   p95 %6.1f ms   (%zu bursts)\n", what, quantile(d, 0.5),
        quantile(d, 0.95),
        std::size_t(std::count_if(d.begin(), d.end(), [](double x) { return !std::isnan(x); })));
}

void print_skew(const char *what, const std::vector<double> &s)
{
    std::printf("  %-28s median %6.1f ms   max %6.1f ms\n", what, quantile(s, 0.5),
                quantile(s, 1.0));
}

void delay_run(PulseServer &server, int start)
{
    std::printf("start %d\n", start);
    auto engine = zone_timing::make_engine();
    zone_timing::set_zones(*engine, {"bar", "terrace", "lounge"});
    const int lb48
        = server.load_module(QStringLiteral("module-loopback"),
                             {QStringLiteral("source=cable.monitor"), QStringLiteral("sink=lb48")});
    const int lb44
        = server.load_module(QStringLiteral("module-loopback"),
                             {QStringLiteral("source=cable.monitor"), QStringLiteral("sink=lb44")});
    QThread::msleep(2500);
    auto d = measure(server, {2, 4, 6, 10, 12});
    print_delay("zone 1 (bar, 48000 Hz)", d[2]);
    print_delay("zone 2 (terrace, 44100 Hz)", d[4]);
    print_delay("zone 3 (lounge, 48000 Hz)", d[6]);
    print_skew("skew between zones", skews({d[2], d[4], d[6]}));
    print_delay("module-loopback 48000 Hz", d[10]);
    print_delay("module-loopback 44100 Hz", d[12]);
    print_skew("skew between loopbacks", skews({d[10], d[12]}));

    zone_timing::change_zone_device(*engine, 1, "porch");
    QThread::msleep(2500);
    d = measure(server, {2, 8, 6});
    print_delay("zone 2 moved to porch 44100", d[8]);
    print_skew("skew 2.5-5 s after the move", skews({d[2], d[8], d[6]}));
    // Once the moved zone's steering after its landing has run its course.
    QThread::msleep(10000);
    d = measure(server, {2, 8, 6});
    print_skew("skew 15-18 s after the move", skews({d[2], d[8], d[6]}));
    std::fflush(stdout);
    engine.reset();
    server.unload_module(lb48);
    server.unload_module(lb44);
}

// The zones on a source of their own: zones 1-3 play "porch"'s sound (a speaker whose sound is
// captured, as a second cable is) instead of the cable's; the bursts go into porch, and each
// zone's delay and the skew between them are taken against porch's own channel.
void source_delay_run(PulseServer &server, int start)
{
    std::printf("start %d, zones on a source of their own (porch)\n", start);
    auto engine = zone_timing::make_engine();
    for (int i = 0; i < 3; ++i)
        engine->zone(i).set_source_id(QStringLiteral("porch"));
    zone_timing::set_zones(*engine, {"bar", "terrace", "lounge"});
    QThread::msleep(2500);
    const std::vector<float> all = record_meter(server, bursts(12, 1.0), 1000, DEVICES[3]);
    const std::vector<float> source = meter_channel(all, DEVICES[3].channel);
    std::map<int, std::vector<double>> d;
    for (int ch : {2, 4, 6})
        d[ch] = burst_delays(source, meter_channel(all, ch));
    print_delay("zone 1 (bar, 48000 Hz)", d[2]);
    print_delay("zone 2 (terrace, 44100 Hz)", d[4]);
    print_delay("zone 3 (lounge, 48000 Hz)", d[6]);
    print_skew("skew between zones", skews({d[2], d[4], d[6]}));
    std::fflush(stdout);
}

double process_cpu_percent(qint64 pid, double seconds_elapsed, double before)
{
    return 100.0 * (cpu_seconds(QStringLiteral("/proc/%1/stat").arg(pid)) - before)
        / seconds_elapsed;
}

// The sound server's CPU seconds and context switches, over all its processes (PipeWire runs
// three).
struct ServerUse
{
    double cpu_s = 0.0;
    double switches = 0.0;
};

ServerUse server_use(const PulseServer &server)
{
    ServerUse use;
    for (qint64 pid : server.pids()) {
        use.cpu_s += cpu_seconds(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")
                || line.startsWith("nonvoluntary_ctxt_switches:"))
                use.switches += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
        }
    }
    return use;
}

// Prints the server's use since `before` and returns its CPU, % of a core.
double print_server_use(const PulseServer &server, const ServerUse &before, double seconds)
{
    const ServerUse after = server_use(server);
    const double percent = 100.0 * (after.cpu_s - before.cpu_s) / seconds;
    std::printf("  sound server           %5.2f %% of a core, %5.0f wake-ups/s\n", percent,
                (after.switches - before.switches) / seconds);
    return percent;
}

// The server's CPU with the music playing and no route: what every run below pays anyway (the
// test devices, the meter's keep-alive stream, the music's player).
double baseline_cpu(PulseServer &server, double seconds)
{
    QThread::msleep(2000);
    const ServerUse before = server_use(server);
    QThread::msleep(int(seconds * 1000));
    std::printf("no route (the server with the music and the test devices alone)\n");
    return print_server_use(server, before, seconds);
}

// Four loopback modules doing the program's routes (three zones from the cable, the
// microphone to one zone) at `latency` ("" for the module's default of 200 ms); returns the
// server's CPU, % of a core.
double loopback_cpu(PulseServer &server, double seconds, const QString &zone_latency,
                    const QString &mic_latency)
{
    std::vector<int> modules;
    const auto args = [](const QString &source, const char *sink, const QString &latency) {
        QStringList a {QStringLiteral("source=") + source, QStringLiteral("sink=") + sink};
        if (!latency.isEmpty())
            a << QStringLiteral("latency_msec=") + latency;
        return a;
    };
    for (const char *sink : {"bar", "terrace", "lounge"})
        modules.push_back(
            server.load_module(QStringLiteral("module-loopback"),
                               args(QStringLiteral("cable.monitor"), sink, zone_latency)));
    modules.push_back(server.load_module(QStringLiteral("module-loopback"),
                                         args(QStringLiteral("mic1"), "bar", mic_latency)));
    QThread::msleep(3000);
    const ServerUse before = server_use(server);
    QThread::msleep(int(seconds * 1000));
    std::printf("four loopback modules, %s ms to the zones, %s ms from the microphone\n",
                zone_latency.isEmpty() ? "200" : qPrintable(zone_latency),
                mic_latency.isEmpty() ? "200" : qPrintable(mic_latency));
    const double percent = print_server_use(server, before, seconds);
    for (int m : modules)
        server.unload_module(m);
    return percent;
}

// Counts what the GUI thread is handed while it runs its event loop: queued calls (a signal from
// another thread), timer events, and every event at all.
class GuiEvents : public QObject
{
public:
    long long queued = 0;
    long long timers = 0;
    long long all = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        ++all;
        if (event->type() == QEvent::MetaCall)
            ++queued;
        else if (event->type() == QEvent::Timer)
            ++timers;
        return QObject::eventFilter(watched, event);
    }
};

// Runs the GUI thread's event loop for `ms` milliseconds, as a window would between its frames.
void run_events(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void cpu_run(PulseServer &server)
{
    constexpr double SECONDS = 30.0;
    SinkPlayer music(server, QString::fromLatin1(CABLE.name),
                     two_tone(5 * SECONDS + 30, RATE, 440, 1000, 0.5f));
    const double base = baseline_cpu(server, SECONDS);
    double own = 0.0, with_velmora = 0.0;
    {
        auto engine = zone_timing::make_engine();
        zone_timing::set_zones(*engine, {"bar", "terrace", "lounge"});
        zone_timing::route_aux(*engine, "mic1", 0);
        // Receivers on the GUI thread, as the meters and the visualiser are, so that the
        // engine's reports reach this thread the way they reach the window.
        QObject gui;
        long long levels = 0, spectra = 0;
        QObject::connect(engine.get(), &AudioEngine::level_signal, &gui,
                         [&](int, float) { ++levels; });
        QObject::connect(engine.get(), &AudioEngine::spectrum_signal, &gui,
                         [&](const QVector<float> &) { ++spectra; });
        run_events(3000);
        GuiEvents events;
        QCoreApplication::instance()->installEventFilter(&events);
        levels = spectra = 0;
        const qint64 self = getpid();
        const double own0 = cpu_seconds(QStringLiteral("/proc/%1/stat").arg(self));
        const ServerUse srv0 = server_use(server);
        run_events(int(SECONDS * 1000));
        QCoreApplication::instance()->removeEventFilter(&events);
        std::printf("three zones + one AUX route (Velmora)\n");
        own = process_cpu_percent(self, SECONDS, own0);
        std::printf("  Velmora (all threads, GUI loop running)  %5.2f %% of a core\n", own);
        std::printf("  GUI thread per second: %6.1f queued calls  %6.1f timer events  %6.1f "
                    "events in all; %6.1f levels  %5.1f spectra\n",
                    double(events.queued) / SECONDS, double(events.timers) / SECONDS,
                    double(events.all) / SECONDS, double(levels) / SECONDS,
                    double(spectra) / SECONDS);
        with_velmora = print_server_use(server, srv0, SECONDS);
        std::printf("  threads:");
        for (const QString &task :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            comm.open(QIODevice::ReadOnly);
            std::printf(" %s", comm.readAll().trimmed().constData());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    // The loopbacks at the delays the program keeps (the references of its continuity
    // figures), then at the module's default.
    const double matched
        = loopback_cpu(server, SECONDS, QStringLiteral("40"), QStringLiteral("20"));
    const double lazy = loopback_cpu(server, SECONDS, QString(), QString());
    std::printf("cost of the routes (above the no-route server), %% of a core\n");
    std::printf("  Velmora + its share of the server  %5.2f\n", own + with_velmora - base);
    std::printf("  loopbacks at 40/20 ms              %5.2f\n", matched - base);
    std::printf("  loopbacks at 200 ms                %5.2f\n", lazy - base);
    std::fflush(stdout);
}

void print_continuity(const char *what, const Continuity &c)
{
    std::printf("  %-28s %5.0f s  clicks %d (%d away from gaps)  dropouts %d  gap windows %d  "
                "worst step %.1f %%\n",
                what, c.seconds, c.clicks, c.clicks_in_sound, c.dropouts, c.gap_windows,
                100.0 * c.max_residual);
}

void drift_run(PulseServer &server, double ppm, double seconds)
{
    std::printf("device %+g ppm, %g s of a 997 Hz sine\n", ppm, seconds);
    std::fflush(stdout);
    DriftingDevice device(server, ppm < 0 ? QStringLiteral("slowdev") : QStringLiteral("fastdev"),
                          ppm);
    if (!device.ok()) {
        std::printf("  no pipe sink\n");
        return;
    }
    auto engine = zone_timing::make_engine();
    zone_timing::set_zones(*engine, {ppm < 0 ? "slowdev" : "fastdev"});
    // A pipe's buffer fills in the stream's first seconds, and the follower lands a few times
    // on the way: the sine starts once that has settled.
    QThread::msleep(5000);
    SourceRecorder reference(server, QStringLiteral("cable.monitor"));
    reference.started();
    SinkPlayer player(server, QString::fromLatin1(CABLE.name),
                      two_tone(seconds, RATE, 997, 997, 0.5f));
    player.wait(int(seconds * 1000) + 30000);
    QThread::msleep(500);
    engine.reset();
    print_continuity("zone on the device", continuity_check(device.left(), RATE));
    print_continuity("cable (reference)", continuity_check(channel_of(reference.stop(), 0), RATE));
    std::fflush(stdout);
}

// Zones 1-3's output counters now, and what they met since `before`.
std::array<ZonePlayer::OutputStats, 3> output_stats(AudioEngine &engine)
{
    std::array<ZonePlayer::OutputStats, 3> out;
    for (int i = 0; i < 3; ++i)
        out[std::size_t(i)] = engine.zone(i).output_stats();
    return out;
}

void print_output_changes(AudioEngine &engine, const std::array<ZonePlayer::OutputStats, 3> &before)
{
    const std::array<ZonePlayer::OutputStats, 3> now = output_stats(engine);
    for (std::size_t i = 0; i < now.size(); ++i) {
        const ZonePlayer::OutputStats &s = now[i], &b = before[i];
        std::printf("  zone %zu output: %llu jumps, %llu frames of silence, %llu underflows, "
                    "%llu reopens\n",
                    i + 1, (unsigned long long)(s.jumps - b.jumps),
                    (unsigned long long)(s.starved_frames - b.starved_frames),
                    (unsigned long long)(s.underflows - b.underflows),
                    (unsigned long long)(s.reopens - b.reopens));
    }
}

void continuity_run(PulseServer &server, double seconds)
{
    std::printf("continuity: %g s of a 997 Hz sine into the cable\n", seconds);
    std::fflush(stdout);
    auto engine = zone_timing::make_engine();
    zone_timing::set_zones(*engine, {"bar", "terrace", "lounge"});
    const int lb
        = server.load_module(QStringLiteral("module-loopback"),
                             {QStringLiteral("source=cable.monitor"), QStringLiteral("sink=lb48"),
                              QStringLiteral("latency_msec=40")});
    QThread::msleep(3000);
    const std::array<ZonePlayer::OutputStats, 3> before = output_stats(*engine);
    // What a plain client recording the cable's monitor in pieces as small as the capture's
    // gets: a glitch of the server's own recording path shows here as on every zone.
    SourceRecorder client_rec(server, QStringLiteral("cable.monitor"), RATE, 5);
    client_rec.started();
    const std::vector<float> all
        = record_meter(server, two_tone(seconds, RATE, 997, 997, 0.5f), 500);
    const std::vector<float> client_cable = channel_of(client_rec.stop(), 0);
    print_output_changes(*engine, before);
    engine.reset();
    server.unload_module(lb);
    print_per_minute("cable (reference)",
                     continuity_check(meter_channel(all, CABLE.channel), RATE));
    print_per_minute("zone 1 (bar, 48000 Hz)", continuity_check(meter_channel(all, 2), RATE));
    print_per_minute("zone 2 (terrace, 44100 Hz)", continuity_check(meter_channel(all, 4), RATE));
    print_per_minute("zone 3 (lounge, 48000 Hz)", continuity_check(meter_channel(all, 6), RATE));
    print_per_minute("module-loopback 40 ms", continuity_check(meter_channel(all, 10), RATE));
    print_per_minute("cable.monitor by parec 5 ms", continuity_check(client_cable, RATE));
    std::fflush(stdout);
}

// The AUX path: the microphone routed to zones 1 and 3, delay and skew on three fresh starts
// and the continuity of a sine through it, beside module-loopback latency_msec=20 from the same
// microphone, in one recording with the microphone's own input.
void aux_run(PulseServer &server, double seconds)
{
    const int lb = server.load_module(QStringLiteral("module-loopback"),
                                      {QStringLiteral("source=auxmic"), QStringLiteral("sink=lb48"),
                                       QStringLiteral("latency_msec=20")});
    for (int start = 1; start <= 3; ++start) {
        std::printf("aux start %d\n", start);
        auto engine = zone_timing::make_engine();
        zone_timing::set_zones(*engine, {"bar", "terrace", "lounge"});
        zone_timing::route_aux(*engine, "auxmic", 0);
        engine->mic(0).set_zone(2, true, engine->zone(2).device_id());
        std::printf("  AUX common delay %.1f ms\n",
                    engine->mic(0).output_timing().target_s * 1000.0);
        QThread::msleep(2500);
        const std::vector<float> all = record_meter(server, bursts(12, 1.0), 1000, MICBUS);
        const std::vector<float> mic = meter_channel(all, MICBUS.channel);
        const std::vector<double> z1 = burst_delays(mic, meter_channel(all, 2));
        const std::vector<double> z3 = burst_delays(mic, meter_channel(all, 6));
        print_delay("microphone -> zone 1", z1);
        print_delay("microphone -> zone 3", z3);
        print_skew("skew between them", skews({z1, z3}));
        print_delay("module-loopback 20 ms", burst_delays(mic, meter_channel(all, 10)));
        std::fflush(stdout);
    }
    std::printf("aux continuity: %g s of a 997 Hz sine into the microphone\n", seconds);
    auto engine = zone_timing::make_engine();
    zone_timing::set_zones(*engine, {"bar", "terrace", "lounge"});
    zone_timing::route_aux(*engine, "auxmic", 0);
    engine->mic(0).set_zone(2, true, engine->zone(2).device_id());
    QThread::msleep(3000);
    const std::vector<float> all
        = record_meter(server, two_tone(seconds, RATE, 997, 997, 0.5f), 500, MICBUS);
    engine.reset();
    server.unload_module(lb);
    print_per_minute("microphone (reference)",
                     continuity_check(meter_channel(all, MICBUS.channel), RATE));
    print_per_minute("zone 1 (bar)", continuity_check(meter_channel(all, 2), RATE));
    print_per_minute("zone 3 (lounge)", continuity_check(meter_channel(all, 6), RATE));
    print_per_minute("module-loopback 20 ms", continuity_check(meter_channel(all, 10), RATE));
    std::fflush(stdout);
}

// Records the monitor of each of `sinks`, each by itself, while `seconds` of a 997 Hz sine play
// into the first; their left channels, in order.
std::vector<std::vector<float>> record_each(PulseServer &server,
                                            const std::vector<const char *> &sinks, double seconds)
{
    std::vector<std::unique_ptr<SourceRecorder>> recs;
    for (const char *sink : sinks)
        recs.push_back(std::make_unique<SourceRecorder>(
            server, QString::fromLatin1(sink) + QStringLiteral(".monitor")));
    for (auto &r : recs)
        r->started();
    SinkPlayer player(server, QString::fromLatin1(sinks.front()),
                      two_tone(seconds, RATE, 997, 997, 0.5f));
    player.wait(int(seconds * 1000) + 30000);
    QThread::msleep(500);
    std::vector<std::vector<float>> got;
    for (auto &r : recs)
        got.push_back(channel_of(r->stop(), 0));
    return got;
}

// The same on plain null sinks, each recorded from its own monitor: PipeWire's pulse server
// emulates remap sinks with nodes of its own whose one many-channel recording comes out in
// pieces, so there each device is a sink of its own. The recordings start together but are not
// sample-aligned, which continuity needs no more than a steady sine.
void continuity_separate_run(PulseServer &server, double seconds)
{
    std::printf("continuity: %g s of a 997 Hz sine into the cable (one recording per device)\n",
                seconds);
    std::fflush(stdout);
    const std::vector<const char *> sinks {"sep_cable", "sep_bar", "sep_terrace", "sep_lounge",
                                           "sep_lb"};
    const int rates[] = {48000, 48000, 44100, 48000, 48000};
    for (int i = 0; i < 5; ++i)
        server.add_null_sink(QString::fromLatin1(sinks[i]), QString::fromLatin1(sinks[i]),
                             rates[i]);
    auto engine = std::make_unique<AudioEngine>(std::make_shared<PulseEndpointLayer>());
    for (int i = 0; i < 3; ++i)
        engine->zone(i).load_device_id(QString::fromLatin1(sinks[i + 1]));
    engine->start();
    engine->set_loopback_source(QString::fromLatin1(sinks[0]));
    const int lb
        = server.load_module(QStringLiteral("module-loopback"),
                             {QStringLiteral("source=sep_cable.monitor"),
                              QStringLiteral("sink=sep_lb"), QStringLiteral("latency_msec=40")});
    QThread::msleep(3000);
    const std::array<ZonePlayer::OutputStats, 3> before = output_stats(*engine);
    const std::vector<std::vector<float>> got = record_each(server, sinks, seconds);
    print_output_changes(*engine, before);
    engine.reset();
    server.unload_module(lb);
    print_per_minute("cable (reference)", continuity_check(got[0], RATE));
    print_per_minute("zone 1 (bar, 48000 Hz)", continuity_check(got[1], RATE));
    print_per_minute("zone 2 (terrace, 44100 Hz)", continuity_check(got[2], RATE));
    print_per_minute("zone 3 (lounge, 48000 Hz)", continuity_check(got[3], RATE));
    print_per_minute("module-loopback 40 ms", continuity_check(got[4], RATE));
    std::fflush(stdout);
}

// The AUX path's continuity on plain null sinks, each recorded by itself (PipeWire; see
// continuity_separate_run): a sine into the microphone's bus, heard on two routed zones and
// through module-loopback latency_msec=20 from the same microphone.
void aux_separate_run(PulseServer &server, double seconds)
{
    std::printf("aux continuity: %g s of a 997 Hz sine into the microphone (one recording per "
                "device)\n",
                seconds);
    std::fflush(stdout);
    const std::vector<const char *> sinks {"sep_micbus", "sep_bar", "sep_lounge", "sep_lb"};
    for (const char *sink : sinks)
        server.add_null_sink(QString::fromLatin1(sink), QString::fromLatin1(sink));
    server.load_module(QStringLiteral("module-remap-source"),
                       {QStringLiteral("master=sep_micbus.monitor"),
                        QStringLiteral("source_name=sep_mic"), QStringLiteral("channels=1"),
                        QStringLiteral("channel_map=mono")});
    auto engine = std::make_unique<AudioEngine>(std::make_shared<PulseEndpointLayer>());
    engine->zone(0).load_device_id(QStringLiteral("sep_bar"));
    engine->zone(2).load_device_id(QStringLiteral("sep_lounge"));
    engine->start();
    zone_timing::route_aux(*engine, "sep_mic", 0);
    engine->mic(0).set_zone(2, true, QStringLiteral("sep_lounge"));
    const int lb
        = server.load_module(QStringLiteral("module-loopback"),
                             {QStringLiteral("source=sep_mic"), QStringLiteral("sink=sep_lb"),
                              QStringLiteral("latency_msec=20")});
    QThread::msleep(3000);
    const std::vector<std::vector<float>> got = record_each(server, sinks, seconds);
    engine.reset();
    server.unload_module(lb);
    print_per_minute("microphone (reference)", continuity_check(got[0], RATE));
    print_per_minute("zone 1 (bar)", continuity_check(got[1], RATE));
    print_per_minute("zone 3 (lounge)", continuity_check(got[2], RATE));
    print_per_minute("module-loopback 20 ms", continuity_check(got[3], RATE));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    PulseServer server;
    if (!server.running()) {
        std::fprintf(stderr, "no private PulseAudio server: %s\n", qPrintable(server.error()));
        return 1;
    }
    add_devices(server);
    // A device renders in small steps when some stream asks for it; a null sink left alone
    // renders in steps of seconds. This silent low-latency stream keeps the meter a device.
    auto keep_alive
        = client(server, QStringLiteral("pacat"),
                 {QStringLiteral("--device=meter"), QStringLiteral("--format=float32le"),
                  QStringLiteral("--rate=48000"),
                  QStringLiteral("--channels=%1").arg(METER_CHANNELS), QStringLiteral("--no-remap"),
                  QStringLiteral("--raw"), QStringLiteral("--latency-msec=10")});
    if (mode == QLatin1String("delay") || mode == QLatin1String("all")) {
        for (int start = 1; start <= 3; ++start)
            delay_run(server, start);
    }
    if (mode == QLatin1String("sourcedelay")) {
        for (int start = 1; start <= 3; ++start)
            source_delay_run(server, start);
    }
    if (mode == QLatin1String("cpu") || mode == QLatin1String("all"))
        cpu_run(server);
    if (mode == QLatin1String("drift")) {
        const double seconds = argc > 2 ? std::atof(argv[2]) : 180.0;
        drift_run(server, -2000.0, seconds);
        drift_run(server, 2000.0, seconds);
    }
    if (mode == QLatin1String("aux")) {
        const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
        if (server.pipewire() || qEnvironmentVariableIsSet("VELMORA_BENCH_SEPARATE"))
            aux_separate_run(server, seconds);
        else
            aux_run(server, seconds);
    }
    if (mode == QLatin1String("continuity")) {
        const double seconds = argc > 2 ? std::atof(argv[2]) : 180.0;
        if (server.pipewire() || qEnvironmentVariableIsSet("VELMORA_BENCH_SEPARATE"))
            continuity_separate_run(server, seconds);
        else
            continuity_run(server, seconds);
    }
    end(*keep_alive);
    return 0;
}
