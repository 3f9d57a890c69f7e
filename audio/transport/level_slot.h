#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <optional>

// One meter's level on its way from a block thread to the GUI thread. Writers offer each
// block's level (0-1); the reader takes the loudest one offered since its last take, so a
// meter read less often than blocks arrive still shows every loud block, or nothing when no
// block came in between, which is not the same as a block of silence (level 0). Never waits
// and never allocates: offer() is a compare-exchange that retries only when a take or another
// offer came in between; take() is one exchange.
class LevelSlot
{
public:
    // Any thread (a block thread). `level` is clamped to 0-1; NaN counts as 0.
    void offer(float level)
    {
        const std::uint32_t mine = encode(level);
        std::uint32_t held = _value.load(std::memory_order_relaxed);
        while (held < mine
               && !_value.compare_exchange_weak(held, mine, std::memory_order_relaxed)) { }
    }

    // The reader's thread: the loudest level offered since the last take, or none.
    std::optional<float> take()
    {
        const std::uint32_t held = _value.exchange(EMPTY, std::memory_order_relaxed);
        if (held == EMPTY)
            return std::nullopt;
        return std::bit_cast<float>(held - 1);
    }

private:
    static constexpr std::uint32_t EMPTY = 0;

    // The bits of a float from 0 to 1 order as the float does, so the loudest level is the
    // largest word; one is added so that a level of 0 is not EMPTY.
    static std::uint32_t encode(float level)
    {
        const float v = level > 0.0f ? std::min(level, 1.0f) : 0.0f;
        return std::bit_cast<std::uint32_t>(v) + 1;
    }

    std::atomic<std::uint32_t> _value {EMPTY};
};
