/*
 * Passes the latest scene listing between threads by value, each publish replacing the one before.
 */
#include "remote/scene_board.h"

namespace remote::detail {

void SceneBoard::publish(SceneListing listing)
{
    std::lock_guard guard(_lock);
    _listing = std::move(listing);
}

SceneListing SceneBoard::read() const
{
    std::lock_guard guard(_lock);
    // The copy is made before the guard releases the lock, so a publish cannot change it halfway.
    return _listing;
}

} // namespace remote::detail
