#include "audio/endpoint_layer.h"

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
