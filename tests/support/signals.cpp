#include "tests/support/signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace test_support {

std::vector<float> two_tone(double seconds, int rate, double f_left, double f_right, float amp)
{
    const std::size_t frames = std::size_t(seconds * rate);
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        out[2 * i] = amp * float(std::sin(2.0 * std::numbers::pi * f_left * t));
        out[2 * i + 1] = amp * float(std::sin(2.0 * std::numbers::pi * f_right * t));
    }
    return out;
}

std::vector<float> click(double seconds, int rate, double click_at, float amp)
{
    const std::size_t frames = std::size_t(seconds * rate);
    std::vector<float> out(frames * 2, 0.0f);
    const std::size_t start = std::size_t(click_at * rate);
    // At 48000 Hz this is 48 frames. The sign flips every 4 frames, so one period is 8 frames
    // (6000 Hz) and the click holds six periods.
    const std::size_t len = std::size_t(rate / 1000);
    // The min() cuts a click that runs past the end; one that starts past it leaves plain silence.
    for (std::size_t i = start; i < std::min(frames, start + len); ++i) {
        const float v = (i - start) / 4 % 2 ? -amp : amp;
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

std::vector<float> noise_burst(double seconds, int rate, double burst_at, float amp,
                               double burst_ms)
{
    const std::size_t frames = std::size_t(seconds * rate);
    std::vector<float> out(frames * 2, 0.0f);
    const std::size_t start = std::size_t(burst_at * rate);
    const std::size_t len = std::size_t(burst_ms * rate / 1000.0);
    std::uint32_t state = 12345;
    for (std::size_t i = start; i < std::min(frames, start + len); ++i) {
        state = state * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, which a float holds exactly. Dividing by 2^24 gives 0
        // up to just below 1, which is then stretched to -amp up to amp.
        const float v = amp * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

std::vector<float> channel_of(const std::vector<float> &stereo, int channel, std::size_t from,
                              std::size_t count)
{
    const std::size_t frames = stereo.size() / 2;
    if (from >= frames)
        return {};
    // With 100 frames and from = 90, a count of 0 or 50 both give the last 10 frames.
    const std::size_t n = count == 0 ? frames - from : std::min(count, frames - from);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = stereo[2 * (from + i) + std::size_t(channel)];
    return out;
}

double goertzel_amplitude(const std::vector<float> &mono, int rate, double freq)
{
    if (mono.empty())
        return 0.0;
    const double w = 2.0 * std::numbers::pi * freq / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float x : mono) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Rounding can push this slightly below zero when the tone is absent, hence the clamp before
    // the root. A sine of amplitude A sums to about A * N / 2, which the factor 2 / N undoes.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(mono.size());
}

double window_amplitude(const std::vector<float> &mono, int rate, double freq, double quantile,
                        std::size_t window, double spread)
{
    // Probes at most a tenth of a bin apart: a tone halfway between two probes then reads at
    // most 0.04 dB low (coarser probes lose up to 2.4 dB at 16 kHz).
    const double bin = window > 0 ? double(rate) / double(window) : 1.0;
    const int steps = spread > 0.0 ? std::max(6, int(std::ceil(spread * freq / (0.1 * bin)))) : 0;
    std::vector<double> values;
    for (std::size_t at = 0; window > 0 && at + window <= mono.size(); at += window) {
        const std::vector<float> part(mono.begin() + long(at), mono.begin() + long(at + window));
        double best = 0.0;
        for (int k = -steps; k <= steps; ++k) {
            const double f = steps > 0 ? freq * (1.0 + spread * k / steps) : freq;
            best = std::max(best, goertzel_amplitude(part, rate, f));
        }
        values.push_back(best);
    }
    if (values.empty())
        return 0.0;
    const auto k = std::min(values.size() - 1, std::size_t(quantile * double(values.size())));
    std::nth_element(values.begin(), values.begin() + long(k), values.end());
    return values[k];
}

double peak(const std::vector<float> &mono)
{
    double p = 0.0;
    for (float x : mono)
        p = std::max(p, double(std::fabs(x)));
    return p;
}

double rms(const std::vector<float> &mono)
{
    if (mono.empty())
        return 0.0;
    double sum = 0.0;
    for (float x : mono)
        sum += double(x) * x;
    return std::sqrt(sum / double(mono.size()));
}

long first_above(const std::vector<float> &mono, float threshold)
{
    for (std::size_t i = 0; i < mono.size(); ++i) {
        if (std::fabs(mono[i]) >= threshold)
            return long(i);
    }
    return -1;
}

long best_lag(const std::vector<float> &reference, const std::vector<float> &recorded,
              std::size_t max_lag)
{
    long best = -1;
    double best_value = 0.0;
    for (std::size_t lag = 0; lag <= max_lag && lag < recorded.size(); ++lag) {
        double sum = 0.0;
        const std::size_t n = std::min(reference.size(), recorded.size() - lag);
        for (std::size_t i = 0; i < n; ++i)
            sum += double(reference[i]) * recorded[i + lag];
        // Only a positive sum can win, so silence or a purely inverted match gives -1. Equal sums
        // keep the smaller lag. The sums are not normalised, so a louder passage weighs more, and
        // near the end fewer samples overlap.
        if (sum > best_value) {
            best_value = sum;
            best = long(lag);
        }
    }
    return best;
}

} // namespace test_support
