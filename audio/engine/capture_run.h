#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// One capture thread's end notice, so a restart can wait a bounded time for the thread before
// it joins it (or leaves it to be joined later).
class CaptureRun
{
public:
    // Capture thread, as its last act.
    void mark_done()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
    }
    // True when the thread ended within `timeout`.
    bool wait_done(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_done; });
    }
    bool is_done()
    {
        std::lock_guard lock(m_mutex);
        return m_done;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
};
