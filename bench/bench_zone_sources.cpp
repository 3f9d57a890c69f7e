// Measures zones that play sources of their own on a private sound server (PulseAudio, or
// PipeWire with VELMORA_TEST_SERVER=pipewire) and prints the figures:
//   cpu [s]        - this process's CPU (and its threads') and the server's with four zones on
//                    one source and on two (two zones each), in turns of `s` seconds (default
//                    20), two turns each, in the same run;
//   continuity [s] - clicks and gap windows per minute of a steady 997 Hz sine played for `s`
//                    seconds (default 180) into both cables, two zones on each, with both cables'
//                    own monitors and the server's module-loopback latency_msec=40 from the
//                    second cable in the same run (run it beside bench/load.sh compile to see a
//                    busy machine);
//   switch [n]     - the time from a zone's source switch to the new source's sound on its
//                    device, `n` times (default 10) each way: to a source another zone already
//                    plays, and to one whose capture starts with the switch;
//   phone [n]      - the same from a phone's POST /api/zones/0/source to the remote control
//                    (on loopback, applied on the window's 300 ms tick), `n` times (default 10);
//   firstsound [n] - how long a new recording of a speaker's sound takes to its first piece,
//                    on a cable that plays and on one nothing plays into, `n` times each
//                    (default 20), after pauses of 0-4 s (the server may let an idle device
//                    rest meanwhile).
// Every device is a null sink recorded from its own monitor. Prints figures; never fails on them.
// Usage: bench_zone_sources [cpu|continuity|switch|phone|firstsound] [seconds|count]
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "bench/figures.h"
#include "bench/quantile.h"
#include "remote/remote_controller.h"
#include "tests/remote/raw_http.h"
#include "tests/support/continuity.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

using bench::cpu_seconds;
using bench::print_per_minute;
using namespace test_support;

namespace {

constexpr int RATE = 48000;
const QString CABLE = QStringLiteral("cable");
const QString CABLE_B = QStringLiteral("cable_b");
const char *const ZONES[] = {"z1", "z2", "z3", "z4"};

void add_devices(PulseServer &server)
{
    server.add_null_sink(CABLE, QStringLiteral("CABLE Input"), RATE);
    server.add_null_sink(CABLE_B, QStringLiteral("CABLE B Input"), RATE);
    for (const char *z : ZONES)
        server.add_null_sink(QString::fromLatin1(z), QString::fromLatin1(z), RATE);
    server.add_null_sink(QStringLiteral("lb"), QStringLiteral("lb"), RATE);
}

// The four zones on z1-z4, each on the main cable or (where `second` says) on the second, the
// engine started and capturing the main cable.
std::unique_ptr<AudioEngine> engine_with(std::array<bool, 4> second)
{
    auto engine = std::make_unique<AudioEngine>(std::make_shared<PulseEndpointLayer>());
    for (int i = 0; i < 4; ++i) {
        engine->zone(i).load_device_id(QString::fromLatin1(ZONES[i]));
        engine->zone(i).set_source_id(second[std::size_t(i)] ? CABLE_B : QString());
    }
    engine->start();
    engine->set_loopback_source(CABLE);
    return engine;
}

double server_seconds(const PulseServer &server)
{
    double s = 0.0;
    for (qint64 pid : server.pids())
        s += cpu_seconds(QStringLiteral("/proc/%1/stat").arg(pid));
    return s;
}

// CPU seconds of each of this process's threads, by name (threads of one name summed).
std::map<QString, double> thread_seconds()
{
    std::map<QString, double> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        comm.open(QIODevice::ReadOnly);
        out[QString::fromUtf8(comm.readAll().trimmed())]
            += cpu_seconds(tasks.filePath(task + QStringLiteral("/stat")));
    }
    return out;
}

void cpu_run(PulseServer &server, double seconds)
{
    std::printf("cpu: four zones on one source and on two, %g s a turn in the order one, two, "
                "two, one (a load that drifts weighs on both alike), %% of a core\n",
                seconds);
    SinkPlayer a(server, CABLE, two_tone(4 * seconds + 60, RATE, 440, 440, 0.5f));
    SinkPlayer b(server, CABLE_B, two_tone(4 * seconds + 60, RATE, 1000, 1000, 0.5f));
    double own[2] = {0, 0}, srv[2] = {0, 0};
    for (const int two : {0, 1, 1, 0}) {
        auto engine = engine_with(two ? std::array {false, false, true, true}
                                      : std::array {false, false, false, false});
        QThread::msleep(3000);
        const QString self = QStringLiteral("/proc/%1/stat").arg(getpid());
        const double own0 = cpu_seconds(self), srv0 = server_seconds(server);
        const std::map<QString, double> threads0 = thread_seconds();
        QThread::msleep(int(seconds * 1000));
        const double o = 100.0 * (cpu_seconds(self) - own0) / seconds;
        const double s = 100.0 * (server_seconds(server) - srv0) / seconds;
        std::printf("  %s: Velmora %5.2f  server %5.2f  threads:",
                    two ? "two sources" : "one source ", o, s);
        for (const auto &[name, t] : thread_seconds()) {
            const auto before = threads0.find(name);
            const double used = t - (before == threads0.end() ? 0.0 : before->second);
            if (used > 0.0)
                std::printf(" %s %.2f", qPrintable(name), 100.0 * used / seconds);
        }
        std::printf("\n");
        own[two] += o / 2;
        srv[two] += s / 2;
    }
    std::printf("  mean, one source : Velmora %5.2f  server %5.2f\n", own[0], srv[0]);
    std::printf("  mean, two sources: Velmora %5.2f  server %5.2f\n", own[1], srv[1]);
    std::printf("  two against one  : Velmora %.2fx  Velmora + server %.2fx\n", own[1] / own[0],
                (own[1] + srv[1]) / (own[0] + srv[0]));
    std::fflush(stdout);
}

void continuity_run(PulseServer &server, double seconds)
{
    std::printf("continuity: %g s of a 997 Hz sine into both cables, two zones on each\n", seconds);
    std::fflush(stdout);
    auto engine = engine_with({false, false, true, true});
    const int lb
        = server.load_module(QStringLiteral("module-loopback"),
                             {QStringLiteral("source=cable_b.monitor"), QStringLiteral("sink=lb"),
                              QStringLiteral("latency_msec=40")});
    QThread::msleep(3000);
    const std::vector<QString> sinks {CABLE,
                                      CABLE_B,
                                      QStringLiteral("z1"),
                                      QStringLiteral("z2"),
                                      QStringLiteral("z3"),
                                      QStringLiteral("z4"),
                                      QStringLiteral("lb")};
    std::vector<std::unique_ptr<SourceRecorder>> recs;
    for (const QString &sink : sinks)
        recs.push_back(std::make_unique<SourceRecorder>(server, sink + QStringLiteral(".monitor")));
    for (auto &r : recs)
        r->started();
    SinkPlayer a(server, CABLE, two_tone(seconds, RATE, 997, 997, 0.5f));
    SinkPlayer b(server, CABLE_B, two_tone(seconds, RATE, 997, 997, 0.5f));
    a.wait(int(seconds * 1000) + 30000);
    b.wait(30000);
    QThread::msleep(500);
    const char *names[] = {"main cable (reference)",
                           "second cable (reference)",
                           "zone 1 (main)",
                           "zone 2 (main)",
                           "zone 3 (second cable)",
                           "zone 4 (second cable)",
                           "module-loopback 40 ms (second)"};
    for (std::size_t i = 0; i < recs.size(); ++i)
        print_per_minute(names[i], continuity_check(channel_of(recs[i]->stop(), 0), RATE));
    for (int i = 0; i < 4; ++i) {
        const ZonePlayer::OutputStats s = engine->zone(i).output_stats();
        std::printf("  zone %d output: %llu jumps, %llu frames of silence, %llu underflows, "
                    "%llu reopens\n",
                    i + 1, (unsigned long long)s.jumps, (unsigned long long)s.starved_frames,
                    (unsigned long long)s.underflows, (unsigned long long)s.reopens);
    }
    engine.reset();
    server.unload_module(lb);
    std::fflush(stdout);
}

// Stops `rec` and returns the milliseconds from its frame `frames_at` (the moment of a switch,
// give or take the recording's own buffering: frame counts line it up with the clock) to the
// first loud sample after it; NaN when none came.
double ms_to_sound(SourceRecorder &rec, std::size_t frames_at)
{
    const std::vector<float> left = channel_of(rec.stop(), 0);
    const long heard = first_above(
        std::vector<float>(left.begin() + long(std::min(frames_at, left.size())), left.end()),
        0.1f);
    return heard < 0 ? NAN : 1000.0 * double(heard) / RATE;
}

// Milliseconds from a switch of zone 1 (on z1) to the second cable's tone on z1, `count` times;
// `shared`: zone 2 plays the second cable all along, so its capture already runs.
std::vector<double> switch_times(PulseServer &server, int count, bool shared)
{
    auto engine = engine_with({false, shared, false, false});
    QThread::msleep(3000);
    SinkPlayer b(server, CABLE_B, two_tone(count * 3.0 + 30, RATE, 1000, 1000, 0.5f));
    std::vector<double> times;
    for (int k = 0; k < count; ++k) {
        SourceRecorder z1(server, QStringLiteral("z1.monitor"));
        z1.started();
        QThread::msleep(700);
        const std::size_t frames_at = z1.frames_now();
        engine->set_zone_source(0, CABLE_B);
        wait_until([&] { return z1.sounding(0.2, 0.2); }, std::chrono::milliseconds(5000));
        times.push_back(ms_to_sound(z1, frames_at));
        engine->set_zone_source(0, QString());
        QThread::msleep(1500);
    }
    engine.reset();
    return times;
}

void switch_run(PulseServer &server, int count)
{
    std::printf("switch: zone 1 from the main cable (silent) to the second (a tone), %d times "
                "each way\n",
                count);
    for (const bool shared : {true, false}) {
        const std::vector<double> t = switch_times(server, count, shared);
        std::printf("  %-44s median %6.1f ms  max %6.1f ms\n",
                    shared ? "to a source another zone plays" : "to a source not yet captured",
                    bench::quantile(t, 0.5), bench::quantile(t, 1.0));
        std::fflush(stdout);
    }
}

// Milliseconds from the open of a recording of `sink`'s sound to its first piece, `count`
// times; NaN where the read failed (the recorder gives up after its stall limit). `reopen`:
// each open follows at once on a recording of the same sound that ran for half a second (an
// engine that stops and another that starts), instead of a pause.
std::vector<double> first_sound_times(const QString &sink, int count, bool reopen)
{
    using clock = std::chrono::steady_clock;
    PulseEndpointLayer layer;
    std::vector<double> times;
    std::vector<float> piece(2 * 256);
    for (int k = 0; k < count; ++k) {
        if (reopen) {
            try {
                auto before = layer.open_loopback(sink, RATE, 2);
                for (int i = 0; i < 94; ++i)
                    before->record(piece.data(), 256);
            } catch (const std::exception &) { }
        } else {
            QThread::msleep((k * 1700) % 4000);
        }
        const auto t0 = clock::now();
        try {
            auto recorder = layer.open_loopback(sink, RATE, 2);
            recorder->record(piece.data(), 256);
            times.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
        } catch (const std::exception &e) {
            std::printf("    %s: %s after %.0f ms\n", qPrintable(sink), e.what(),
                        std::chrono::duration<double, std::milli>(clock::now() - t0).count());
            times.push_back(NAN);
        }
    }
    return times;
}

void first_sound_run(PulseServer &server, int count)
{
    std::printf("first sound: a new recording of a cable's sound to its first piece, %d times\n",
                count);
    SinkPlayer playing(server, CABLE, two_tone(count * 8.0 + 30, RATE, 440, 440, 0.5f));
    for (const bool reopen : {false, true}) {
        for (const QString &sink : {CABLE, CABLE_B}) {
            const std::vector<double> t = first_sound_times(sink, count, reopen);
            const auto failed
                = std::count_if(t.begin(), t.end(), [](double x) { return std::isnan(x); });
            std::printf("  %-28s %-20s median %6.1f ms  max %6.1f ms  failed %zu\n",
                        sink == CABLE ? "a cable that plays" : "a cable nothing plays into",
                        reopen ? "just after another" : "after a pause", bench::quantile(t, 0.5),
                        bench::quantile(t, 1.0), std::size_t(failed));
            std::fflush(stdout);
        }
    }
}

// Runs this thread's event loop (the remote control's tick) until `done` or `ms` pass.
bool run_events_until(const std::function<bool()> &done, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void phone_run(PulseServer &server, int count)
{
    std::printf("phone: zone 1 switched to the second cable (a tone; another zone plays it) by "
                "POST /api/zones/0/source, applied on the 300 ms tick, %d times\n",
                count);
    auto engine = engine_with({false, true, false, false});
    remote::detail::ServeOptions options;
    options.loopback_only = true;
    RemoteController remote(engine->zone_list(), nullptr, {}, 0, options,
                            remote::RemoteAccess {true, {}});
    QString reason;
    if (!remote.start_server(&reason)) {
        std::printf("  the remote control did not start: %s\n", qPrintable(reason));
        return;
    }
    remote.set_sources({{CABLE_B, QStringLiteral("CABLE B Input")}});
    QTimer tick;
    tick.setInterval(300);
    QObject::connect(&tick, &QTimer::timeout, &remote, &RemoteController::apply_pending_changes);
    tick.start();
    SinkPlayer b(server, CABLE_B, two_tone(count * 3.0 + 30, RATE, 1000, 1000, 0.5f));
    run_events_until([] { return false; }, 3000);
    const auto post = [&](const char *body) {
        return std::async(std::launch::async, [port = remote.server_port(), body] {
            return raw_http::exchange(port, raw_http::post("/api/zones/0/source", body));
        });
    };
    std::vector<double> times;
    for (int k = 0; k < count; ++k) {
        SourceRecorder z1(server, QStringLiteral("z1.monitor"));
        z1.started();
        // Each POST at another point of the tick's period.
        run_events_until([] { return false; }, 700 + (k * 97) % 300);
        const std::size_t frames_at = z1.frames_now();
        auto answer = post("{\"source_id\": \"cable_b\"}");
        run_events_until([&] { return z1.sounding(0.2, 0.2); }, 5000);
        const bool ok = raw_http::body_of(answer.get()).rfind("{\"ok\":true", 0) == 0;
        const double ms = ms_to_sound(z1, frames_at);
        times.push_back(ok ? ms : NAN);
        auto back = post("{\"source_id\": null}");
        run_events_until([] { return false; }, 1500);
        back.get();
    }
    std::printf("  from the POST to the new sound   median %6.1f ms  max %6.1f ms  (%zu of %d)\n",
                bench::quantile(times, 0.5), bench::quantile(times, 1.0),
                std::size_t(std::count_if(times.begin(), times.end(),
                                          [](double t) { return !std::isnan(t); })),
                count);
    std::fflush(stdout);
    tick.stop();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("cpu");
    PulseServer server;
    if (!server.running()) {
        std::fprintf(stderr, "no private sound server: %s\n", qPrintable(server.error()));
        return 1;
    }
    add_devices(server);
    std::printf("server: %s\n", server.pipewire() ? "PipeWire" : "PulseAudio");
    if (mode == QLatin1String("cpu"))
        cpu_run(server, argc > 2 ? std::atof(argv[2]) : 20.0);
    else if (mode == QLatin1String("continuity"))
        continuity_run(server, argc > 2 ? std::atof(argv[2]) : 180.0);
    else if (mode == QLatin1String("switch"))
        switch_run(server, argc > 2 ? std::atoi(argv[2]) : 10);
    else if (mode == QLatin1String("phone"))
        phone_run(server, argc > 2 ? std::atoi(argv[2]) : 10);
    else if (mode == QLatin1String("firstsound"))
        first_sound_run(server, argc > 2 ? std::atoi(argv[2]) : 20);
    else {
        std::fprintf(
            stderr,
            "usage: bench_zone_sources [cpu|continuity|switch|phone|firstsound] [seconds|count]\n");
        return 2;
    }
    return 0;
}
