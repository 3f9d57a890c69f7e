#include "audio/transport/clock_follower.h"

#include "audio/base/audio_format.h"
#include "audio/transport/zone_ring.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Quality 3 of 10: about half a millisecond of filter delay, clean well above hearing's needs
// for ratios this close to the nominal one, and cheap.
constexpr int FOLLOWER_QUALITY = 3;
// Error low-pass time constant and the proportional-integral rule: gentle, so the pitch never
// moves audibly nor measurably (10 ms of error asks for 2000 ppm, a thirtieth of a semitone;
// twice this proportional gain made a 16 kHz tone wobble enough to read 1 dB off); the integral
// settles on the device's offset within about half a minute, and a device or microphone
// 2000 ppm off strays only a few milliseconds on the way (a gentler integral let it stray far
// enough to run the ring dry).
constexpr double SMOOTHING_S = 0.5;
constexpr double KP = 0.2; // per second
// A stream's reported latency is rough in its first moments, so a landing can be a few
// milliseconds off: for a while after it the error is steered five times faster (at most the
// 0.3 % of MAX_ADJ, a twentieth of a semitone, for a second or two), so zones that start
// together are in step within about two seconds instead of ten.
constexpr double KP_LANDED = 1.0;
constexpr double LANDED_S = 3.0;
constexpr double KI = 0.03; // per second squared
// The correction never exceeds 0.3 %, enough for a device 2000 ppm off.
constexpr double MAX_ADJ = 0.003;
// The least time from a frame's capture to the moment it is handed to the stream is the
// capture's block and its room (the timing's). How far ahead of the device the stream reaches
// after a write (its reported latency plus the request) counts on top: a device whose buffering
// leaves less than this within the target (a pipe, a network speaker) is held at that reach
// plus this instead, plus a fifth of the reach beyond 50 ms: long buffering is filled in long
// bursts (a stalled reader catching up), and the ring must cover them.
constexpr double LONG_REACH_S = 0.050;
constexpr double BURST_SHARE = 0.2;
// While the stream settles after a landing (a pipe or network buffer fills up in its first
// seconds) the reach is followed within about half a second. Afterwards it is held at the peak
// of the last 20-30 s, so a burst of large requests or a stalled reader that recurs within that
// time only passes through the margin instead of moving the delay, and moves toward that peak
// by at most 2 ms per second up and 0.5 ms per second down: drifts the steering absorbs beside
// the device's own. (Falling at 0.1 ms per second, a network speaker whose latency took 25 s
// to settle crept 45 ms over its first 6 minutes.)
constexpr double REACH_SMOOTHING_S = 0.5;
constexpr double SETTLING_S = 10.0;
constexpr double PEAK_BUCKET_S = 10.0;
constexpr double REACH_RISE_PER_S = 0.002;
constexpr double REACH_FALL_PER_S = 0.0005;
// Beyond this smoothed error the follower jumps instead of steering: a long stall, or a latency
// that moved at once (a long-buffered stream: more, see jump_at()).
constexpr double JUMP_AT_S = 0.015;
// A stream's latency can grow for seconds after its start: PipeWire's pulse server grew a new
// zone stream's from 14 to 48 ms over its first 3 s after a restart, faster than the steering
// follows, and the jump it caused skipped 16 ms of sound (a click the loopback beside it did
// not have). So an error that passes the jump while the stream settles is glided away at the
// full correction, up to this much beyond the jump (50 ms of error on a local zone): the zone
// plays up to some 25 ms late for a few seconds instead of clicking. Beyond it, or after the
// settling, it jumps. A glide lasts until the error is back on target (its sign turns), not only
// back within the jump: there the integral learns again, but the correction can still be at its
// limit (on a device 2000 ppm slow a glide has only the last 0.1 % of it, and takes some 25 s),
// so the error falls by a millisecond a second, and the stream layer's capture stamps, which
// wobble the error by up to 4-5 ms over a second or two, carried it back over the jump a moment
// after a glide had ended there: a jump, 15 ms of sound skipped.
constexpr double GLIDE_BEYOND_JUMP_S = 0.035;
// A reported latency longer than the ring can serve is no device's (a server that lost its
// timing under load once reported seconds): held at that reach, the follower would wait for
// frames the ring can never hold and play silence for minutes. The reach is capped at this
// share of the ring.
constexpr double MAX_REACH_SHARE = 0.6;
// The least reduced denominator of a resampling ratio: the fractional position is kept to within
// a hundredth of a frame at every change of rate.
constexpr long MIN_RATIO_DEN = 100;
// What a device must hold beyond one request for a fill to give fewer frames than asked.
constexpr double SHORT_MARGIN_S = 0.004;

void silence(float *out, std::size_t frames)
{
    std::fill(out, out + frames * 2, 0.0f);
}

} // namespace

ClockFollower::ClockFollower(std::shared_ptr<ZoneRing> ring, int rate, const OutputTiming &timing)
    : _ring(std::move(ring))
    , _rate(std::max(rate, 1))
    , _target(timing.target_s)
    , _min_ahead(timing.block_s + timing.room_s)
    , _max_reach(MAX_REACH_SHARE * double(_ring->capacity()) / SAMPLE_RATE)
    , _asked_reach(std::min(timing.buffer_s + timing.request_s, _max_reach))
    , _short_ok(timing.request_s + SHORT_MARGIN_S)
    , _duck(_rate)
{
    int err = 0;
    _ratio_num = SAMPLE_RATE;
    _resampler = speex_resampler_init(2, spx_uint32_t(SAMPLE_RATE), spx_uint32_t(_rate),
                                      FOLLOWER_QUALITY, &err);
}

ClockFollower::~ClockFollower()
{
    if (_resampler)
        speex_resampler_destroy(_resampler);
}

void ClockFollower::set_ratio(double adj)
{
    // The input rate moves in whole hertz (about 21 ppm), as PulseAudio's own loopback does:
    // libspeexdsp reads past its filter table when given finer fractional ratios.
    adj = std::clamp(adj, -MAX_ADJ, MAX_ADJ);
    long in_rate = SAMPLE_RATE + std::lround(adj * SAMPLE_RATE);
    // libspeexdsp keeps its position between two input frames as a fraction over the ratio's
    // reduced denominator and rescales it at every change of rate: a ratio that reduces to a
    // small denominator (the device's own rate, 1/1) drops that fraction, up to a whole frame,
    // a click each time a follower near the nominal rate passes through it. Such rates are
    // stepped over, to the side the steering asks for.
    while (_rate >= MIN_RATIO_DEN && _rate / std::gcd(in_rate, long(_rate)) < MIN_RATIO_DEN)
        in_rate += adj < 0.0 ? -1 : 1;
    _ppm_seen.store(double(in_rate - SAMPLE_RATE) * 1e6 / SAMPLE_RATE);
    if (in_rate == _ratio_num)
        return;
    _ratio_num = in_rate;
    speex_resampler_set_rate(_resampler, spx_uint32_t(in_rate), spx_uint32_t(_rate));
}

std::size_t ClockFollower::resample(float *out, std::size_t frames)
{
    std::size_t done = 0;
    while (done < frames) {
        std::size_t avail = 0;
        const float *in = _ring->read_span(avail);
        if (avail == 0)
            break;
        spx_uint32_t in_len = spx_uint32_t(avail);
        spx_uint32_t out_len = spx_uint32_t(frames - done);
        speex_resampler_process_interleaved_float(_resampler, in, &in_len, out + 2 * done,
                                                  &out_len);
        _ring->advance(in_len);
        done += out_len;
        if (in_len == 0 && out_len == 0)
            break;
    }
    return done;
}

void ClockFollower::follow_reach(double reach_s, double dt)
{
    if (!_locked) {
        _reach = _smooth_reach = reach_s;
        _peaks.fill(reach_s);
        return;
    }
    _smooth_reach += (reach_s - _smooth_reach) * std::min(1.0, dt / REACH_SMOOTHING_S);
    _settling_s = std::max(0.0, _settling_s - dt);
    if (_settling_s > 0.0) {
        _reach = _smooth_reach;
        _peaks.fill(_smooth_reach);
        return;
    }
    _bucket_s += dt;
    if (_bucket_s >= PEAK_BUCKET_S) {
        _bucket_s = 0.0;
        _bucket = (_bucket + 1) % _peaks.size();
        _peaks[_bucket] = _smooth_reach;
    }
    _peaks[_bucket] = std::max(_peaks[_bucket], _smooth_reach);
    const double peak = *std::max_element(_peaks.begin(), _peaks.end());
    _reach += std::clamp(peak - _reach, -REACH_FALL_PER_S * dt, REACH_RISE_PER_S * dt);
}

double ClockFollower::burst_margin() const
{
    return BURST_SHARE * std::max(0.0, std::max(_reach, _asked_reach) - LONG_REACH_S);
}

double ClockFollower::jump_at() const
{
    return JUMP_AT_S + BURST_SHARE * std::max(0.0, std::min(_reach, _asked_reach) - LONG_REACH_S);
}

double ClockFollower::effective_target() const
{
    return std::max(_target, _reach + _min_ahead + burst_margin());
}

bool ClockFollower::measure(std::int64_t play_ns, double &err) const
{
    // Input frames the resampler holds back count as not yet played (once it runs).
    const double held = _locked ? double(speex_resampler_get_input_latency(_resampler)) : 0.0;
    double stamp = 0.0;
    if (!_ring->read_stamp(held, stamp))
        return false;
    err = (double(play_ns) - stamp) / 1e9 - effective_target();
    return true;
}

std::size_t ClockFollower::fill(float *out, std::size_t frames, double latency_s,
                                std::int64_t now_ns)
{
    return fill_frames(out, frames, now_ns + std::int64_t(latency_s * 1e9), latency_s,
                       latency_s >= _short_ok);
}

void ClockFollower::fill_at(float *out, std::size_t frames, std::int64_t play_ns, double reach_s)
{
    fill_frames(out, frames, play_ns, reach_s, false);
}

std::size_t ClockFollower::fill_frames(float *out, std::size_t frames, std::int64_t play_ns,
                                       double reach_s, bool short_ok)
{
    const std::size_t given = fill_sound(out, frames, play_ns, reach_s, short_ok);
    _duck.set_target(_ring->duck());
    _duck.apply(out, given);
    return given;
}

std::size_t ClockFollower::fill_sound(float *out, std::size_t frames, std::int64_t play_ns,
                                      double reach_s, bool short_ok)
{
    _requests.fetch_add(1, std::memory_order_relaxed);
    if (!_resampler) {
        silence(out, frames);
        return frames;
    }
    const double dt = double(frames) / _rate;
    follow_reach(std::clamp(reach_s + dt, 0.0, _max_reach), dt);
    double err = 0.0;
    if (!measure(play_ns, err)) {
        // Nothing yet: while the device still plays, wait for it; else silence, and the next
        // sound starts with a fresh jump.
        if (short_ok && _locked)
            return 0;
        silence(out, frames);
        if (_locked)
            _starved.fetch_add(frames);
        _locked = false;
        return frames;
    }
    _error_seen.store(err);
    _latency_seen.store(reach_s);
    _target_seen.store(effective_target());
    bool glide_error = false; // beyond the jump, in a glide
    if (_locked) {
        _filtered += (err - _filtered) * std::min(1.0, dt / SMOOTHING_S);
        const double off = std::fabs(_filtered);
        const double jump = jump_at();
        if (_gliding && _filtered * _glide_sign <= 0.0)
            _gliding = false; // back on target
        if (off > jump + GLIDE_BEYOND_JUMP_S || (off > jump && !_gliding && _settling_s <= 0.0)) {
            _locked = false;
        } else if (off > jump && !_gliding) {
            _gliding = true;
            _glide_sign = _filtered > 0.0 ? 1.0 : -1.0;
        }
        glide_error = _gliding && off > jump;
    }
    std::size_t lead = 0;
    if (!_locked) {
        // Land on the target: drop what is too old, or wait with silence for what is too new.
        if (err > 0.0) {
            const auto skip
                = std::min(_ring->frames_available(), std::size_t(std::lround(err * SAMPLE_RATE)));
            _ring->advance(skip);
        } else {
            lead = std::min(frames, std::size_t(std::lround(-err * _rate)));
            silence(out, lead);
        }
        if (lead == frames)
            return frames;
        speex_resampler_reset_mem(_resampler);
        _filtered = 0.0;
        _gliding = false;
        _settling_s = SETTLING_S;
        _locked = true;
        _jumps.fetch_add(1);
    } else {
        // The integral learns the device's own pace; a glide's error beyond the jump is the
        // stream's settling, and wound into it would overshoot the target the other way once
        // the glide ends.
        if (!glide_error)
            _integral = std::clamp(_integral + _filtered * dt, -MAX_ADJ / KI, MAX_ADJ / KI);
        const bool landed = _settling_s > SETTLING_S - LANDED_S;
        set_ratio((landed ? KP_LANDED : KP) * _filtered + KI * _integral);
    }
    const std::size_t got = lead + resample(out + 2 * lead, frames - lead);
    if (got < frames) {
        if (short_ok && lead == 0)
            return got; // the rest is written when it arrives
        silence(out + 2 * got, frames - got);
        _starved.fetch_add(frames - got);
        _locked = false;
    }
    return frames;
}
