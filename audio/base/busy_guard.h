#pragma once

#include <atomic>

// Claims a busy flag for one scope without waiting: owned() is false when another thread holds
// it. For state that one audio thread at a time may use, where a second thread arriving (a
// capture thread that outlived its restart) should skip its turn rather than wait.
class BusyGuard
{
public:
    explicit BusyGuard(std::atomic_flag &flag)
        : _flag(flag), _owned(!flag.test_and_set(std::memory_order_acquire))
    { }
    ~BusyGuard()
    {
        if (_owned)
            _flag.clear(std::memory_order_release);
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

    bool owned() const { return _owned; }

private:
    std::atomic_flag &_flag;
    bool _owned;
};
