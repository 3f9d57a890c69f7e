#include "audio/dsp/zone_equaliser.h"

#include "audio/base/audio_format.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double BASS_CORNER_HZ = 250.0;
constexpr double MID_CENTRE_HZ = 1000.0;
constexpr double MID_WIDTH_HZ = 833.0;
constexpr double TREBLE_CORNER_HZ = 6000.0;
// The FIR's last quarter is faded out with a half cosine, so truncating it adds no ripple.
constexpr std::size_t TAPER = ZoneEqualiser::TAPS / 4;
// Floor for the curve's logarithm: far below any band's -12 dB.
constexpr double MIN_FACTOR = 1e-6;

double linear_gain(double db)
{
    return std::pow(10.0, db / 20.0);
}

} // namespace

ZoneEqualiser::ZoneEqualiser()
    : _fft(FFT_SIZE)
    , _design_fft(DESIGN_SIZE)
    , _curve(DESIGN_SIZE / 2 + 1)
    , _spectrum(FFT_SIZE)
    , _history(TAPS - 1)
    , _faded(2 * MAX_PASS)
{
    for (Design *d : {&_current, &_next}) {
        d->taps.assign(TAPS, 0.0f);
        d->response.assign(FFT_SIZE, {});
        design(*d, 0.0f, 0.0f, 0.0f);
    }
    _designs = 0;
}

ZoneEqualiser::~ZoneEqualiser() = default;

double ZoneEqualiser::curve_at(double f, double bass_db, double mid_db, double treble_db)
{
    double factor = 1.0;
    if (bass_db != 0.0) {
        const double r = f / BASS_CORNER_HZ;
        factor *= 1.0 + (linear_gain(bass_db) - 1.0) / (1.0 + r * r);
    }
    if (mid_db != 0.0) {
        const double x = (f - MID_CENTRE_HZ) / MID_WIDTH_HZ;
        factor *= 1.0 + (linear_gain(mid_db) - 1.0) * std::exp(-x * x / 2.0);
    }
    if (treble_db != 0.0) {
        const double r = TREBLE_CORNER_HZ / std::max(f, 1.0);
        factor *= 1.0 + (linear_gain(treble_db) - 1.0) / (1.0 + r * r);
    }
    return factor;
}

std::vector<float> ZoneEqualiser::_build_eq_gains(int n, double bass_db, double mid_db,
                                                  double treble_db)
{
    if (n < 1)
        return {};
    std::vector<float> curve(std::size_t(n / 2 + 1));
    for (std::size_t k = 0; k < curve.size(); ++k)
        curve[k] = float(curve_at(double(k) * SAMPLE_RATE / n, bass_db, mid_db, treble_db));
    return curve;
}

std::vector<float> ZoneEqualiser::taps() const
{
    return _current.taps;
}

// Minimum-phase FIR with the curve as its magnitude, by the real cepstrum: the log magnitude's
// cepstrum folded onto its causal half and exponentiated gives the minimum-phase spectrum.
void ZoneEqualiser::design(Design &d, float bass, float mid, float treble)
{
    d.bass = bass;
    d.mid = mid;
    d.treble = treble;
    d.flat = bass == 0.0f && mid == 0.0f && treble == 0.0f;
    ++_designs;
    if (d.flat) {
        std::fill(d.taps.begin(), d.taps.end(), 0.0f);
        d.taps[0] = 1.0f;
        std::fill(d.response.begin(), d.response.end(), std::complex<float>(1.0f / FFT_SIZE));
        return;
    }

    const std::size_t n = DESIGN_SIZE;
    std::complex<float> *in = _design_fft.in();
    std::complex<float> *out = _design_fft.out();
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const double factor = curve_at(double(k) * SAMPLE_RATE / n, bass, mid, treble);
        in[k] = float(std::log(std::max(factor, MIN_FACTOR)));
        if (k > 0 && k < n / 2)
            in[n - k] = in[k];
    }
    _design_fft.inverse(); // real, even cepstrum (times n)
    in[0] = out[0].real() / float(n);
    for (std::size_t i = 1; i < n / 2; ++i)
        in[i] = 2.0f * out[i].real() / float(n);
    in[n / 2] = out[n / 2].real() / float(n);
    std::fill(in + n / 2 + 1, in + n, std::complex<float>());
    _design_fft.forward();
    for (std::size_t k = 0; k < n; ++k)
        in[k] = std::exp(out[k]);
    _design_fft.inverse();
    for (std::size_t i = 0; i < TAPS; ++i) {
        double w = 1.0;
        if (i >= TAPS - TAPER)
            w = 0.5 * (1.0 + std::cos(std::numbers::pi * double(i - (TAPS - TAPER)) / TAPER));
        d.taps[i] = float(w * out[i].real() / double(n));
    }

    // The taps' spectrum over the convolution length, with the inverse's 1 / FFT_SIZE.
    std::complex<float> *fin = _fft.in();
    for (std::size_t i = 0; i < FFT_SIZE; ++i)
        fin[i] = i < TAPS ? d.taps[i] / float(FFT_SIZE) : 0.0f;
    _fft.forward();
    std::copy(_fft.out(), _fft.out() + FFT_SIZE, d.response.begin());
}

void ZoneEqualiser::remember(const float *block, std::size_t frames)
{
    const std::size_t keep = _history.size();
    if (frames >= keep) {
        for (std::size_t i = 0; i < keep; ++i) {
            const std::size_t f = frames - keep + i;
            _history[i] = {block[2 * f], block[2 * f + 1]};
        }
        return;
    }
    std::move(_history.begin() + long(frames), _history.end(), _history.begin());
    for (std::size_t i = 0; i < frames; ++i)
        _history[keep - frames + i] = {block[2 * i], block[2 * i + 1]};
}

void ZoneEqualiser::process(float *block, std::size_t frames, float bass, float mid, float treble)
{
    if (!crossfading()
        && (bass != _current.bass || mid != _current.mid || treble != _current.treble)) {
        design(_next, bass, mid, treble);
        _fade_pos = 0;
    }
    if (!crossfading() && _current.flat) {
        remember(block, frames);
        return;
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, MAX_PASS);
        run_pass(block + 2 * done, n);
        done += n;
    }
}

void ZoneEqualiser::filter_spectrum(const std::vector<std::complex<float>> &response)
{
    std::complex<float> *in = _fft.in();
    const std::complex<float> *spectrum = _fft.out();
    for (std::size_t k = 0; k < FFT_SIZE; ++k)
        in[k] = spectrum[k] * response[k];
    _fft.inverse();
}

// Overlap-save: the transform holds the remembered frames and then the new ones; its outputs
// from TAPS - 1 on are exact linear convolution, since no tap reaches past the segment start.
// Both channels share one complex transform (left + i right): the taps are real, so the real
// part is the filtered left channel and the imaginary part the filtered right one.
void ZoneEqualiser::run_pass(float *block, std::size_t frames)
{
    const std::size_t past = TAPS - 1;
    std::complex<float> *in = _fft.in();
    std::copy(_history.begin(), _history.end(), in);
    for (std::size_t i = 0; i < frames; ++i)
        in[past + i] = {block[2 * i], block[2 * i + 1]};
    std::fill(in + past + frames, in + FFT_SIZE, std::complex<float>());
    _fft.forward();
    std::copy(in + frames, in + frames + past, _history.begin());

    const std::complex<float> *out = _fft.out();
    std::size_t from = 0;
    if (crossfading()) {
        std::copy(out, out + FFT_SIZE, _spectrum.begin());
        filter_spectrum(_next.response);
        for (std::size_t i = 0; i < frames; ++i) {
            _faded[2 * i] = out[past + i].real();
            _faded[2 * i + 1] = out[past + i].imag();
        }
        std::copy(_spectrum.begin(), _spectrum.end(), _fft.out());
        filter_spectrum(_current.response);
        for (; from < frames && _fade_pos < CROSSFADE_FRAMES; ++from, ++_fade_pos) {
            const float a = float(_fade_pos + 1) / float(CROSSFADE_FRAMES);
            const std::complex<float> old = out[past + from];
            block[2 * from]
                = std::clamp(old.real() + a * (_faded[2 * from] - old.real()), -1.0f, 1.0f);
            block[2 * from + 1]
                = std::clamp(old.imag() + a * (_faded[2 * from + 1] - old.imag()), -1.0f, 1.0f);
        }
        if (_fade_pos < CROSSFADE_FRAMES)
            return;
        std::swap(_current, _next);
        for (std::size_t i = from; i < frames; ++i) {
            block[2 * i] = std::clamp(_faded[2 * i], -1.0f, 1.0f);
            block[2 * i + 1] = std::clamp(_faded[2 * i + 1], -1.0f, 1.0f);
        }
        return;
    }
    filter_spectrum(_current.response);
    for (std::size_t i = 0; i < frames; ++i) {
        block[2 * i] = std::clamp(out[past + i].real(), -1.0f, 1.0f);
        block[2 * i + 1] = std::clamp(out[past + i].imag(), -1.0f, 1.0f);
    }
}
