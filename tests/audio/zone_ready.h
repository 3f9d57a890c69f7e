#pragma once

// What the real-sound tests wait for before a measured take, instead of a fixed pause.
#include "audio/backend/audio_devices.h"
#include "audio/engine/zone_player.h"
#include "audio/transport/zone_ring.h"
#include "tests/support/wait_until.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace test_support {

// Waits until every zone (or AUX output player) is ready to be measured, or `timeout`:
// - its player runs (State::Playing) and its ring has been fed;
// - an output reads the ring: between two looks it holds fewer frames than before (until a
//   stream opens, the ring only fills);
// - its clock follower has landed on the common delay (its first jump);
// - and none of that has changed for `steady` (a stream's reported latency settles in its
//   first moments, and each change of it can make the follower land once more).
inline bool wait_zones_ready(std::initializer_list<const ZonePlayer *> zones,
                             std::chrono::milliseconds steady = std::chrono::milliseconds(300),
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    using clock = std::chrono::steady_clock;
    struct Seen
    {
        std::shared_ptr<ZoneRing> ring;
        std::size_t frames = 0;
        bool read = false; // the ring lost frames between two looks
        std::uint64_t jumps = 0;
    };
    std::vector<Seen> seen(zones.size());
    auto since = clock::now();
    return wait_until(
        [&] {
            bool ready = true;
            std::size_t i = 0;
            for (const ZonePlayer *zone : zones) {
                Seen &s = seen[i++];
                const auto ring = zone->_q();
                if (ring != s.ring) {
                    s = Seen {ring, ring ? ring->frames_available() : 0, false, 0};
                    ready = false;
                    continue;
                }
                const std::size_t frames = ring ? ring->frames_available() : 0;
                s.read = s.read || frames < s.frames;
                s.frames = frames;
                const std::uint64_t jumps = zone->output_stats().jumps;
                if (jumps != s.jumps) {
                    s.jumps = jumps;
                    since = clock::now();
                }
                ready = ready && zone->state() == ZonePlayer::State::Playing && ring && frames > 0
                    && s.read && jumps >= 1;
            }
            if (!ready)
                since = clock::now();
            return ready && clock::now() - since >= steady;
        },
        timeout);
}

} // namespace test_support
