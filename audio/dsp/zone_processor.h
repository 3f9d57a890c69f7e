#pragma once

#include "audio/dsp/gain_ramp.h"
#include "audio/dsp/zone_equaliser.h"

#include <atomic>
#include <cstddef>

// What a zone does to the sound of one block: volume, clip, equaliser, channel mode and mute,
// with every gain change ramped over a few milliseconds so that nothing steps.
//
// Order: volume (ramped) and a clip to ±1.0; the continuous equaliser, which clips again; then
// one gain per channel that carries mute and the channel mode (ramped), so a silenced channel
// is exactly 0.0 from the end of its ramp on, and a mute fades out and then gives exact zeros.
// (Ducking is applied later, by the output: see ZoneRing::set_duck.)
//
// Threads: process() runs on the pushing thread; it never allocates, locks or waits. Should a
// second thread call it while one is inside (a capture thread that outlived its restart),
// the second returns at once with nothing to play instead of sharing the filter memory.
// fade_in() may be called from any thread.
class ZoneProcessor
{
public:
    enum class Channels { Stereo, Left, Right };

    // The zone's fields as one block reads them.
    struct Settings
    {
        float volume = 0.8f;
        bool muted = false;
        Channels channels = Channels::Stereo;
        float bass = 0.0f, mid = 0.0f, treble = 0.0f;
    };

    ZoneProcessor() = default;
    ZoneProcessor(const ZoneProcessor &) = delete;
    ZoneProcessor &operator=(const ZoneProcessor &) = delete;

    // The next block starts from silence and ramps up (a stream opening on a new device).
    void fade_in() { _fade_in.store(true, std::memory_order_release); }

    // Processes `frames` interleaved stereo frames from `in` into `out` (both frames x 2
    // floats; they may not overlap). false: nothing to play, `out` unspecified: the zone is
    // muted and its fade-out has ended (its memory is kept current), or another thread is
    // inside.
    bool process(const float *in, float *out, std::size_t frames, const Settings &s);

    const ZoneEqualiser &equaliser() const { return _eq; }

private:
    std::atomic<bool> _fade_in {true};
    std::atomic_flag _busy;
    bool _started = false;
    GainRamp _volume;
    GainRamp _left;
    GainRamp _right;
    ZoneEqualiser _eq;
};
