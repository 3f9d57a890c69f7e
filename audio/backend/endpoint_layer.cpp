#include "audio/backend/endpoint_layer.h"

#include <thread>

std::uint64_t EndpointLayer::device_events() const
{
    std::lock_guard lock(m_event_mutex);
    return m_events;
}

std::uint64_t EndpointLayer::wait_device_event(std::uint64_t seen, std::stop_token stop,
                                               std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_event_mutex);
    m_event_cv.wait_for(lock, stop, timeout, [&] { return m_events > seen; });
    return m_events;
}

void EndpointLayer::device_event()
{
    {
        std::lock_guard lock(m_event_mutex);
        ++m_events;
    }
    m_event_cv.notify_all();
}

void EndpointLayer::wait_retry(std::uint64_t seen, std::stop_token stop)
{
    const auto least = RETRY_EVERY / 10;
    const auto start = std::chrono::steady_clock::now();
    wait_device_event(seen, stop, RETRY_EVERY);
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent < least && !stop.stop_requested()) {
        std::unique_lock lock(m_event_mutex);
        m_event_cv.wait_for(lock, stop, least - spent, [] { return false; });
    }
}
