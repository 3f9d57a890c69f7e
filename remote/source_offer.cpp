#include "remote/source_offer.h"

#include "platform/json_string.h"

#include <algorithm>

namespace remote::detail {

namespace {

// UTF-8 of a UTF-16 text; a lone surrogate becomes U+FFFD, which no decoded JSON string that
// stood for it can equal (the JSON reader refuses lone surrogates).
std::string source_id_utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        const bool high = c >= 0xd800 && c <= 0xdbff;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff)
            c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
        else if (c >= 0xd800 && c <= 0xdfff)
            c = 0xfffd;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += char(0xe0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

} // namespace

std::string source_list_text(const SourceOffer &offer)
{
    std::string out = "{\"sources\": [";
    for (std::size_t i = 0; i < offer.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += "{\"id\": \"";
        json_string::append_escaped(out, offer[i].id);
        out += "\", \"name\": \"";
        json_string::append_escaped(out, offer[i].name);
        out += "\"}";
    }
    out += "]}";
    return out;
}

const SourceEntry *find_source(const SourceOffer &offer, std::string_view utf8_id)
{
    for (const SourceEntry &entry : offer)
        if (source_id_utf8(entry.id) == utf8_id)
            return &entry;
    return nullptr;
}

SourceOffer merged_offer(SourceOffer first, const SourceOffer &more)
{
    for (const SourceEntry &entry : more) {
        const bool listed = std::any_of(first.begin(), first.end(),
                                        [&](const SourceEntry &e) { return e.id == entry.id; });
        if (!listed)
            first.push_back(entry);
    }
    return first;
}

} // namespace remote::detail
