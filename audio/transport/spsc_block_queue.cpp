#include "audio/transport/spsc_block_queue.h"

#include <algorithm>

SpscBlockQueue::SpscBlockQueue(std::size_t count, std::size_t max_floats)
    : _slots(count > 0 ? count : 1)
    , _max_floats(max_floats)
    , _data(_slots * max_floats)
    , _floats(_slots)
    , _stamps(_slots)
{ }

bool SpscBlockQueue::try_push(const float *data, std::size_t n, std::int64_t stamp)
{
    const std::size_t pushed = _pushed.load(std::memory_order_relaxed);
    if (n > _max_floats || pushed - _popped.load(std::memory_order_acquire) >= _slots)
        return false;
    const std::size_t slot = pushed % _slots;
    std::copy(data, data + n, _data.begin() + std::ptrdiff_t(slot * _max_floats));
    _floats[slot] = n;
    _stamps[slot] = stamp;
    _pushed.store(pushed + 1, std::memory_order_release);
    _ready.release();
    return true;
}

bool SpscBlockQueue::front(Block &block) const
{
    const std::size_t popped = _popped.load(std::memory_order_relaxed);
    if (_pushed.load(std::memory_order_acquire) == popped)
        return false;
    const std::size_t slot = popped % _slots;
    block = {_data.data() + slot * _max_floats, _floats[slot], _stamps[slot]};
    return true;
}

void SpscBlockQueue::pop()
{
    const std::size_t popped = _popped.load(std::memory_order_relaxed);
    if (_pushed.load(std::memory_order_acquire) == popped)
        return;
    _popped.store(popped + 1, std::memory_order_release);
    // The block's release, when no wait took it: the count stays bounded by the blocks queued.
    (void)_ready.try_acquire();
}

bool SpscBlockQueue::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Block block;
    while (!front(block)) {
        if (_woken.exchange(false) || !_ready.try_acquire_until(deadline))
            return front(block);
    }
    return true;
}

void SpscBlockQueue::wake()
{
    _woken.store(true);
    _ready.release();
}
