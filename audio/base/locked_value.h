#pragma once

#include <mutex>
#include <utility>

// A value that any thread reads or replaces whole under a short lock of its own: for texts
// (names, device ids) that cannot be atomics. Neither call waits for more than a copy.
template<class T> class LockedValue
{
public:
    explicit LockedValue(T value = {}) : _value(std::move(value)) { }
    LockedValue(const LockedValue &) = delete;
    LockedValue &operator=(const LockedValue &) = delete;

    T load() const
    {
        std::lock_guard lock(_mutex);
        return _value;
    }

    void store(T value)
    {
        std::lock_guard lock(_mutex);
        _value = std::move(value);
    }

private:
    mutable std::mutex _mutex;
    T _value;
};
