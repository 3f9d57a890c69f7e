#include "audio/transport/spsc_block_queue.h"

#include <algorithm>

SpscBlockQueue::SpscBlockQueue(std::size_t count, std::size_t max_floats)
    : m_slots(count > 0 ? count : 1)
    , m_max_floats(max_floats)
    , m_data(m_slots * max_floats)
    , m_floats(m_slots)
    , m_stamps(m_slots)
{ }

bool SpscBlockQueue::try_push(const float *data, std::size_t n, std::int64_t stamp)
{
    const std::size_t pushed = m_pushed.load(std::memory_order_relaxed);
    if (n > m_max_floats || pushed - m_popped.load(std::memory_order_acquire) >= m_slots)
        return false;
    const std::size_t slot = pushed % m_slots;
    std::copy(data, data + n, m_data.begin() + std::ptrdiff_t(slot * m_max_floats));
    m_floats[slot] = n;
    m_stamps[slot] = stamp;
    m_pushed.store(pushed + 1, std::memory_order_release);
    m_ready.release();
    return true;
}

bool SpscBlockQueue::front(Block &block) const
{
    const std::size_t popped = m_popped.load(std::memory_order_relaxed);
    if (m_pushed.load(std::memory_order_acquire) == popped)
        return false;
    const std::size_t slot = popped % m_slots;
    block = {m_data.data() + slot * m_max_floats, m_floats[slot], m_stamps[slot]};
    return true;
}

void SpscBlockQueue::pop()
{
    const std::size_t popped = m_popped.load(std::memory_order_relaxed);
    if (m_pushed.load(std::memory_order_acquire) == popped)
        return;
    m_popped.store(popped + 1, std::memory_order_release);
    // The block's release, when no wait took it: the count stays bounded by the blocks queued.
    (void)m_ready.try_acquire();
}

bool SpscBlockQueue::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Block block;
    while (!front(block)) {
        if (m_woken.exchange(false) || !m_ready.try_acquire_until(deadline))
            return front(block);
    }
    return true;
}

void SpscBlockQueue::wake()
{
    m_woken.store(true);
    m_ready.release();
}
