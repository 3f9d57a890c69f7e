#pragma once

#include <atomic>

// Claims a busy flag for one scope without waiting: owned() is false when another thread holds
// it. For state that one audio thread at a time may use, where a second thread arriving (a
// capture thread that outlived its restart) should skip its turn rather than wait.
class BusyGuard
{
public:
    explicit BusyGuard(std::atomic_flag &flag)
        : m_flag(flag), m_owned(!flag.test_and_set(std::memory_order_acquire))
    { }
    ~BusyGuard()
    {
        if (m_owned)
            m_flag.clear(std::memory_order_release);
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

    bool owned() const { return m_owned; }

private:
    std::atomic_flag &m_flag;
    bool m_owned;
};
