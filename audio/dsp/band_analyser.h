#pragma once

#include <QVector>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// The capture side's 80-band spectrum. One instance per capture thread (fresh buffer and block
// counter each time a capture thread starts); not thread-safe, never shared.
class BandAnalyser
{
public:
    static constexpr int FFT_SIZE = 2048;
    static constexpr int NUM_BANDS = 80;
    static constexpr double BAND_EXPONENT = 1.8;
    static constexpr float OUTPUT_GAIN = 2.5f;
    static constexpr float PEAK_FLOOR = 1e-06f;

    BandAnalyser();
    ~BandAnalyser();
    BandAnalyser(const BandAnalyser &) = delete;
    BandAnalyser &operator=(const BandAnalyser &) = delete;

    // Bins [lo, hi) of band b (0-79) among FFT bins 0-1023.
    static std::pair<int, int> band_edges(int band);

    // One block's left channel (`n` samples) and its reported level (0-1). Counts the block;
    // on every second block shifts it into the 2048-sample buffer (a longer block enters by its
    // last 2048 samples), windows, transforms and writes the 80 outputs (0-1) into `bands`,
    // returning true. Odd-numbered blocks return false and leave `bands` alone.
    bool process(const float *left, std::size_t n, float level, QVector<float> &bands);

private:
    std::vector<float> _window;
    std::vector<float> _buffer;
    std::vector<float> _windowed;
    std::vector<float> _magnitudes;
    struct Fft;
    std::unique_ptr<Fft> _fft;
    long long _counter = 0;
};
