#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

// Triple buffer for one spectrum of BANDS levels, from the capture thread (writer) to the GUI
// thread (reader). Neither side locks or allocates, and take() always copies one complete
// publish(). Two publishes without a take between them: the older is overwritten.
class SpectrumSnapshot
{
public:
    static constexpr std::size_t BANDS = 80;
    using Bands = std::array<float, BANDS>;

    // Writer thread: stores the first min(n, BANDS) of `bands` (each 0-1) and zeroes the rest.
    // One writer at a time; a publish that overlaps one in progress (a capture thread ending
    // as its successor starts) returns without storing, never waits.
    void publish(const float *bands, std::size_t n)
    {
        if (_publishing.test_and_set(std::memory_order_acquire))
            return;
        Bands &back = _buffers[_back];
        const std::size_t count = std::min(n, BANDS);
        std::copy(bands, bands + count, back.begin());
        std::fill(back.begin() + std::ptrdiff_t(count), back.end(), 0.0f);
        _back = _middle.exchange(_back | FRESH, std::memory_order_acq_rel) & INDEX;
        _publishing.clear(std::memory_order_release);
    }

    // Reader thread (one reader): when something was published since the last take, copies
    // the newest into `out` and returns true; else returns false and leaves `out` as it is.
    bool take(Bands &out)
    {
        if (!(_middle.load(std::memory_order_acquire) & FRESH))
            return false;
        _front = _middle.exchange(_front, std::memory_order_acq_rel) & INDEX;
        out = _buffers[_front];
        return true;
    }

private:
    static constexpr unsigned INDEX = 3;
    static constexpr unsigned FRESH = 4;

    std::array<Bands, 3> _buffers {};
    std::atomic_flag _publishing; // clear: no publish in progress
    unsigned _back = 0; // the writer's buffer
    std::atomic<unsigned> _middle {1}; // the buffer handed over, with FRESH until taken
    unsigned _front = 2; // the reader's buffer
};
