#pragma once

#include "audio/dsp/complex_fft.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

// One zone's three-band equaliser as a continuous filter: a minimum-phase FIR designed from the
// gain curve, run by overlap-save convolution whose memory (the last TAPS - 1 input frames of
// each channel) carries from block to block. The output is the same as filtering the whole
// stream at once, whatever the block lengths. Minimum phase puts the filter's energy at its
// start, so a zone with the equaliser on plays in step with one without (no look-ahead).
// A change of gains designs a new FIR and crossfades from the old filter's output to the new
// one's over CROSSFADE_FRAMES; both run on the same input memory, so nothing steps.
//
// Threads: used by one thread at a time (the zone's processing guards this). Everything is
// allocated in the constructor; process() and remember() never allocate, lock or wait. A gain
// change costs one design (three transforms of DESIGN_SIZE points) on the block that sees it.
class ZoneEqualiser
{
public:
    static constexpr std::size_t TAPS = 1024; // 21 ms at 48000 Hz
    static constexpr std::size_t FFT_SIZE = 4096;
    static constexpr std::size_t DESIGN_SIZE = 8192; // curve grid: 5.9 Hz between points
    static constexpr std::size_t CROSSFADE_FRAMES = 480; // 10 ms
    // New frames per transform; longer blocks take several.
    static constexpr std::size_t MAX_PASS = FFT_SIZE - TAPS + 1;

    ZoneEqualiser();
    ~ZoneEqualiser();
    ZoneEqualiser(const ZoneEqualiser &) = delete;
    ZoneEqualiser &operator=(const ZoneEqualiser &) = delete;

    // Gain curve for an n-point real FFT at 48000 Hz: n / 2 + 1 linear factors (empty for n < 1).
    static std::vector<float> _build_eq_gains(int n, double bass_db, double mid_db,
                                              double treble_db);
    // The curve's linear factor at `hz`.
    static double curve_at(double hz, double bass_db, double mid_db, double treble_db);

    // Filters an interleaved stereo block (frames x 2 floats) in place, continuing from the
    // previous block, and clips it to ±1.0. All gains 0.0 (and no crossfade running) leaves the
    // samples untouched and only remembers them.
    void process(float *block, std::size_t frames, float bass_db, float mid_db, float treble_db);
    // Takes a block into the filter's memory without filtering it (a silent zone keeps its
    // memory current, so sound resumes without a step).
    void remember(const float *block, std::size_t frames);

    // FIRs designed so far, and the taps of the filter in use (tests and benchmarks).
    std::uint64_t design_count() const { return _designs; }
    std::vector<float> taps() const;
    bool crossfading() const { return _fade_pos < CROSSFADE_FRAMES; }

private:
    struct Design
    {
        float bass = 0.0f, mid = 0.0f, treble = 0.0f;
        bool flat = true;
        std::vector<float> taps; // TAPS
        std::vector<std::complex<float>> response; // FFT_SIZE bins, 1 / FFT_SIZE folded in
    };

    void design(Design &d, float bass, float mid, float treble);
    void run_pass(float *block, std::size_t frames);
    // out() of the convolution transform times `response`, inverse-transformed into out().
    void filter_spectrum(const std::vector<std::complex<float>> &response);

    ComplexFft _fft; // FFT_SIZE: the convolution
    ComplexFft _design_fft; // DESIGN_SIZE: cepstrum of the curve
    std::vector<float> _curve; // DESIGN_SIZE / 2 + 1
    std::vector<std::complex<float>> _spectrum; // saved input spectrum during a crossfade
    std::vector<std::complex<float>> _history; // last TAPS - 1 input frames (left + i right)
    std::vector<float> _faded; // the new filter's output during a crossfade (stereo)
    Design _current;
    Design _next;
    std::size_t _fade_pos = CROSSFADE_FRAMES;
    std::uint64_t _designs = 0;
};
