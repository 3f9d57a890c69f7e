#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace remote {

// Pending phone changes: (zone index, field name) -> value. The field is "volume" (a double
// already limited to 0.0..1.0), "muted" (a bool) or "source" (a source id the phone was
// offered, empty for the main source). One entry per zone and field; a later request replaces
// the value of an earlier one.
using PendingKey = std::pair<int, std::string>;
using PendingValue = std::variant<double, bool, std::u16string>;
using PendingChanges = std::map<PendingKey, PendingValue>;

// Everything the phone asked for since the last tick, in the order that matters: the zone
// changes that came before the latest scene recall, the scene (by name, as the phone saw it
// listed), and the zone changes after it. Applied in that order, a recall overrides what came
// before it and a later slider move overrides the recall.
struct PendingBatch
{
    PendingChanges before;
    std::optional<std::u16string> scene;
    PendingChanges after;

    bool operator==(const PendingBatch &) const = default;
};

namespace detail {

// The record that the server thread fills and the GUI thread empties every sync tick. The lock
// guards the map and nothing else; it is held only to store one entry or to take the whole map.
class PendingRecord
{
public:
    void store(int zone, const std::string &field, PendingValue value);

    // Copies the record, clears it and returns the copy.
    PendingChanges pop_changes();

    // The same field and value for zones 0..count-1, under one hold of the lock, so a tick
    // takes all of them or none (the all-zones mute).
    void store_all(int count, const std::string &field, PendingValue value);

    // Scene recalls: the phone's scene buttons. A later recall replaces an earlier one that has
    // not been taken yet; the zone changes stored between them count as before it.
    void store_scene(std::u16string name);
    // Takes everything, in order, and clears the record. pop_changes takes the zone changes of
    // both sides merged and drops a pending recall.
    PendingBatch pop_batch();

private:
    PendingChanges _pending; // after the pending scene, if any
    std::optional<std::u16string> _scene;
    PendingChanges _before_scene;
    std::mutex _lock;
};

} // namespace detail
} // namespace remote
