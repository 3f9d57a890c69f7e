#include "audio/dsp/band_analyser.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

struct BandAnalyser::Fft
{
    kiss_fftr_cfg cfg = nullptr;
    std::vector<kiss_fft_cpx> bins;
    Fft() : cfg(kiss_fftr_alloc(FFT_SIZE, 0, nullptr, nullptr)), bins(FFT_SIZE / 2 + 1) { }
    ~Fft() { kiss_fftr_free(cfg); }
};

BandAnalyser::BandAnalyser()
    : _window(FFT_SIZE)
    , _buffer(FFT_SIZE, 0.0f)
    , _windowed(FFT_SIZE)
    , _magnitudes(FFT_SIZE / 2)
    , _fft(std::make_unique<Fft>())
{
    // Symmetric Hann window.
    for (int n = 0; n < FFT_SIZE; ++n)
        _window[std::size_t(n)]
            = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (FFT_SIZE - 1)));
}

BandAnalyser::~BandAnalyser() = default;

std::pair<int, int> BandAnalyser::band_edges(int band)
{
    const int bins = FFT_SIZE / 2;
    const int lo = static_cast<int>(std::pow(double(band) / NUM_BANDS, BAND_EXPONENT) * bins);
    const int hi = static_cast<int>(std::pow(double(band + 1) / NUM_BANDS, BAND_EXPONENT) * bins);
    return {lo, std::max(hi, lo + 1)};
}

bool BandAnalyser::process(const float *left, std::size_t n, float level, QVector<float> &bands)
{
    ++_counter;
    if (_counter % 2 != 0)
        return false;

    const std::size_t size = FFT_SIZE;
    if (n >= size) {
        // A block longer than the buffer enters by its last FFT_SIZE samples.
        std::memcpy(_buffer.data(), left + (n - size), size * sizeof(float));
    } else if (n > 0) {
        std::memmove(_buffer.data(), _buffer.data() + n, (size - n) * sizeof(float));
        std::memcpy(_buffer.data() + (size - n), left, n * sizeof(float));
    }

    for (std::size_t i = 0; i < size; ++i)
        _windowed[i] = _buffer[i] * _window[i];
    kiss_fftr(_fft->cfg, _windowed.data(), _fft->bins.data());
    for (std::size_t k = 0; k < _magnitudes.size(); ++k)
        _magnitudes[k] = std::hypot(_fft->bins[k].r, _fft->bins[k].i);

    std::array<float, NUM_BANDS> values {};
    float peak = 0.0f;
    for (int b = 0; b < NUM_BANDS; ++b) {
        const auto [lo, hi] = band_edges(b);
        double sum = 0.0;
        for (int k = lo; k < hi; ++k)
            sum += _magnitudes[std::size_t(k)];
        values[std::size_t(b)] = static_cast<float>(sum / (hi - lo));
        peak = std::max(peak, values[std::size_t(b)]);
    }
    if (peak == 0.0f)
        peak = PEAK_FLOOR;

    bands.resize(NUM_BANDS);
    for (int b = 0; b < NUM_BANDS; ++b)
        bands[b] = std::min(values[std::size_t(b)] / peak * level * OUTPUT_GAIN, 1.0f);
    return true;
}
