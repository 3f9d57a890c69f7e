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
        : m_value(value), m_target(value), m_frames(frames)
    { }

    // Aims at `target`; a new target starts a whole ramp from where the gain is now.
    void set_target(float target)
    {
        if (target == m_target)
            return;
        m_target = target;
        m_left = m_frames;
        m_step = (target - m_value) / float(m_frames);
    }
    // Sets the gain at once.
    void jump(float value)
    {
        m_value = m_target = value;
        m_left = 0;
    }
    // The gain of the next frame; the last frame of a ramp lands exactly on the target.
    float next()
    {
        if (m_left == 0)
            return m_value;
        m_value = --m_left == 0 ? m_target : m_value + m_step;
        return m_value;
    }
    bool steady() const { return m_left == 0; }
    // Steady at exactly 0: everything it multiplies is silence.
    bool silent() const { return m_left == 0 && m_value == 0.0f; }
    float value() const { return m_value; }
    float target() const { return m_target; }

    // Multiplies `frames` samples spaced `stride` floats apart. Steady at 1 leaves them as they
    // are; steady at 0 writes exact zeros.
    void apply(float *samples, std::size_t frames, std::size_t stride)
    {
        if (steady() && m_value == 1.0f)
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
    float m_value;
    float m_target;
    float m_step = 0.0f;
    std::size_t m_frames;
    std::size_t m_left = 0;
};
