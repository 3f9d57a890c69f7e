#pragma once

#include "audio/base/audio_format.h"

#include <array>
#include <cstddef>

// Gathers a capture's pieces into CHUNK-frame windows for its level and spectrum, which keep
// their block-sized windows while the zones are fed piece by piece. Capture thread only; never
// allocates.
class CaptureWindow
{
public:
    // Takes `frames` interleaved stereo frames; calls `full(left, CHUNK)` with the window's left
    // channel each time it fills (a piece across the window's end continues the next window).
    template<class Full> void add(const float *stereo, std::size_t frames, Full &&full)
    {
        for (std::size_t i = 0; i < frames; ++i) {
            m_left[m_count++] = stereo[2 * i];
            if (m_count == m_left.size()) {
                full(m_left.data(), m_left.size());
                m_count = 0;
            }
        }
    }

private:
    std::array<float, CHUNK> m_left {};
    std::size_t m_count = 0;
};
