// Measures a zone on a speaker of another computer and prints the figures: the delay from the
// cable to the network speaker, burst by burst over N seconds (default 300), its spread and its
// drift from the first minute to the last; clicks and gaps of a steady sine on that speaker in
// the same time; and a local zone held back by its delay setting to play in step with it.
//
// "The other computer" is a second private PulseAudio server listening on 127.0.0.1 only; the
// speaker is added as Velmora adds it (a tunnel sink). The cable carries a 997 Hz sine on the
// left and a 5 ms noise burst every 2 s on the right. The cable's monitor and the local zone
// are recorded on this computer's server, the network speaker's monitor on the other one; the
// three recordings are lined up by the moments their recorders delivered their frames (the
// earliest deliveries of each, polled every 10 ms, and each sink's own rate fitted from them:
// within about 2 ms).
// Usage: bench_network_speaker [seconds] (at least 5; the first look lasts 20 s, or the run's
// length when that is shorter). Prints figures; never fails on them.
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "audio/network/network_speakers.h"
#include "bench/quantile.h"
#include "tests/support/continuity.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

using bench::quantile;
using namespace test_support;

namespace {

constexpr int RATE = 48000;
constexpr double SPACING_S = 2.0;
constexpr double TONE_HZ = 997.0;

double now_s()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return double(clock.nsecsElapsed()) / 1e9;
}

// A recording whose frames are placed in time from the moments its recorder delivered them.
// Deliveries are never early, only late, so the earliest of each few seconds mark the line;
// its slope is the recording sink's own rate against this computer's clock (a null sink runs a
// few hundred ppm off: taking it as exact put the delay measured at the start of a 5-minute
// run tens of milliseconds off, as if the zones drifted).
struct Track
{
    explicit Track(std::unique_ptr<SourceRecorder> r) : rec(std::move(r)) { }
    std::unique_ptr<SourceRecorder> rec;
    std::vector<std::pair<double, std::size_t>> polls; // (seconds, frames delivered by then)
    // Fitted: the earliest deliveries keep t - frames / RATE = a + s t.
    double a = 0.0;
    double s = 0.0;

    void poll()
    {
        const std::size_t frames = rec->frames_now();
        if (frames > 0)
            polls.emplace_back(now_s(), frames);
    }
    // Fits the line through the earliest delivery of every 5 s.
    void fit()
    {
        std::vector<std::pair<double, double>> low; // (t, t - frames / RATE), least per window
        for (const auto &[t, frames] : polls) {
            const double lag = t - double(frames) / RATE;
            if (low.empty() || t - polls.front().first >= 5.0 * double(low.size()))
                low.emplace_back(t, lag);
            else if (lag < low.back().second)
                low.back() = {t, lag};
        }
        if (low.size() < 3) {
            s = 0.0;
            a = low.empty() ? 0.0 : low.front().second;
            for (const auto &p : low)
                a = std::min(a, p.second);
            return;
        }
        double mt = 0.0, mo = 0.0;
        for (const auto &p : low) {
            mt += p.first;
            mo += p.second;
        }
        mt /= double(low.size());
        mo /= double(low.size());
        double num = 0.0, den = 0.0;
        for (const auto &p : low) {
            num += (p.first - mt) * (p.second - mo);
            den += (p.first - mt) * (p.first - mt);
        }
        s = den > 0.0 ? num / den : 0.0;
        a = mo - s * mt;
        // The line runs under every window's least lateness.
        double under = 0.0;
        for (const auto &p : low)
            under = std::min(under, p.second - (a + s * p.first));
        a += under;
    }
    // When frame `p` was recorded, seconds.
    double time_of(double p) const { return (p / RATE + a) / (1.0 - s); }
    // How much slower than RATE the recording's sink runs, ppm.
    double slow_ppm() const { return s * 1e6; }
};

// The cable's signal.
class Signal
{
public:
    std::vector<float> next(std::size_t frames)
    {
        std::vector<float> out(frames * 2);
        for (std::size_t i = 0; i < frames; ++i, ++_frame) {
            out[2 * i] = 0.5f * float(std::sin(2.0 * M_PI * TONE_HZ * double(_frame) / RATE));
            const std::size_t in_period = _frame % std::size_t(SPACING_S * RATE);
            out[2 * i + 1] = in_period < 240 ? _noise(_rng) : 0.0f;
        }
        return out;
    }

private:
    std::size_t _frame = 0;
    std::mt19937 _rng {7};
    std::uniform_real_distribution<float> _noise {-0.9f, 0.9f};
};

// Burst onsets in `ch` (samples above 0.2 after at least half a second of quiet).
std::vector<std::size_t> onsets(const std::vector<float> &ch)
{
    std::vector<std::size_t> out;
    std::size_t quiet_until = 0;
    for (std::size_t i = 0; i < ch.size(); ++i) {
        if (i < quiet_until || std::fabs(ch[i]) < 0.2f)
            continue;
        out.push_back(i);
        quiet_until = i + RATE / 2;
    }
    return out;
}

// Delay in ms of each burst of the cable in `zone`; NaN where it did not arrive.
std::vector<double> delays(const std::vector<std::size_t> &cable, const Track &cable_track,
                           const std::vector<std::size_t> &zone, const Track &zone_track)
{
    std::vector<double> out;
    for (const std::size_t c : cable) {
        const double sent = cable_track.time_of(double(c));
        double found = NAN;
        for (const std::size_t z : zone) {
            const double d = zone_track.time_of(double(z)) - sent;
            if (d > -0.005 && d < 1.0) {
                found = d * 1000.0;
                break;
            }
        }
        out.push_back(found);
    }
    return out;
}

std::vector<double> slice(const std::vector<double> &v, std::size_t from, std::size_t to)
{
    to = std::min(to, v.size());
    return from < to ? std::vector<double>(v.begin() + long(from), v.begin() + long(to))
                     : std::vector<double> {};
}

void print_delays(const char *what, const std::vector<double> &d)
{
    const auto missing = std::count_if(d.begin(), d.end(), [](double x) { return std::isnan(x); });
    const std::size_t per_minute = std::size_t(60.0 / SPACING_S);
    std::printf(
        "%-34s median %6.1f ms, p5 %6.1f, p95 %6.1f, min %6.1f, max %6.1f; first minute "
        "%6.1f, last minute %6.1f; %zu bursts, %ld missing\n",
        what, quantile(d, 0.5), quantile(d, 0.05), quantile(d, 0.95), quantile(d, 0.0),
        quantile(d, 1.0), quantile(slice(d, 0, per_minute), 0.5),
        quantile(slice(d, d.size() > per_minute ? d.size() - per_minute : 0, d.size()), 0.5),
        d.size(), long(missing));
}

struct Run
{
    std::vector<double> net, near;
    Continuity sine;
    Continuity near_sine;
    Continuity cable_sine;
};

// Plays the signal for `seconds` and measures the three recordings.
Run measure(PulseServer &local, PulseServer &remote, double seconds)
{
    Track cable(std::make_unique<SourceRecorder>(local, QStringLiteral("cable.monitor")));
    Track near(std::make_unique<SourceRecorder>(local, QStringLiteral("near.monitor")));
    Track far(std::make_unique<SourceRecorder>(remote, QStringLiteral("far.monitor")));
    for (Track *t : {&cable, &near, &far})
        t->rec->started();
    // The whole signal from a file: the player never waits for this process.
    Signal signal;
    SinkPlayer player(local, QStringLiteral("cable"),
                      signal.next(std::size_t((seconds + 2.0) * RATE)), RATE, 40);
    const double begin = now_s();
    while (now_s() - begin < seconds) {
        for (Track *t : {&cable, &near, &far})
            t->poll();
        QThread::msleep(10);
    }
    QThread::msleep(1500);
    for (Track *t : {&cable, &near, &far})
        t->poll();
    const std::vector<float> c = cable.rec->stop();
    const std::vector<float> n = near.rec->stop();
    const std::vector<float> f = far.rec->stop();
    const std::vector<std::size_t> c_on = onsets(channel_of(c, 1));
    Run run;
    for (Track *t : {&cable, &near, &far})
        t->fit();
    std::printf("sinks against this computer's clock: cable %+.0f ppm, local zone's %+.0f ppm, "
                "network speaker's %+.0f ppm (positive: slow)\n",
                cable.slow_ppm(), near.slow_ppm(), far.slow_ppm());
    run.net = delays(c_on, cable, onsets(channel_of(f, 1)), far);
    run.near = delays(c_on, cable, onsets(channel_of(n, 1)), near);
    run.sine = continuity_check(channel_of(f, 0), RATE);
    run.near_sine = continuity_check(channel_of(n, 0), RATE);
    run.cable_sine = continuity_check(channel_of(c, 0), RATE);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(5.0, std::atof(argv[1])) : 300.0;
    PulseServer local;
    const int port = PulseServer::free_tcp_port();
    PulseServer remote(port);
    if (!local.running() || !remote.running()) {
        std::fprintf(stderr, "no private PulseAudio server: %s %s\n", qPrintable(local.error()),
                     qPrintable(remote.error()));
        return 1;
    }
    local.add_cable(RATE);
    local.add_null_sink(QStringLiteral("near"), QStringLiteral("Near Speakers"), RATE);
    remote.add_null_sink(QStringLiteral("far"), QStringLiteral("Garden Bar"), RATE);
    const auto speaker
        = NetworkSpeaker::parse(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("far"));
    const NetworkSpeakers::Result added = NetworkSpeakers::add(*speaker, false);
    if (!added.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(added.message));
        return 1;
    }
    std::printf("network speaker: %s (%s)\n", qPrintable(added.description),
                qPrintable(added.sink_name));

    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    engine.zone(0).load_device_id(added.sink_name);
    engine.zone(1).load_device_id(QStringLiteral("near"));
    engine.start();
    engine.set_loopback_source(QStringLiteral("cable"));
    QThread::msleep(4000);

    // A short look to learn how much later the network speaker plays than a local zone.
    const Run look = measure(local, remote, std::min(20.0, seconds));
    print_delays("look: cable -> network speaker", look.net);
    print_delays("look: cable -> local zone", look.near);
    const int delay_ms
        = std::clamp(int(std::lround(quantile(look.net, 0.5) - quantile(look.near, 0.5))), 0, 500);
    engine.set_zone_delay(1, delay_ms);
    std::printf("local zone's delay_ms set to %d\n", delay_ms);
    QThread::msleep(3000);

    const Run run = measure(local, remote, seconds);
    std::printf("\nover %.0f s:\n", seconds);
    print_delays("cable -> network speaker", run.net);
    print_delays("cable -> local zone (delay_ms)", run.near);
    std::vector<double> skew;
    for (std::size_t k = 0; k < run.net.size() && k < run.near.size(); ++k)
        skew.push_back(run.net[k] - run.near[k]);
    print_delays("network speaker - local zone", skew);
    std::printf("local zone held back: %.1f ms beyond its look (setting %d ms)\n",
                quantile(run.near, 0.5) - quantile(look.near, 0.5), delay_ms);
    std::printf("network speaker sine: %.0f s, clicks %d (in sound %d), dropouts %d, gap "
                "windows %d, worst step %.1f %%\n",
                run.sine.seconds, run.sine.clicks, run.sine.clicks_in_sound, run.sine.dropouts,
                run.sine.gap_windows, 100.0 * run.sine.max_residual);
    std::printf("local zone's sine, same run: clicks %d (in sound %d), dropouts %d, gap windows "
                "%d\n",
                run.near_sine.clicks, run.near_sine.clicks_in_sound, run.near_sine.dropouts,
                run.near_sine.gap_windows);
    std::printf("cable's own sine (reference): clicks %d, dropouts %d, gap windows %d\n",
                run.cable_sine.clicks, run.cable_sine.dropouts, run.cable_sine.gap_windows);
    engine.stop();
    NetworkSpeakers::remove(*speaker);
    return 0;
}
