#pragma once

#include <QString>

#include <atomic>
#include <memory>

// One capture source as the engine feeds it: which zones its capture thread pushes to and
// whose meters show its level, and whether its capture fails. The GUI thread writes the masks
// (the feed plan) and the capture thread reads them once per piece; the capture thread writes
// `missing` and the zones of the source read it for their state.
struct SourceFeed
{
    SourceFeed(int serial_, QString id_) : serial(serial_), id(std::move(id_)) { }

    // Unique among the engine's feeds, never 0: the mark of the feed that pushes to a zone.
    const int serial;
    // The source id (zone_source); empty for the main capture source.
    const QString id;
    // Bit i: the capture pushes to zone i. A zone whose bit goes is faded out by the capture and
    // then left to the feed that takes it.
    std::atomic<unsigned> feed_mask {0};
    // Bit i: zone i's meter shows this source's level.
    std::atomic<unsigned> level_mask {0};
    // No zone plays it any more: its capture ends by itself once it has faded out its zones.
    std::atomic<bool> retiring {false};
    // True while the capture fails (the device is gone, the server is away).
    const std::shared_ptr<std::atomic<bool>> missing = std::make_shared<std::atomic<bool>>(false);
};
