#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

// The music's ducking gain in a zone: glides to a new target in a straight line in decibels,
// down over ATTACK_S and back up over RELEASE_S, so a dip is quick but never a step and the
// music comes back gently. Used by the one thread that plays the zone's output (its frames at
// the device's rate); never allocates.
class DuckGain
{
public:
    static constexpr double ATTACK_S = 0.05;
    static constexpr double RELEASE_S = 1.0;
    static constexpr float MIN_GAIN = 0.001f; // -60 dB: keeps the ratio of two gains finite

    // `rate`: frames per second of what apply() multiplies.
    explicit DuckGain(int rate = 48000)
        : _attack_frames(std::max<std::size_t>(1, std::size_t(ATTACK_S * rate)))
        , _release_frames(std::max<std::size_t>(1, std::size_t(RELEASE_S * rate)))
    { }
    std::size_t attack_frames() const { return _attack_frames; }
    std::size_t release_frames() const { return _release_frames; }

    // Aims at `target` (linear, MIN_GAIN-1.0); a new target starts a whole glide from here.
    void set_target(float target)
    {
        target = std::clamp(target, MIN_GAIN, 1.0f);
        if (target == _target)
            return;
        _target = target;
        _left = target < _value ? _attack_frames : _release_frames;
        _ratio = std::pow(double(target) / _value, 1.0 / double(_left));
    }
    void jump(float value)
    {
        _target = std::clamp(value, MIN_GAIN, 1.0f);
        _value = _target;
        _left = 0;
    }
    // The gain of the next frame; the last frame of a glide lands exactly on the target.
    float next()
    {
        if (_left == 0)
            return float(_value);
        _value = --_left == 0 ? _target : _value * _ratio;
        return float(_value);
    }
    float value() const { return float(_value); }
    bool steady() const { return _left == 0; }

    // Multiplies `frames` interleaved stereo frames; steady at 1 leaves them as they are.
    void apply(float *interleaved, std::size_t frames)
    {
        if (steady() && _value == 1.0f)
            return;
        for (std::size_t i = 0; i < frames; ++i) {
            const float g = next();
            interleaved[2 * i] *= g;
            interleaved[2 * i + 1] *= g;
        }
    }

private:
    std::size_t _attack_frames;
    std::size_t _release_frames;
    // Double: a glide multiplies up to 48000 times, and float rounding would drift off the line.
    double _value = 1.0;
    float _target = 1.0f;
    double _ratio = 1.0;
    std::size_t _left = 0;
};
