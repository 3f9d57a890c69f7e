#include "audio/zone_equaliser.h"

#include <kiss_fft.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double SAMPLE_RATE = 48000.0;
constexpr double BASS_CORNER_HZ = 250.0;
constexpr double MID_CENTRE_HZ = 1000.0;
constexpr double MID_WIDTH_HZ = 833.0;
constexpr double TREBLE_CORNER_HZ = 6000.0;

double linear_gain(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Forward and inverse complex plans of one length. kiss_fft only reads a complex plan while it
// runs out of place (its scratch is allocated per call), so one plan may serve several threads.
struct Plans
{
    explicit Plans(int n)
        : n(n)
        , fwd(kiss_fft_alloc(n, 0, nullptr, nullptr))
        , inv(kiss_fft_alloc(n, 1, nullptr, nullptr))
    { }
    ~Plans()
    {
        std::free(fwd);
        std::free(inv);
    }
    Plans(const Plans &) = delete;
    Plans &operator=(const Plans &) = delete;

    int n;
    kiss_fft_cfg fwd;
    kiss_fft_cfg inv;
};

// Per-thread transform buffers; they only grow, so the steady state allocates nothing.
thread_local std::vector<kiss_fft_cpx> t_time;
thread_local std::vector<kiss_fft_cpx> t_freq;

} // namespace

// Immutable once published: the curve is always the one built for `key`.
struct ZoneEqualiser::Curve
{
    Key key;
    std::shared_ptr<const Plans> plans;
    // One factor per bin of the n-point complex transform (bins above n / 2 mirror those
    // below), with the inverse transform's 1 / n folded in.
    std::vector<float> factors;
};

ZoneEqualiser::ZoneEqualiser() = default;
ZoneEqualiser::~ZoneEqualiser() = default;

std::vector<float> ZoneEqualiser::_build_eq_gains(int n, double bass_db, double mid_db,
                                                  double treble_db)
{
    if (n < 1)
        return {};
    const double bass = linear_gain(bass_db);
    const double mid = linear_gain(mid_db);
    const double treble = linear_gain(treble_db);
    std::vector<float> curve(std::size_t(n / 2 + 1));
    for (std::size_t k = 0; k < curve.size(); ++k) {
        const double f = double(k) * SAMPLE_RATE / n;
        double factor = 1.0;
        if (bass_db != 0.0) {
            const double r = f / BASS_CORNER_HZ;
            factor *= 1.0 + (bass - 1.0) / (1.0 + r * r);
        }
        if (mid_db != 0.0) {
            const double x = (f - MID_CENTRE_HZ) / MID_WIDTH_HZ;
            factor *= 1.0 + (mid - 1.0) * std::exp(-x * x / 2.0);
        }
        if (treble_db != 0.0) {
            const double r = TREBLE_CORNER_HZ / std::max(f, 1.0);
            factor *= 1.0 + (treble - 1.0) / (1.0 + r * r);
        }
        curve[k] = float(factor);
    }
    return curve;
}

ZoneEqualiser::Key ZoneEqualiser::cached_key() const
{
    const auto curve = _cache.load();
    return curve ? curve->key : Key {};
}

std::shared_ptr<const ZoneEqualiser::Curve> ZoneEqualiser::_curve_for(const Key &key)
{
    auto cached = _cache.load();
    if (cached && cached->key == key)
        return cached;

    // Build from exactly the values of the key, keeping the plans when only a gain changed.
    auto curve = std::make_shared<Curve>();
    curve->key = key;
    curve->plans = cached && cached->plans->n == key.n ? cached->plans
                                                       : std::make_shared<const Plans>(key.n);
    const std::vector<float> half = _build_eq_gains(key.n, key.bass_db, key.mid_db, key.treble_db);
    const float scale = 1.0f / float(key.n);
    curve->factors.resize(std::size_t(key.n));
    for (std::size_t k = 0; k < curve->factors.size(); ++k)
        curve->factors[k] = half[std::min(k, curve->factors.size() - k)] * scale;

    // Another pushing thread may swap in its own curve meanwhile; each holds its own key, and
    // this block is filtered with the curve built here whatever the cache holds afterwards.
    std::shared_ptr<const Curve> published = std::move(curve);
    _cache.store(published);
    _builds.fetch_add(1, std::memory_order_relaxed);
    return published;
}

void ZoneEqualiser::apply(float *block, std::size_t frames, double bass_db, double mid_db,
                          double treble_db)
{
    if (frames == 0 || frames > std::size_t(INT_MAX)
        || (bass_db == 0.0 && mid_db == 0.0 && treble_db == 0.0))
        return;

    bool left_silent = true;
    bool right_silent = true;
    for (std::size_t i = 0; i < frames; ++i) {
        left_silent = left_silent && block[2 * i] == 0.0f;
        right_silent = right_silent && block[2 * i + 1] == 0.0f;
    }
    if (left_silent && right_silent)
        return;

    const auto curve = _curve_for(Key {int(frames), bass_db, mid_db, treble_db});

    // Both channels go through one complex transform as left + i * right. The curve is real
    // and mirrored (factor[k] == factor[n - k]), so it filters the two real channels exactly
    // as two separate real transforms would, for any length, odd ones included.
    if (t_time.size() < frames) {
        t_time.resize(frames);
        t_freq.resize(frames);
    }
    kiss_fft_cpx *time = t_time.data();
    kiss_fft_cpx *freq = t_freq.data();
    for (std::size_t i = 0; i < frames; ++i)
        time[i] = kiss_fft_cpx {block[2 * i], block[2 * i + 1]};
    kiss_fft(curve->plans->fwd, time, freq);
    const float *factors = curve->factors.data();
    for (std::size_t k = 0; k < frames; ++k) {
        freq[k].r *= factors[k];
        freq[k].i *= factors[k];
    }
    kiss_fft(curve->plans->inv, freq, time);

    // A silenced channel would pick up rounding residue from the other one; it stays 0.0.
    for (std::size_t i = 0; i < frames; ++i) {
        block[2 * i] = left_silent ? 0.0f : std::clamp(time[i].r, -1.0f, 1.0f);
        block[2 * i + 1] = right_silent ? 0.0f : std::clamp(time[i].i, -1.0f, 1.0f);
    }
}
