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
            _left[_count++] = stereo[2 * i];
            if (_count == _left.size()) {
                full(_left.data(), _left.size());
                _count = 0;
            }
        }
    }

private:
    std::array<float, CHUNK> _left {};
    std::size_t _count = 0;
};
