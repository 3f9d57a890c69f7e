#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace remote::detail {

// The scenes as the phone sees them: their names in menu order and which one is in force.
struct SceneListing
{
    std::vector<std::u16string> names;
    int in_force = -1; // index into names, -1: none

    bool operator==(const SceneListing &) const = default;
};

// The scene listing that the GUI thread publishes and the server thread reads, each time whole,
// under a short lock of its own (a copy of a few names).
class SceneBoard
{
public:
    void publish(SceneListing listing);
    SceneListing read() const;

private:
    mutable std::mutex _lock;
    SceneListing _listing;
};

} // namespace remote::detail
