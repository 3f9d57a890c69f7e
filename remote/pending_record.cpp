/*
 * Keeps zone changes in two maps around an optional scene name, so their order relative to a
 * recall survives until they are taken. Storing a scene moves the current changes to the earlier
 * map; taking swaps everything out under one hold of the lock.
 */
#include "remote/pending_record.h"

namespace remote::detail {

void PendingRecord::store(int zone, const std::string &field, PendingValue value)
{
    PendingKey key {zone, field};
    std::lock_guard guard(_lock);
    _pending.insert_or_assign(std::move(key), value);
}

PendingChanges PendingRecord::pop_changes()
{
    PendingBatch batch = pop_batch();
    for (auto &[key, value] : batch.after)
        batch.before.insert_or_assign(key, value);
    return std::move(batch.before);
}

void PendingRecord::store_all(int count, const std::string &field, PendingValue value)
{
    std::lock_guard guard(_lock);
    for (int zone = 0; zone < count; ++zone)
        _pending.insert_or_assign(PendingKey {zone, field}, value);
}

void PendingRecord::store_scene(std::u16string name)
{
    std::lock_guard guard(_lock);
    // Merged, not swapped: an earlier recall that was not taken may have left entries here, and
    // the newer value must win.
    for (auto &[key, value] : _pending)
        _before_scene.insert_or_assign(key, value);
    _pending.clear();
    _scene = std::move(name);
}

PendingBatch PendingRecord::pop_batch()
{
    PendingBatch taken;
    {
        std::lock_guard guard(_lock);
        taken.before.swap(_before_scene);
        taken.scene.swap(_scene);
        taken.after.swap(_pending);
    }
    // Without a scene everything counts as before it.
    if (!taken.scene)
        taken.before.swap(taken.after);
    return taken;
}

} // namespace remote::detail
