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
            std::lock_guard lock(_mutex);
            _done = true;
        }
        _cv.notify_all();
    }
    // True when the thread ended within `timeout`.
    bool wait_done(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(_mutex);
        return _cv.wait_for(lock, timeout, [this] { return _done; });
    }
    bool is_done()
    {
        std::lock_guard lock(_mutex);
        return _done;
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _done = false;
};
