#pragma once

#include "audio/zone_player.h"

#include <QString>

#include <atomic>
#include <memory>
#include <stop_token>

// What a player thread shares with its zone. The thread works only with these, never with the
// zone itself. The zone's jthread carries the stop request; the thread sets `silent` while it
// has no output open after a failure (it waits for the device to come back), and `ended` when
// it has finished.
struct ZonePlayer::Shared
{
    std::shared_ptr<ZoneRing> ring;
    std::shared_ptr<EndpointLayer> layer;
    std::atomic<bool> silent {false};
    std::atomic<bool> ended {false};
};

// Each frame plays this long after its capture, on every zone and every AUX output: a whole
// block (42.7 ms), the capture's 2.7 ms fragments, the output's buffer (about 12 ms as the
// server reports it) and 2 ms requests, and about 10 ms of room for a capture thread that is
// woken late.
inline constexpr double ZONE_DELAY_S = 0.069;
// The body of a "zone{idx}-player" thread: keeps one output stream open on device `id`, fed
// from the remembered ring, until `stop` is requested. A stream that fails or whose device goes
// is closed and opened again when the layer reports a device event (or after a while).
void zone_player_loop(std::stop_token stop, int idx, QString id,
                      std::shared_ptr<ZonePlayer::Shared> shared);
