#pragma once

#include "audio/backend/endpoint_layer.h"
#include "audio/transport/output_timing.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>

// What a player thread shares with its zone. The thread works only with these, never with the
// zone itself. The zone's jthread carries the stop request; the thread sets `silent` while it
// has no output open after a failure (it waits for the device to come back), and `ended` when
// it has finished.
struct ZonePlayerShared
{
    std::shared_ptr<ZoneRing> ring;
    std::shared_ptr<EndpointLayer> layer;
    OutputTiming timing = OutputTiming::zone();
    std::atomic<bool> silent {false};
    std::atomic<bool> ended {false};
    // What the outputs of this thread have met so far, summed (see ZonePlayer::OutputStats);
    // published by the thread while it watches its output.
    std::atomic<std::uint64_t> jumps {0};
    std::atomic<std::uint64_t> starved_frames {0};
    std::atomic<std::uint64_t> underflows {0};
    std::atomic<std::uint64_t> reopens {0};
};

// The body of a "zone{idx}-player" thread: keeps one output stream open on device `id`, fed
// from the remembered ring, until `stop` is requested. A stream that fails or whose device goes
// is closed and opened again when the layer reports a device event (or after a while).
void zone_player_loop(std::stop_token stop, int idx, QString id,
                      std::shared_ptr<ZonePlayerShared> shared);
