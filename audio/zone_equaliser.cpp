#include "audio/zone_equaliser.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

constexpr double SAMPLE_RATE = 48000.0;
constexpr double BASS_CORNER_HZ = 250.0;
constexpr double MID_CENTRE_HZ = 1000.0;
constexpr double MID_WIDTH_HZ = 833.0;
constexpr double TREBLE_CORNER_HZ = 6000.0;
// Far beyond any audio block; keeps the padded transform length within int.
constexpr std::size_t MAX_FRAMES = std::size_t(1) << 24;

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

// Immutable once published: the response is always the one built for `key`.
//
// Lengths whose factors kiss_fft handles fast (2, 3, 5) are filtered with an n-point transform.
// Any other length (2047 after conversion from 44100 Hz: 23 x 89) would take the slow generic
// butterflies, so its n-point circular filtering is done exactly as a linear convolution with
// the curve's n-point impulse response in a fast transform of at least 2n - 1 points, folded
// back onto n points.
struct ZoneEqualiser::Curve
{
    Key key;
    std::shared_ptr<const Plans> plans;
    // Frequency response over the plans' length, with the inverse transform's 1 / length
    // folded in.
    std::vector<kiss_fft_cpx> response;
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
    std::shared_ptr<const Curve> curve;
    {
        const std::lock_guard lock(_cache_lock);
        curve = _cache;
    }
    return curve ? curve->key : Key {};
}

std::shared_ptr<const ZoneEqualiser::Curve> ZoneEqualiser::_curve_for(const Key &key)
{
    std::shared_ptr<const Curve> cached;
    {
        const std::lock_guard lock(_cache_lock);
        cached = _cache;
    }
    if (cached && cached->key == key)
        return cached;

    // Build from exactly the values of the key, keeping the plans when only a gain changed.
    const int n = key.n;
    const int m = kiss_fft_next_fast_size(n) == n ? n : kiss_fft_next_fast_size(2 * n - 1);
    auto curve = std::make_shared<Curve>();
    curve->key = key;
    curve->plans
        = cached && cached->plans->n == m ? cached->plans : std::make_shared<const Plans>(m);

    // The curve mirrored over all n bins: real and even, so both channels can share one
    // complex transform as left + i * right and still be filtered exactly like two real ones.
    const std::vector<float> half = _build_eq_gains(n, key.bass_db, key.mid_db, key.treble_db);
    std::vector<kiss_fft_cpx> full(std::size_t(n), kiss_fft_cpx {0.0f, 0.0f});
    for (std::size_t k = 0; k < full.size(); ++k)
        full[k].r = half[std::min(k, full.size() - k)];

    curve->response.assign(std::size_t(m), kiss_fft_cpx {0.0f, 0.0f});
    const float scale = 1.0f / float(m);
    if (m == n) {
        for (std::size_t k = 0; k < full.size(); ++k)
            curve->response[k].r = full[k].r * scale;
    } else {
        std::vector<kiss_fft_cpx> impulse(std::size_t(m), kiss_fft_cpx {0.0f, 0.0f});
        const Plans once(n);
        kiss_fft(once.inv, full.data(), impulse.data());
        for (std::size_t i = 0; i < std::size_t(n); ++i)
            impulse[i] = kiss_fft_cpx {impulse[i].r / float(n), 0.0f};
        kiss_fft(curve->plans->fwd, impulse.data(), curve->response.data());
        for (kiss_fft_cpx &bin : curve->response) {
            bin.r *= scale;
            bin.i *= scale;
        }
    }

    // Another pushing thread may swap in its own curve meanwhile; each holds its own key, and
    // this block is filtered with the curve built here whatever the cache holds afterwards.
    std::shared_ptr<const Curve> published = std::move(curve);
    std::shared_ptr<const Curve> replaced; // released after the lock, not under it
    {
        const std::lock_guard lock(_cache_lock);
        replaced = std::exchange(_cache, published);
    }
    _builds.fetch_add(1, std::memory_order_relaxed);
    return published;
}

void ZoneEqualiser::apply(float *block, std::size_t frames, double bass_db, double mid_db,
                          double treble_db)
{
    if (frames == 0 || frames > MAX_FRAMES || (bass_db == 0.0 && mid_db == 0.0 && treble_db == 0.0))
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

    const auto n = frames;
    const auto m = std::size_t(curve->plans->n);
    if (t_time.size() < m) {
        t_time.resize(m);
        t_freq.resize(m);
    }
    kiss_fft_cpx *time = t_time.data();
    kiss_fft_cpx *freq = t_freq.data();
    for (std::size_t i = 0; i < n; ++i)
        time[i] = kiss_fft_cpx {block[2 * i], block[2 * i + 1]};
    std::fill(time + n, time + m, kiss_fft_cpx {0.0f, 0.0f});
    kiss_fft(curve->plans->fwd, time, freq);
    const kiss_fft_cpx *response = curve->response.data();
    for (std::size_t k = 0; k < m; ++k) {
        const kiss_fft_cpx z = freq[k];
        freq[k].r = z.r * response[k].r - z.i * response[k].i;
        freq[k].i = z.r * response[k].i + z.i * response[k].r;
    }
    kiss_fft(curve->plans->inv, freq, time);
    // Fold the linear convolution's tail back onto the start (nothing to fold when m == n).
    for (std::size_t i = 0; i + n < m; ++i) {
        time[i].r += time[i + n].r;
        time[i].i += time[i + n].i;
    }

    // A silenced channel would pick up rounding residue from the other one; it stays 0.0.
    for (std::size_t i = 0; i < n; ++i) {
        block[2 * i] = left_silent ? 0.0f : std::clamp(time[i].r, -1.0f, 1.0f);
        block[2 * i + 1] = right_silent ? 0.0f : std::clamp(time[i].i, -1.0f, 1.0f);
    }
}
