#include "audio/transport/block_queue.h"

#include <utility>

BlockQueue::BlockQueue(std::size_t capacity, std::size_t reserve_floats) : m_slots(capacity)
{
    for (auto &slot : m_slots)
        slot.data.reserve(reserve_floats);
}

bool BlockQueue::try_push(AudioBlock &block)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_count == m_slots.size())
            return false;
        Slot &slot = m_slots[(m_head + m_count) % m_slots.size()];
        slot.data.swap(block);
        slot.stop = false;
        ++m_count;
    }
    m_cv.notify_one();
    return true;
}

bool BlockQueue::try_push_copy(const float *data, std::size_t n, std::int64_t stamp)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_count == m_slots.size())
            return false;
        Slot &slot = m_slots[(m_head + m_count) % m_slots.size()];
        slot.data.assign(data, data + n);
        slot.stamp = stamp;
        slot.stop = false;
        ++m_count;
    }
    m_cv.notify_one();
    return true;
}

bool BlockQueue::try_push_stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_count == m_slots.size())
            return false;
        Slot &slot = m_slots[(m_head + m_count) % m_slots.size()];
        slot.data.clear();
        slot.stop = true;
        ++m_count;
    }
    m_cv.notify_one();
    return true;
}

BlockQueue::Pop BlockQueue::take_locked(AudioBlock &out, std::int64_t *stamp)
{
    if (m_count == 0)
        return Pop::Empty;
    Slot &slot = m_slots[m_head];
    m_head = (m_head + 1) % m_slots.size();
    --m_count;
    if (slot.stop)
        return Pop::Stop;
    slot.data.swap(out);
    if (stamp)
        *stamp = slot.stamp;
    return Pop::Block;
}

BlockQueue::Pop BlockQueue::try_pop(AudioBlock &out)
{
    std::lock_guard lock(m_mutex);
    return take_locked(out);
}

BlockQueue::Pop BlockQueue::pop_for(AudioBlock &out, std::chrono::milliseconds timeout,
                                    std::int64_t *stamp)
{
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, timeout, [this] { return m_count != 0; });
    return take_locked(out, stamp);
}

std::size_t BlockQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}
