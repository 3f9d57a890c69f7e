#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace remote::detail {

// One source a phone may pick for a zone: its id (as zone_source writes it: a speaker id, or
// "mic:" and a microphone id; never empty, the main source is not an entry) and the name the
// phone shows.
struct SourceEntry
{
    std::u16string id;
    std::u16string name;

    bool operator==(const SourceEntry &) const = default;
};

// The sources a phone may pick, in the order it lists them. Pure functions over it; any thread.
using SourceOffer = std::vector<SourceEntry>;

// {"sources": [{"id": "cable_2", "name": "Cable 2"}, ...]} in the zone array's style (", " and
// ": " separators, ASCII only).
std::string source_list_text(const SourceOffer &offer);

// The entry whose id is `utf8_id` (the UTF-8 of a decoded JSON string), or nullptr.
const SourceEntry *find_source(const SourceOffer &offer, std::string_view utf8_id);

// `first`, then each entry of `more` whose id is not listed yet: the offered sources followed by
// the ones zones use that are not offered.
SourceOffer merged_offer(SourceOffer first, const SourceOffer &more);

} // namespace remote::detail
