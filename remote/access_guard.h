#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace remote::detail {

// Who may use the remote control: requests must carry the access key. The right key is always
// let in; an address that presents more than `max_wrong` wrong keys within `window` has its wrong
// keys refused unjudged for `block`. Guests behind one address (a venue's Wi-Fi) share it, so a
// guesser among them never shuts out the phones that hold the key; with 128 random bits, the
// throttle only keeps guessing from costing the server.
// Thread-safe: the serving thread checks, the GUI thread replaces the key. Never logs; the key
// is never part of any text this class produces.
class AccessGuard
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict {
        granted,
        no_key, // nothing presented
        wrong_key, // a key that is not the current one
        blocked // a wrong key from an address that sent too many lately
    };

    explicit AccessGuard(std::string key);

    // Replaces the key at once: later requests with the old key are wrong keys.
    void set_key(std::string key);

    // Judges one request from `peer` (an address text) carrying `presented` (nullopt: no key).
    Verdict check(const std::optional<std::string_view> &presented, const std::string &peer,
                  Clock::time_point now = Clock::now());

    static constexpr int max_wrong = 20;
    static constexpr std::chrono::seconds window {60};
    static constexpr std::chrono::seconds block {60};
    // Bounds the memory an address-hopping client can make the guard hold.
    static constexpr std::size_t max_tracked = 4096;

    // Compares two byte strings in time that depends only on their lengths.
    static bool equal_in_constant_time(std::string_view a, std::string_view b);

private:
    // The times of the latest wrong keys, oldest overwritten first.
    struct Record
    {
        std::array<Clock::time_point, max_wrong> wrong_at {};
        std::size_t next = 0;
        std::size_t count = 0;
        Clock::time_point blocked_until {};
        Clock::time_point last_seen {};
    };

    void _forget_stale(Clock::time_point now);

    std::mutex _lock; // guards every member below
    std::string _key;
    std::map<std::string, Record> _records;
};

} // namespace remote::detail
