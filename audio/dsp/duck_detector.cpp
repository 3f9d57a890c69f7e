#include "audio/dsp/duck_detector.h"

#include <cmath>

namespace {

// Mean square of a full-scale-relative level in dBFS (a sine at 0 dBFS peak has RMS 0.707;
// here 0 dBFS is an RMS of 1.0, as meters of digital levels read).
double power_of(float db)
{
    return std::pow(10.0, double(db) / 10.0);
}

} // namespace

DuckDetector::DuckDetector(int sample_rate)
    : _window_frames(std::size_t(sample_rate) * WINDOW_MS / 1000)
    , _hold_frames(std::size_t(sample_rate) * HOLD_MS / 1000)
    , _on_power(power_of(ON_DB))
    , _off_power(power_of(OFF_DB))
{ }

bool DuckDetector::process(const float *in, std::size_t frames)
{
    for (std::size_t i = 0; i < frames; ++i) {
        const double l = in[2 * i];
        const double r = in[2 * i + 1];
        _sum += l * l + r * r;
        if (++_count == _window_frames)
            end_window();
    }
    return _active;
}

void DuckDetector::end_window()
{
    const double power = _sum / double(2 * _window_frames);
    _sum = 0.0;
    _count = 0;
    if (power > _on_power || (_active && power > _off_power)) {
        _active = true;
        _hold_left = _hold_frames;
        return;
    }
    if (!_active)
        return;
    _hold_left = _hold_left > _window_frames ? _hold_left - _window_frames : 0;
    if (_hold_left == 0)
        _active = false;
}

void DuckDetector::reset()
{
    _sum = 0.0;
    _count = 0;
    _hold_left = 0;
    _active = false;
}
