#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

// Latest-value mailbox for band levels, from the thread that analyses them to the window's
// thread, lock-free and allocation-free. Three slots rotate: the writer fills its own, then
// trades it for the shared one in a single atomic exchange; the reader trades its own for the
// shared one the same way. A reader therefore never sees a half-written set, and sets it was
// too slow for are overwritten rather than piling up.
class SpectrumSnapshot
{
public:
    static constexpr std::size_t BANDS = 80;
    using Bands = std::array<float, BANDS>;

    // Capture thread: copies up to BANDS levels (0-1) from `bands`; bands beyond `n` read 0.
    // Meant for one writer; should an old capture thread still be publishing while its
    // successor starts, the second publish is dropped rather than waited for.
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

    // GUI thread (the only reader): copies the newest spectrum into `out` and returns true if
    // one was published since the last take; otherwise returns false and leaves `out` alone.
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
