#include "audio/backend/endpoint_layer.h"

#include <thread>

std::uint64_t EndpointLayer::device_events() const
{
    std::lock_guard lock(_event_mutex);
    return _events;
}

std::uint64_t EndpointLayer::wait_device_event(std::uint64_t seen, std::stop_token stop,
                                               std::chrono::milliseconds timeout)
{
    std::unique_lock lock(_event_mutex);
    _event_cv.wait_for(lock, stop, timeout, [&] { return _events > seen; });
    return _events;
}

void EndpointLayer::device_event()
{
    {
        std::lock_guard lock(_event_mutex);
        ++_events;
    }
    _event_cv.notify_all();
}

void EndpointLayer::wait_retry(std::uint64_t seen, std::stop_token stop)
{
    const auto least = RETRY_EVERY / 10;
    const auto start = std::chrono::steady_clock::now();
    wait_device_event(seen, stop, RETRY_EVERY);
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent < least && !stop.stop_requested()) {
        std::unique_lock lock(_event_mutex);
        _event_cv.wait_for(lock, stop, least - spent, [] { return false; });
    }
}
