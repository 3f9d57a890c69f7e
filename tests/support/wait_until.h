#pragma once

#include <QCoreApplication>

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

// As wait_until, polling every 5 ms and running this thread's Qt events in between: what the
// engine reports on its timers (levels, spectrum) reaches a receiver on this thread only then.
inline bool wait_with_events(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::processEvents();
    return done();
}

} // namespace test_support
