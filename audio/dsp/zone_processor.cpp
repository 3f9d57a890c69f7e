#include "audio/dsp/zone_processor.h"

#include "audio/base/busy_guard.h"

#include <algorithm>

bool ZoneProcessor::process(const float *in, float *out, std::size_t frames, const Settings &s)
{
    const BusyGuard guard(_busy);
    if (!guard.owned())
        return false;

    // The first block takes the volume as it is; the fade-in covers the start.
    if (!_started)
        _volume.jump(s.volume);
    _started = true;
    _volume.set_target(s.volume);
    if (_fade_in.exchange(false, std::memory_order_acq_rel)) {
        _left.jump(0.0f);
        _right.jump(0.0f);
    }
    _left.set_target(s.muted || s.channels == Channels::Right ? 0.0f : 1.0f);
    _right.set_target(s.muted || s.channels == Channels::Left ? 0.0f : 1.0f);

    if (_left.silent() && _right.silent()) {
        // Nothing to hear: keep the filter's memory current at the settled volume.
        _volume.jump(s.volume);
        for (std::size_t i = 0; i < frames * 2; ++i)
            out[i] = std::clamp(in[i] * s.volume, -1.0f, 1.0f);
        _eq.remember(out, frames);
        return false;
    }

    if (_volume.steady()) {
        const float v = _volume.value();
        for (std::size_t i = 0; i < frames * 2; ++i)
            out[i] = std::clamp(in[i] * v, -1.0f, 1.0f);
    } else {
        for (std::size_t i = 0; i < frames; ++i) {
            const float v = _volume.next();
            out[2 * i] = std::clamp(in[2 * i] * v, -1.0f, 1.0f);
            out[2 * i + 1] = std::clamp(in[2 * i + 1] * v, -1.0f, 1.0f);
        }
    }
    _eq.process(out, frames, s.bass, s.mid, s.treble);
    _left.apply(out, frames, 2);
    _right.apply(out + 1, frames, 2);
    return true;
}
