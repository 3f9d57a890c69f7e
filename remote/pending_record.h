#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

namespace remote {

// Pending phone changes: (zone index, field name) -> value. The field is "volume" (a double
// already limited to 0.0..1.0) or "muted" (a bool). One entry per zone and field; a later
// request replaces the value of an earlier one.
using PendingKey = std::pair<int, std::string>;
using PendingValue = std::variant<double, bool>;
using PendingChanges = std::map<PendingKey, PendingValue>;

namespace detail {

// The record that the server thread fills and the GUI thread empties every sync tick. The lock
// guards the map and nothing else; it is held only to store one entry or to take the whole map.
class PendingRecord
{
public:
    void store(int zone, const std::string &field, PendingValue value);

    // Copies the record, clears it and returns the copy.
    PendingChanges pop_changes();

private:
    PendingChanges _pending;
    std::mutex _lock;
};

} // namespace detail
} // namespace remote
