#include "tests/support/continuity.h"

#include <algorithm>
#include <cmath>

namespace test_support {

namespace {

struct Span
{
    std::size_t from = 0;
    std::size_t to = 0; // one past the end
};

// Between the first and last sample above a tenth of the peak, less `margin` at each end.
Span sounding_span(const std::vector<float> &x, std::size_t margin)
{
    float top = 0.0f;
    for (float v : x)
        top = std::max(top, std::abs(v));
    if (top == 0.0f)
        return {};
    const auto loud = [top](float v) { return std::abs(v) >= 0.1f * top; };
    const auto first = std::size_t(std::find_if(x.begin(), x.end(), loud) - x.begin());
    // Counting back from rend() gives one past the last loud sample: if index 9 of 10 is loud, the
    // result is 10.
    const auto last = std::size_t(x.rend() - std::find_if(x.rbegin(), x.rend(), loud));
    // Three samples must remain between the margins, enough for one residual, which needs two
    // predecessors.
    if (last < first + 2 * margin + 3)
        return {};
    return {first + margin, last - margin};
}

std::vector<double> window_rms(const std::vector<float> &x, Span s, std::size_t window)
{
    std::vector<double> out;
    for (std::size_t w = s.from; w + window <= s.to; w += window) {
        double sum = 0.0;
        for (std::size_t i = w; i < w + window; ++i)
            sum += double(x[i]) * x[i];
        out.push_back(std::sqrt(sum / double(window)));
    }
    return out;
}

double upper_quartile(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    // With 8 windows k is 6, so up to six silent windows still leave a sounding one at v[k].
    const auto k = v.size() * 3 / 4;
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}

// c = 2 cos(omega) minimising the sum of (x[n] - c x[n-1] + x[n-2])^2.
double fit_predictor(const std::vector<float> &x, Span s)
{
    double num = 0.0, den = 0.0;
    for (std::size_t n = s.from + 2; n < s.to; ++n) {
        // Setting the derivative by c to zero gives c = sum((x[n] + x[n-2]) * x[n-1]) /
        // sum(x[n-1]^2).
        num += (double(x[n]) + x[n - 2]) * x[n - 1];
        den += double(x[n - 1]) * x[n - 1];
    }
    return den > 0.0 ? num / den : 0.0;
}

} // namespace

Continuity continuity_check(const std::vector<float> &mono, int rate, double threshold)
{
    Continuity out;
    const auto ms = [rate](double v) { return std::size_t(v * rate / 1000.0); };
    const Span s = sounding_span(mono, ms(20));
    if (s.to <= s.from)
        return out;
    out.seconds = double(s.to - s.from) / rate;
    out.from = s.from;

    const std::vector<double> rms = window_rms(mono, s, ms(10));
    const double steady = upper_quartile(rms);
    out.amplitude = steady * std::sqrt(2.0);
    // Dropouts as [first, last] sample of their run of gap windows.
    std::vector<std::pair<std::size_t, std::size_t>> dropouts;
    for (std::size_t w = 0; w < rms.size();) {
        if (rms[w] >= steady / 3.0) {
            ++w;
            continue;
        }
        std::size_t end = w;
        while (end < rms.size() && rms[end] < steady / 3.0)
            ++end;
        out.gap_windows += int(end - w);
        out.gaps.emplace_back(s.from + w * ms(10), s.from + end * ms(10));
        if (end - w <= 10)
            dropouts.emplace_back(s.from + w * ms(10), s.from + end * ms(10));
        w = end;
    }
    out.dropouts = int(dropouts.size());
    if (out.amplitude <= 0.0)
        return out;

    const double c = fit_predictor(mono, s);
    out.omega = std::acos(std::clamp(c / 2.0, -1.0, 1.0));
    const std::size_t merge = ms(20);
    bool any = false;
    std::size_t last_hit = 0;
    for (std::size_t n = s.from + 2; n < s.to; ++n) {
        const double r = std::abs(double(mono[n]) - c * mono[n - 1] + mono[n - 2]) / out.amplitude;
        out.max_residual = std::max(out.max_residual, r);
        if (r <= threshold)
            continue;
        if (!any || n - last_hit > merge) {
            ++out.clicks;
            out.click_at.push_back(n);
        }
        any = true;
        last_hit = n;
    }
    const auto near_dropout = [&](std::size_t at) {
        return std::any_of(dropouts.begin(), dropouts.end(), [&](const auto &d) {
            return at + ms(30) >= d.first && at <= d.second + ms(30);
        });
    };
    out.clicks_in_sound = int(std::count_if(out.click_at.begin(), out.click_at.end(),
                                            [&](std::size_t at) { return !near_dropout(at); }));
    return out;
}

double clicks_per_minute(const Continuity &c)
{
    return c.seconds > 0.0 ? c.clicks * 60.0 / c.seconds : 0.0;
}

int glitch_allowance(const Continuity &reference, int stray)
{
    return stray + reference.clicks + reference.dropouts;
}

} // namespace test_support
