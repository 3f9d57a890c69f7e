#pragma once

#include "audio/audio_engine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// One capture thread's run flag and end notice. Each thread has its own flag, so a thread that
// outlives a restart's wait sees its own flag cleared and stops instead of running beside its
// successor. `active` is written by the GUI thread and read by the capture thread on every pass.
struct AudioEngine::CaptureRun
{
    std::atomic<bool> active {true};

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
