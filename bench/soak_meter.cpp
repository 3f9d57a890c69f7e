// Watches a recording of steady 997 Hz sines as it comes, for as long as it lasts (hours), and
// says in wall-clock time where each watched channel fell silent and where it glitched. Used by
// bench/soak.sh's day: parec of a many-channel null sink's monitor piped in.
//   soak_meter CHANNELS NAME=CHANNEL [NAME=CHANNEL...] < float32le frames at 48000 Hz
// Prints, one line each, times in seconds since the epoch (CLOCK_REALTIME):
//   start T                          when the first frame was recorded
//   quiet NAME FROM                  NAME fell silent (a 10 ms window under SILENT_RMS) at FROM
//   silence NAME FROM TO [open]      ... and had sound again at TO; "open": still silent when
//                                    the recording ended at TO
//   glitch NAME FROM TO KINDS        a click or a dip (tests/support's continuity check, run on
//                                    each sounding stretch) or a silence; events within 100 ms
//                                    of each other are one glitch; KINDS: click, dip, silence
//   at T                             everything up to T is analysed (every 5 s)
//   end T                            the end of the recording
// Lines about a stretch come up to 5 s after it.
// A frame's time comes from when it arrived: the earliest arrivals of the last few seconds
// mark the line (late reads only ever add), so the sink's own clock never drifts the times.
// Prints figures; never fails on them.
#include "tests/support/continuity.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using test_support::Continuity;
using test_support::continuity_check;

namespace {

constexpr int RATE = 48000;
constexpr std::size_t WINDOW = RATE / 100; // 10 ms
constexpr std::size_t CHUNK = 500 * WINDOW; // 5 s analysed at a time
constexpr std::size_t MARGIN = 4 * WINDOW; // look this far across a chunk's edges
constexpr std::size_t MERGE = 10 * WINDOW; // events closer than 100 ms are one glitch
constexpr std::size_t MIN_STRETCH = 20 * WINDOW; // sounding stretches shorter go unchecked
constexpr double SILENT_RMS = 0.003; // about -50 dBFS; the sines play at -9 dBFS or more

enum Kind : unsigned { click = 1, dip = 2, silence = 4 };

struct Span
{
    std::size_t from = 0;
    std::size_t to = 0; // one past the end
    unsigned kinds = 0;
};

double wall_now()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Where a frame lies in wall-clock time: frame / RATE + offset, the offset being the least
// (arrival time - recorded length) over the reads of the last chunk.
class FrameClock
{
public:
    void arrived(std::size_t frames_so_far)
    {
        const double offset = wall_now() - double(frames_so_far) / RATE;
        _recent = std::min(_recent, offset);
        if (!_offset)
            _offset = offset;
    }
    // Takes the recent reads as the line from now on.
    void settle()
    {
        if (_recent < INFINITY)
            _offset = _recent;
        _recent = INFINITY;
    }
    double at(std::size_t frame) const { return double(frame) / RATE + _offset.value_or(0.0); }

private:
    std::optional<double> _offset;
    double _recent = INFINITY;
};

// One watched channel: its samples not yet analysed, whether it is silent now, and the glitch
// that later events may still join.
class Channel
{
public:
    Channel(std::string name, int index) : name(std::move(name)), index(index) { }

    std::string name;
    int index;
    std::vector<float> samples; // from frame `base` on
    std::size_t base = 0;
    bool silent = false;
    std::size_t silent_from = 0;
    std::optional<Span> pending;
};

class Meter
{
public:
    Meter(int channels, std::vector<Channel> watched)
        : _channels(channels), _watched(std::move(watched))
    { }

    // Reads standard input to its end.
    void run()
    {
        std::vector<float> frame_buf(std::size_t(_channels) * 1024);
        std::size_t leftover = 0; // bytes of a partial frame
        for (;;) {
            const ssize_t n = ::read(0, reinterpret_cast<char *>(frame_buf.data()) + leftover,
                                     frame_buf.size() * sizeof(float) - leftover);
            if (n <= 0)
                break;
            const std::size_t bytes = leftover + std::size_t(n);
            const std::size_t frames = bytes / (sizeof(float) * std::size_t(_channels));
            take(frame_buf.data(), frames);
            leftover = bytes - frames * sizeof(float) * std::size_t(_channels);
            std::memmove(frame_buf.data(),
                         reinterpret_cast<char *>(frame_buf.data()) + bytes - leftover, leftover);
            _clock.arrived(_frames);
            if (!_started) {
                _started = true;
                std::printf("start %.3f\n", _clock.at(0));
                std::fflush(stdout);
            }
            while (_frames >= _done + CHUNK + MARGIN)
                analyse(_done + CHUNK);
        }
        analyse(_frames / WINDOW * WINDOW);
        for (Channel &c : _watched) {
            if (c.silent) {
                std::printf("silence %s %.3f %.3f open\n", c.name.c_str(), _clock.at(c.silent_from),
                            _clock.at(_done));
                emit({c.silent_from, _done, silence}, c);
            }
            flush(c, SIZE_MAX);
        }
        std::printf("end %.3f\n", _clock.at(_frames));
        std::fflush(stdout);
    }

private:
    void take(const float *frames, std::size_t count)
    {
        for (Channel &c : _watched)
            for (std::size_t i = 0; i < count; ++i)
                c.samples.push_back(frames[i * std::size_t(_channels) + std::size_t(c.index)]);
        _frames += count;
    }

    // Analyses frames [_done, to) of every channel, looking MARGIN beyond both ends.
    void analyse(std::size_t to)
    {
        if (to <= _done)
            return;
        _clock.settle();
        for (Channel &c : _watched) {
            std::vector<Span> events = silences(c, to);
            checks(c, to, events);
            std::sort(events.begin(), events.end(),
                      [](const Span &a, const Span &b) { return a.from < b.from; });
            for (const Span &e : events)
                emit(e, c);
            flush(c, to);
            // Keep MARGIN frames before the next chunk.
            const std::size_t keep_from = to > MARGIN ? to - MARGIN : 0;
            if (keep_from > c.base) {
                c.samples.erase(c.samples.begin(), c.samples.begin() + long(keep_from - c.base));
                c.base = keep_from;
            }
        }
        _done = to;
        std::printf("at %.3f\n", _clock.at(to));
        std::fflush(stdout);
    }

    double window_rms(const Channel &c, std::size_t from) const
    {
        double sum = 0.0;
        for (std::size_t i = from; i < from + WINDOW; ++i) {
            const double v = c.samples[i - c.base];
            sum += v * v;
        }
        return std::sqrt(sum / double(WINDOW));
    }

    // The windows of [_done, to): silences that ended there.
    std::vector<Span> silences(Channel &c, std::size_t to)
    {
        std::vector<Span> out;
        for (std::size_t w = _done; w + WINDOW <= to; w += WINDOW) {
            const bool quiet = window_rms(c, w) < SILENT_RMS;
            if (quiet && !c.silent) {
                c.silent = true;
                c.silent_from = w;
                std::printf("quiet %s %.3f\n", c.name.c_str(), _clock.at(w));
            } else if (!quiet && c.silent) {
                c.silent = false;
                std::printf("silence %s %.3f %.3f\n", c.name.c_str(), _clock.at(c.silent_from),
                            _clock.at(w));
                out.push_back({c.silent_from, w, silence});
            }
        }
        return out;
    }

    // The continuity check on each sounding stretch of [_done - MARGIN, to + MARGIN); keeps the
    // clicks and dips that lie in [_done, to).
    void checks(const Channel &c, std::size_t to, std::vector<Span> &events) const
    {
        const std::size_t from = std::max(c.base, _done > MARGIN ? _done - MARGIN : 0);
        const std::size_t end = std::min(c.base + c.samples.size(), to + MARGIN) / WINDOW * WINDOW;
        std::size_t stretch = from;
        for (std::size_t w = from; w <= end; w += WINDOW) {
            const bool quiet = w == end || window_rms(c, w) < SILENT_RMS;
            if (!quiet)
                continue;
            if (w >= stretch + MIN_STRETCH)
                check(c, stretch, w, to, events);
            stretch = w + WINDOW;
        }
    }

    void check(const Channel &c, std::size_t from, std::size_t end, std::size_t to,
               std::vector<Span> &events) const
    {
        const std::vector<float> mono(c.samples.begin() + long(from - c.base),
                                      c.samples.begin() + long(end - c.base));
        const Continuity r = continuity_check(mono, RATE);
        const auto mine = [&](std::size_t at) { return at >= _done && at < to; };
        for (std::size_t at : r.click_at)
            if (mine(from + at))
                events.push_back({from + at, from + at + 1, click});
        for (const auto &[a, b] : r.gaps)
            if (mine(from + a))
                events.push_back({from + a, from + b, dip});
    }

    void emit(const Span &e, Channel &c)
    {
        if (c.pending && e.from <= c.pending->to + MERGE) {
            c.pending->to = std::max(c.pending->to, e.to);
            c.pending->kinds |= e.kinds;
            return;
        }
        flush(c, SIZE_MAX);
        c.pending = e;
    }

    // Prints the pending glitch once nothing up to `analysed` can join it any more (a silence
    // still going on that began close to it will).
    void flush(Channel &c, std::size_t analysed)
    {
        if (!c.pending)
            return;
        const std::size_t reach = c.pending->to + MERGE;
        if (analysed != SIZE_MAX && (analysed <= reach || (c.silent && c.silent_from <= reach)))
            return;
        std::string kinds;
        for (const auto &[bit, word] :
             {std::pair {click, "click"}, std::pair {dip, "dip"}, std::pair {silence, "silence"}})
            if (c.pending->kinds & bit)
                kinds += (kinds.empty() ? "" : "+") + std::string(word);
        std::printf("glitch %s %.3f %.3f %s\n", c.name.c_str(), _clock.at(c.pending->from),
                    _clock.at(c.pending->to), kinds.c_str());
        c.pending.reset();
    }

    int _channels;
    std::vector<Channel> _watched;
    FrameClock _clock;
    std::size_t _frames = 0; // read so far
    std::size_t _done = 0; // analysed so far (a multiple of WINDOW)
    bool _started = false;
};

} // namespace

int main(int argc, char **argv)
{
    const int channels = argc > 2 ? std::atoi(argv[1]) : 0;
    if (channels <= 0) {
        std::fprintf(stderr, "usage: %s CHANNELS NAME=CHANNEL [NAME=CHANNEL...] < float32le\n",
                     argv[0]);
        return 2;
    }
    std::vector<Channel> watched;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        const int index = eq == std::string::npos ? -1 : std::atoi(arg.c_str() + eq + 1);
        if (eq == 0 || index < 0 || index >= channels) {
            std::fprintf(stderr, "soak_meter: '%s' is not NAME=CHANNEL below %d\n", argv[i],
                         channels);
            return 2;
        }
        watched.emplace_back(arg.substr(0, eq), index);
    }
    Meter(channels, std::move(watched)).run();
    return 0;
}
