#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// Is a recorded steady sine continuous? Clicks and gaps in one channel of a recording.
namespace test_support {

struct Continuity
{
    double amplitude = 0.0; // steady peak amplitude (from the upper quartile of window RMS)
    double omega = 0.0; // fitted frequency, radians per sample
    double max_residual = 0.0; // largest |r[n]| as a fraction of the amplitude
    int clicks = 0; // places where |r| passed the threshold, hits within 20 ms merged
    std::vector<std::size_t> click_at; // sample index of each click (from the start of `mono`)
    int gap_windows = 0; // 10 ms windows whose RMS is below a third of the steady level
    // Where they are: each run of gap windows as [first sample, one past the last).
    std::vector<std::pair<std::size_t, std::size_t>> gaps;
    // Dropouts: runs of gap windows up to 100 ms long (a player starved for a block or two on a
    // loaded machine), as opposed to longer silences such as a mute.
    int dropouts = 0;
    // Clicks farther than 30 ms from any dropout. A dropout has hard edges of its own; these
    // are the clicks of the path itself, including the edges of a longer silence.
    int clicks_in_sound = 0;
    double seconds = 0.0; // length analysed
    std::size_t from = 0; // first sample analysed (from the start of `mono`)
};

// Checks a recording of a steady sine (997 Hz suits: it divides no block length) for steps,
// dropped or repeated blocks, wrapped filter tails and gain jumps. The residual of the sine's
// two-sample predictor, r[n] = x[n] - c * x[n-1] + x[n-2] with c = 2 cos(omega) fitted by least
// squares (resampling moves the frequency a hair), stays near the noise floor on a clean path and
// jumps to several percent of the amplitude at any discontinuity.
//
// Only the part between the first and the last sample above a tenth of the peak is analysed,
// less 20 ms at each end (the test player's own start and stop). `threshold` is the click level
// as a fraction of the amplitude. An empty or silent recording gives amplitude 0 and no clicks.
Continuity continuity_check(const std::vector<float> &mono, int rate, double threshold = 0.05);

// Clicks per minute of analysed sound.
double clicks_per_minute(const Continuity &c);

// The clicks away from dropouts a path may have in a run beside a reference recorded in the
// same run (the test player's own path, such as the cable's monitor): a stall of the machine
// that glitched the reference is the machine's, and `stray` more are allowed for one that hit
// the path alone. A fault of the path glitches at every block or every change: dozens.
int glitch_allowance(const Continuity &reference, int stray);

} // namespace test_support
