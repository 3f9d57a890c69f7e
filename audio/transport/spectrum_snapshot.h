#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

// Hands the newest spectrum (BANDS levels) from the capture thread to the GUI thread through
// three buffers: neither side waits for the other, nothing is allocated, and the reader always
// gets one whole spectrum, never a mix of two. A spectrum not yet taken when the next one is
// published is dropped for it, since the display only needs the newest.
class SpectrumSnapshot
{
public:
    static constexpr std::size_t BANDS = 80;
    using Bands = std::array<float, BANDS>;

    // The writer's thread: publishes the first BANDS of `n` values (each 0-1; missing bands are
    // 0). Meant for one writer at a time; a publish that meets another one still in progress
    // (an old capture thread's last block beside its successor's) is dropped, never waited for.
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

    // The reader's thread (one reader): copies the latest spectrum into `out` and returns true
    // when one was published since the last take; otherwise leaves `out` alone.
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
