#pragma once

#include <cstddef>
#include <vector>

// One zone's three-band equaliser with its single-entry curve cache.
// apply() runs on whichever thread pushes into the zone (normally the capture thread).
class ZoneEqualiser
{
public:
    // Gain curve for an n-point real FFT at 48000 Hz: n / 2 + 1 linear factors.
    static std::vector<float> _build_eq_gains(int n, double bass_db, double mid_db,
                                              double treble_db);

    // Filters an interleaved stereo block (frames x 2 floats) in place and clips it to ±1.0.
    void apply(float *block, std::size_t frames, double bass_db, double mid_db, double treble_db);
};
