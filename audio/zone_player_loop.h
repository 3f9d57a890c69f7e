#pragma once

#include "audio/zone_player.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// What a player thread shares with its zone. The zone calls stop() when it stops the thread (or
// gives it a new ring); the thread sets `ended` when it has finished (while still current, that
// means a failure: the zone is Silent). The thread works only with these and its remembered
// ring, never with the zone itself, so a zone may be destroyed while its last thread is still
// closing.
struct ZonePlayer::Shared
{
    std::shared_ptr<ZoneRing> ring;
    std::atomic<bool> current {true};
    std::atomic<bool> ended {false};

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            current.store(false);
        }
        m_cv.notify_all();
    }
    // Waits up to `timeout` for stop(); true once stopped.
    bool wait_stop(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return !current.load(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// Each frame plays this long after its capture, on every zone and every AUX output: a whole
// block (42.7 ms), the capture's 2.7 ms fragments, the output's buffer (about 12 ms as the
// server reports it) and 2 ms requests, and about 10 ms of room for a capture thread that is
// woken late.
inline constexpr double ZONE_DELAY_S = 0.069;
// The body of a "zone{idx}-player" thread: keeps one output stream open on device `id`, fed
// from the remembered ring, until the zone stops it.
void zone_player_loop(int idx, QString id, std::shared_ptr<ZonePlayer::Shared> shared);
