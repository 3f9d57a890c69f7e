#pragma once

#include <cstddef>

// A gain that glides in a straight line to a new target over a fixed number of frames instead
// of jumping, so a change of volume, mute or routing never steps the waveform. Used by the one
// thread that processes the audio; never allocates.
class GainRamp
{
public:
    static constexpr std::size_t DEFAULT_FRAMES = 480; // 10 ms at 48000 Hz

    explicit GainRamp(float value = 0.0f, std::size_t frames = DEFAULT_FRAMES)
        : _value(value), _target(value), _frames(frames)
    { }

    // Aims at `target`; a new target starts a whole ramp from where the gain is now.
    void set_target(float target)
    {
        if (target == _target)
            return;
        _target = target;
        _left = _frames;
        _step = (target - _value) / float(_frames);
    }
    // Sets the gain at once.
    void jump(float value)
    {
        _value = _target = value;
        _left = 0;
    }
    // The gain of the next frame; the last frame of a ramp lands exactly on the target.
    float next()
    {
        if (_left == 0)
            return _value;
        _value = --_left == 0 ? _target : _value + _step;
        return _value;
    }
    bool steady() const { return _left == 0; }
    // Steady at exactly 0: everything it multiplies is silence.
    bool silent() const { return _left == 0 && _value == 0.0f; }
    float value() const { return _value; }
    float target() const { return _target; }

    // Multiplies `frames` samples spaced `stride` floats apart. Steady at 1 leaves them as they
    // are; steady at 0 writes exact zeros.
    void apply(float *samples, std::size_t frames, std::size_t stride)
    {
        if (steady() && _value == 1.0f)
            return;
        if (silent()) {
            for (std::size_t i = 0; i < frames; ++i)
                samples[i * stride] = 0.0f;
            return;
        }
        for (std::size_t i = 0; i < frames; ++i)
            samples[i * stride] *= next();
    }

private:
    float _value;
    float _target;
    float _step = 0.0f;
    std::size_t _frames;
    std::size_t _left = 0;
};
