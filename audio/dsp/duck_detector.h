#pragma once

#include <cstddef>

// Tells whether an AUX input carries sound worth ducking the music for (someone speaking), from
// its blocks after the input's own volume. Levels are RMS over 10 ms windows in dBFS: a window
// above ON_DB starts ducking; while ducking, any window above OFF_DB (hysteresis, so a voice
// that drops between words does not flutter) restarts the hold, and ducking ends once the hold
// has run out with every window at or below OFF_DB. Breaths and room noise stay below ON_DB.
//
// One thread (the AUX capture thread) uses an instance; never allocates or waits.
class DuckDetector
{
public:
    static constexpr float ON_DB = -40.0f;
    static constexpr float OFF_DB = -46.0f;
    static constexpr int HOLD_MS = 500;
    static constexpr int WINDOW_MS = 10;

    explicit DuckDetector(int sample_rate = 48000);

    // `frames` interleaved stereo frames. A window may span blocks. Returns active().
    bool process(const float *interleaved, std::size_t frames);
    bool active() const { return _active; }
    // Not ducking, hold and the partial window dropped (a muted or restarted input).
    void reset();

private:
    void end_window();

    std::size_t _window_frames;
    std::size_t _hold_frames;
    double _on_power;
    double _off_power;
    double _sum = 0.0;
    std::size_t _count = 0;
    std::size_t _hold_left = 0;
    bool _active = false;
};
