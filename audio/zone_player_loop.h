#pragma once

#include "audio/zone_player.h"

#include <QString>

#include <atomic>
#include <memory>

// What a player thread shares with its zone. The zone clears `current` when it stops the thread
// (or gives it a new queue); the thread sets `ended` when it has finished (while still current,
// that means a failure: the zone is Silent). The thread works only with these and its remembered
// queue, never with the zone itself, so a zone may be destroyed while its last thread is still
// closing.
struct ZonePlayer::Shared
{
    std::shared_ptr<BlockQueue> q;
    std::atomic<bool> current {true};
    std::atomic<bool> ended {false};
};

// The body of a "zone{idx}-player" thread: keeps one output stream open on device `id` and
// moves blocks from the remembered queue to it, until `shared->current` is cleared.
void zone_player_loop(int idx, QString id, std::shared_ptr<ZonePlayer::Shared> shared);
