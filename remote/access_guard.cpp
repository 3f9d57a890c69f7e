#include "remote/access_guard.h"

namespace remote::detail {

AccessGuard::AccessGuard(std::string key) : _key(std::move(key)) { }

void AccessGuard::set_key(std::string key)
{
    std::lock_guard lock(_lock);
    _key = std::move(key);
}

bool AccessGuard::equal_in_constant_time(std::string_view a, std::string_view b)
{
    // Every byte of the longer text is visited whatever the contents; a length difference only
    // adds to the result instead of ending the loop early.
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= unsigned(x ^ y);
    }
    return difference == 0;
}

AccessGuard::Verdict AccessGuard::check(const std::optional<std::string_view> &presented,
                                        const std::string &peer, Clock::time_point now)
{
    std::lock_guard lock(_lock);
    if (!presented)
        return Verdict::no_key;
    if (!_key.empty() && equal_in_constant_time(*presented, _key))
        return Verdict::granted;
    auto found = _records.find(peer);
    if (found != _records.end() && now < found->second.blocked_until)
        return Verdict::blocked;

    if (found == _records.end()) {
        if (_records.size() >= max_tracked)
            _forget_stale(now);
        if (_records.size() >= max_tracked)
            return Verdict::blocked; // too many addresses guessing at once: refuse new ones
        found = _records.emplace(peer, Record {}).first;
    }
    Record &r = found->second;
    r.last_seen = now;
    // With the ring full, the slot about to be overwritten holds the wrong key max_wrong places
    // back: when that one is less than a window old, this is one more than max_wrong within it.
    const bool full = r.count == r.wrong_at.size();
    if (full && now - r.wrong_at[r.next] < window) {
        r.blocked_until = now + block;
        r.count = 0;
        r.next = 0;
        return Verdict::blocked;
    }
    r.wrong_at[r.next] = now;
    r.next = (r.next + 1) % r.wrong_at.size();
    if (!full)
        ++r.count;
    return Verdict::wrong_key;
}

void AccessGuard::_forget_stale(Clock::time_point now)
{
    for (auto it = _records.begin(); it != _records.end();) {
        const bool idle = now - it->second.last_seen >= window && now >= it->second.blocked_until;
        it = idle ? _records.erase(it) : std::next(it);
    }
}

} // namespace remote::detail
