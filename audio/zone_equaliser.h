#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One zone's three-band equaliser with its single-entry curve cache.
// apply() runs on whichever thread pushes into the zone (normally the capture thread) and may
// run on two threads at once: the cached curve and its key live together in one immutable
// object, shared by pointer, so a curve is never seen under another key. A mutex guards only
// the copying and replacing of that pointer (libstdc++ 12's atomic shared_ptr has a formal
// data race in load, so it is not used).
class ZoneEqualiser
{
public:
    // What a cached curve was built for: block length in frames and the three gains in dB.
    struct Key
    {
        int n = 0;
        double bass_db = 0.0;
        double mid_db = 0.0;
        double treble_db = 0.0;

        bool operator==(const Key &) const = default;
    };

    ZoneEqualiser();
    ~ZoneEqualiser();
    ZoneEqualiser(const ZoneEqualiser &) = delete;
    ZoneEqualiser &operator=(const ZoneEqualiser &) = delete;

    // Gain curve for an n-point real FFT at 48000 Hz: n / 2 + 1 linear factors (empty for n < 1).
    static std::vector<float> _build_eq_gains(int n, double bass_db, double mid_db,
                                              double treble_db);

    // Filters an interleaved stereo block (frames x 2 floats) in place and clips it to ±1.0.
    // Each block is filtered on its own (circularly, no window, no overlap). All gains 0.0
    // leave the block untouched, as do blocks of more than 2^24 frames; a channel that is
    // entirely 0.0 stays exactly 0.0.
    // Allocates only when the curve is rebuilt or a longer block than before arrives on this
    // thread.
    void apply(float *block, std::size_t frames, double bass_db, double mid_db, double treble_db);

    // Number of curves built so far, and the key of the cached curve (n == 0 when empty).
    std::uint64_t build_count() const { return _builds.load(std::memory_order_relaxed); }
    Key cached_key() const;

private:
    struct Curve;

    std::shared_ptr<const Curve> _curve_for(const Key &key);

    mutable std::mutex _cache_lock;
    std::shared_ptr<const Curve> _cache;
    std::atomic<std::uint64_t> _builds {0};
};
