#pragma once

#include "audio/dsp/duck_gain.h"
#include "audio/transport/output_timing.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class ZoneRing;
struct SpeexResamplerState_;

// Feeds one output from its zone's ring at the output device's rate, holding every frame at one
// common target delay after its capture, and following the device's own clock.
//
// Each fill measures the delay the next frame will have when the device plays it (its capture
// time from the ring's marks, the stream's reported latency, the resampler's own delay) and
// steers a smooth resampling ratio (libspeexdsp) by a slow proportional-integral rule: a device
// that consumes 2000 ppm slow or fast is matched within seconds, with no dropped or repeated
// block. Only at the start, after a gap (the ring ran dry) or when the delay is far off, does it
// jump: it skips frames or plays silence until the delay is right, so every start lands on the
// target at once. A latency that keeps growing in the stream's first seconds is glided after,
// not jumped to, until the delay is back on target. A frame that has not reached the ring when
// its turn comes (the capture is late) is no gap while the device still holds sound: fill()
// then gives fewer frames and the stream asks again, so the frame is written late but plays on
// time. Last it applies the zone's ducking gain (ZoneRing::duck) to what it gives, so a dip is
// heard one device buffer after it is asked for.
//
// Threads: fill() on the output's stream callback only; never waits, never allocates (the
// resampler is made in the constructor), never logs. ratio_ppm() from any thread.
class ClockFollower
{
public:
    // `rate`: the device's frames per second. `timing.target_s`: the common delay, seconds from
    // a frame's capture to its playing; a device whose own latency is too long for it (a network
    // speaker, a pipe) is held as close to it as its latency and the capture's block allow.
    ClockFollower(std::shared_ptr<ZoneRing> ring, int rate, const OutputTiming &timing);
    ~ClockFollower();
    ClockFollower(const ClockFollower &) = delete;
    ClockFollower &operator=(const ClockFollower &) = delete;

    int rate() const { return _rate; }

    // Writes up to `frames` interleaved stereo frames at rate() into `out` and returns how many.
    // `latency_s`: how long until the first of them is played (the stream's reported latency);
    // `now_ns`: the steady clock now, in nanoseconds. Gives fewer (down to none) only while the
    // device still has at least short_ok_s() to play: the rest has not been captured yet.
    std::size_t fill(float *out, std::size_t frames, double latency_s, std::int64_t now_ns);
    // The same for a stream that asks for its buffers in bursts and must get every frame it
    // asks for: `play_ns`, when the first frame plays (steady clock, nanoseconds); `reach_s`,
    // the longest time yet from a request to the play of its first frame.
    void fill_at(float *out, std::size_t frames, std::int64_t play_ns, double reach_s);

    // Below this much sound left in the device a missing frame is played as silence: the
    // stream asks again only once another request's worth has played, and must not run dry
    // meanwhile.
    double short_ok_s() const { return _short_ok; }

    // The current correction on top of the rate conversion, in parts per million (positive:
    // the device runs slow, so input is taken faster).
    double ratio_ppm() const { return _ppm_seen.load(); }
    // Times the follower had to jump (start, gaps, large errors), and frames of silence played
    // because the ring ran dry after the start.
    std::uint64_t jumps() const { return _jumps.load(); }
    std::uint64_t starved_frames() const { return _starved.load(); }
    // The last measured delay error (seconds; positive: frames play later than the target) and
    // reported latency.
    double error_s() const { return _error_seen.load(); }
    double latency_s() const { return _latency_seen.load(); }
    // The delay held, seconds: the common target, or more for a device with long buffering.
    double target_s() const { return _target_seen.load(); }
    // Requests served so far (the stream's callback is alive while this grows).
    std::uint64_t requests() const { return _requests.load(std::memory_order_relaxed); }

private:
    void set_ratio(double adj);
    // Follows how far ahead of the device the stream reaches after this write, seconds.
    void follow_reach(double reach_s, double dt);
    // Seconds held beyond the reach for a stream that buffers long (0 below 50 ms): it is
    // filled in long bursts.
    double burst_margin() const;
    // The smoothed error, seconds, beyond which the follower jumps. A stream that buffers long
    // reports a latency that moves in steps (a tunnel's by 20-25 ms at once, both ways, while
    // it plays on evenly): up to its burst margin more, as far as its buffer has filled.
    double jump_at() const;
    // The delay held: the common one, or more when the device's buffering needs it.
    double effective_target() const;
    // The delay error of the next frame, seconds; false when the ring is empty.
    bool measure(std::int64_t play_ns, double &err) const;
    std::size_t resample(float *out, std::size_t frames);
    // The body of fill() and fill_at(); `short_ok`: fewer frames than asked may be given.
    std::size_t fill_frames(float *out, std::size_t frames, std::int64_t play_ns, double reach_s,
                            bool short_ok);
    // The frames of fill_frames(), before the ducking gain.
    std::size_t fill_sound(float *out, std::size_t frames, std::int64_t play_ns, double reach_s,
                           bool short_ok);

    std::shared_ptr<ZoneRing> _ring;
    const int _rate;
    const double _target;
    const double _min_ahead; // seconds: the capture's block and room for its lateness
    const double _max_reach; // seconds: the longest reach the ring can serve
    // Seconds: the reach of the stream's asked buffer and request, once it has filled. The
    // margin for bursts is taken from it from the start: a network stream's latency grows to it
    // over its first seconds, and its frames' delay grows with it, but a margin that grew too
    // moved the target faster than the delay, until the follower jumped (a gap seconds in).
    const double _asked_reach;
    const double _short_ok; // seconds, see short_ok_s()
    SpeexResamplerState_ *_resampler = nullptr;
    DuckGain _duck;
    bool _locked = false; // on target; false until the first jump lands
    // Steering away an error beyond jump_at() (see GLIDE_BEYOND_JUMP_S) until it is back on
    // target, the error's sign when the glide began (+1 or -1) turned.
    bool _gliding = false;
    double _glide_sign = 1.0;
    double _filtered = 0.0; // low-passed delay error, seconds
    double _integral = 0.0;
    double _reach = 0.0; // latency + request as held, seconds
    double _smooth_reach = 0.0; // latency + request, smoothed, seconds
    std::array<double, 3> _peaks {}; // peaks of the smoothed reach, per 10 s
    std::size_t _bucket = 0;
    double _bucket_s = 0.0; // seconds into the current bucket
    double _settling_s = 0.0; // time left in which the reach may fall quickly
    long _ratio_num = 0;
    std::atomic<double> _ppm_seen {0.0};
    std::atomic<double> _error_seen {0.0};
    std::atomic<double> _latency_seen {0.0};
    std::atomic<double> _target_seen {0.0};
    std::atomic<std::uint64_t> _jumps {0};
    std::atomic<std::uint64_t> _starved {0};
    std::atomic<std::uint64_t> _requests {0};
};
