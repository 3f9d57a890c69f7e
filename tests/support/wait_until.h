#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Polls `done` every 20 ms until it holds or `timeout` has passed; returns its last answer.
inline bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

} // namespace test_support
