#pragma once

#include <cstddef>
#include <vector>

// Test signals and measurements on interleaved stereo float blocks.
namespace test_support {

// `seconds` of a sine of f_left Hz in the left channel and f_right Hz in the right, peak `amp`.
std::vector<float> two_tone(double seconds, int rate, double f_left, double f_right, float amp);

// `seconds` of stereo silence with a short click (a 1 ms burst of a square wave of rate / 8 in
// both channels) at `click_at` seconds. Far enough below the Nyquist frequency that a stream
// resampled by a fraction of a sample (a clock follower, PipeWire's adaptive rate) keeps it:
// an alternating sign at every sample would cancel there.
std::vector<float> click(double seconds, int rate, double click_at, float amp = 0.9f);

// `seconds` of stereo silence with a burst of deterministic white noise (peak `amp`, the same in
// both channels, `burst_ms` long) at `burst_at` seconds: cross-correlates sharply with its
// recording, also through resampling.
std::vector<float> noise_burst(double seconds, int rate, double burst_at, float amp = 0.9f,
                               double burst_ms = 5.0);

// One channel (0 left, 1 right) of interleaved stereo samples, from frame `from`, `count`
// frames (0: to the end).
std::vector<float> channel_of(const std::vector<float> &stereo, int channel, std::size_t from = 0,
                              std::size_t count = 0);

// Peak amplitude of the `freq` Hz component of a mono signal (Goertzel). A full-scale sine of
// exactly that frequency gives about 1.0.
double goertzel_amplitude(const std::vector<float> &mono, int rate, double freq);

// The `freq` Hz amplitude over consecutive windows of `window` samples, taken at `quantile` of
// their distribution (0.5: the median). A glitch (a gap or a phase jump from an underrun on a
// loaded machine) only lowers a window's amplitude, so an upper quantile stays precise while a
// few windows are glitched; a wrong gain still shows in every window. Choose a window holding
// a whole number of cycles (4800 samples at 48000 Hz suits 440 and 1000 Hz). `spread` > 0:
// each window takes the tone at its loudest within that fraction of `freq` either way (a path
// that bends the pitch slightly while it follows a clock).
double window_amplitude(const std::vector<float> &mono, int rate, double freq,
                        double quantile = 0.5, std::size_t window = 4800, double spread = 0.0);

// Largest absolute sample, and the root mean square.
double peak(const std::vector<float> &mono);
double rms(const std::vector<float> &mono);

// The index of the first sample whose absolute value is at least `threshold`, or -1.
long first_above(const std::vector<float> &mono, float threshold);

// Lag (in samples) at which `recorded` best matches `reference` (cross-correlation over lags
// 0..max_lag), or -1 when nothing correlates.
long best_lag(const std::vector<float> &reference, const std::vector<float> &recorded,
              std::size_t max_lag);

} // namespace test_support
