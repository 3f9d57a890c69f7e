#include "audio/transport/real_time_guard.h"

#include "audio/base/audio_format.h"

#include <algorithm>

namespace {

// How much faster than the steady clock a real source may deliver: a device's crystal or a null
// sink of the sound server runs up to a few hundred ppm fast (one at 48000 Hz counted as real
// time lost a piece every 8-13 s, a click on every zone). Made-up data comes at once, far
// faster than this.
constexpr double FAST_SOURCE = 1.02;

} // namespace

bool RealTimeGuard::real(std::size_t frames, std::size_t waiting, std::int64_t now_ns)
{
    const double cap = 2.0 * CHUNK * _rate / SAMPLE_RATE;
    if (_last_ns == 0)
        _credit = cap;
    else
        _credit = std::min(cap, _credit + double(now_ns - _last_ns) * 1e-9 * _rate * FAST_SOURCE);
    _last_ns = now_ns;
    if (waiting >= frames)
        return true; // read from audio that had arrived before
    if (_credit < double(frames))
        return false;
    _credit -= double(frames);
    return true;
}
