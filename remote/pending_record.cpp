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
    PendingChanges taken;
    {
        std::lock_guard guard(_lock);
        taken.swap(_pending);
    }
    return taken;
}

} // namespace remote::detail
