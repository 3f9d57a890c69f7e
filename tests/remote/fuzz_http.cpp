// libFuzzer target for the remote server's request handling: the request reader with its caps,
// the access check, the routing and conversions (scene recalls, the all-zones mute and zone
// sources included), the answer bytes and the zone array text.
// Invariants that must hold for any input abort the run when broken.
#include "remote/access_guard.h"
#include "remote/http_request_reader.h"
#include "remote/pending_record.h"
#include "remote/remote_api.h"
#include "remote/scene_board.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

using namespace remote::detail;

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Every answer is an HTTP/1.0 status line, and one with a body carries its exact length.
void check_answer(const std::string &answer)
{
    check(answer.rfind("HTTP/1.0 ", 0) == 0);
    const auto head_end = answer.find("\r\n\r\n");
    check(head_end != std::string::npos);
    const auto length_at = answer.find("\r\nContent-Length: ");
    if (length_at != std::string::npos && length_at < head_end) {
        const std::size_t length = std::strtoul(answer.c_str() + length_at + 18, nullptr, 10);
        check(answer.size() - head_end - 4 == length);
        check(answer.find("\r\nCache-Control: no-store\r\n") != std::string::npos);
    } else {
        check(answer.size() == head_end + 4);
    }
}

void append_utf8(std::string &out, char32_t c)
{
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

// UTF-8 of a UTF-16 text; false when it holds a lone surrogate.
bool utf8_of(const std::u16string &text, std::string &out)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00
            && text[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
        } else if (c >= 0xd800 && c <= 0xdfff) {
            return false;
        }
        append_utf8(out, c);
    }
    return true;
}

// The zone array is ASCII JSON that reads back to the same names, volumes and flags.
void check_zone_array(const std::uint8_t *data, std::size_t size)
{
    std::u16string name;
    for (std::size_t i = 0; i + 1 < size && name.size() < 64; i += 2)
        name += char16_t(data[i] | (data[i + 1] << 8));
    double volume = 0.0;
    if (size >= sizeof volume)
        std::memcpy(&volume, data, sizeof volume);
    const std::vector<ZoneState> zones {{name, volume, (size & 1) != 0},
                                        {u"Zone 2", 0.8, false, 1.0, SourceEntry {name, name}}};
    const std::string text = RemoteApi::zone_array_text(zones);
    for (unsigned char c : text)
        check(c >= 0x20 && c < 0x7f);

    std::string utf8;
    if (!utf8_of(name, utf8) || !std::isfinite(volume))
        return;
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    check(parsed.is_array() && parsed.size() == 2);
    check(parsed[0]["name"].get<std::string>() == utf8);
    check(parsed[0]["muted"].get<bool>() == ((size & 1) != 0));
    check(parsed[0]["source"].is_null() && parsed[0]["source_id"].is_null());
    check(parsed[1]["source"].get<std::string>() == utf8);
    check(parsed[1]["source_id"].get<std::string>() == utf8);
    const double shown = parsed[0]["volume"].get<double>();
    char rounded[400];
    std::snprintf(rounded, sizeof rounded, "%.3f", volume);
    check(shown == std::strtod(rounded, nullptr));
}

constexpr std::string_view KEY = "k3y";

// Schemes and media types compare without regard to case.
std::string lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Whether the request carries the right key where the server looks for it: the header, else
// the first "key" parameter of the query.
bool carries_key(const HttpRequest &request)
{
    if (request.key_header)
        return *request.key_header == KEY;
    const auto question = request.target.find('?');
    if (question == std::string::npos)
        return false;
    std::string_view query(request.target);
    query.remove_prefix(question + 1);
    while (!query.empty()) {
        const auto part = query.substr(0, query.find('&'));
        if (part.substr(0, part.find('=')) == "key")
            return part.size() > 3 && part.substr(4) == KEY;
        query.remove_prefix(std::min(query.size(), part.size() + 1));
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    check_zone_array(data, size);

    // The first byte picks how the bytes arrive (in pieces of 1 to 128 bytes) and whether the
    // access key is needed. Small caps reach the over-the-cap paths with short inputs.
    const std::size_t piece = std::size_t(data[0] >> 1) + 1;
    const bool keyed = (data[0] & 1) == 0;
    HttpRequestReader reader(512, 128);
    PendingRecord pending;
    AccessGuard guard {std::string(KEY)};
    RemoteApi api(
        "<page>", 4,
        [] {
            return std::vector<ZoneState> {{u"A", 0.8, false},
                                           {u"B \u00e9", 0.125, true, 1.0, {{u"old", u"old"}}}};
        },
        pending, keyed ? &guard : nullptr);
    api.set_offered_sources([] {
        return SourceOffer {{u"cable_2", u"Cable 2"}, {u"mic:usb \u00e9", u"USB"}};
    });
    SceneBoard scenes;
    scenes.publish({{u"Lunch", u"Night \u00e9"}, 1});
    api.set_scene_board(&scenes);
    auto state = HttpRequestReader::State::need_more;
    for (std::size_t at = 1; at < size && state == HttpRequestReader::State::need_more; at += piece)
        state = reader.feed(reinterpret_cast<const char *>(data) + at, std::min(piece, size - at));

    if (state == HttpRequestReader::State::complete) {
        HttpRequest request = reader.request();
        request.peer = "192.0.2.1";
        check(request.body.size() <= 128);
        const std::string answer = api.answer(request);
        check_answer(answer);
        remote::PendingBatch batch = pending.pop_batch();
        remote::PendingChanges changes = batch.before;
        changes.merge(batch.after);
        // A recall names a listed scene, and only a successful request records one.
        if (batch.scene) {
            check(*batch.scene == u"Lunch" || *batch.scene == u"Night \u00e9");
            check(answer.find("{\"ok\":true") != std::string::npos);
        }
        // With the key needed, nothing changes without it and the zones are not shown; the
        // page (no zone data) only to a request that carries no key at all.
        if (keyed && !carries_key(request)) {
            check(changes.empty() && !batch.scene);
            check(answer.find("\"name\"") == std::string::npos);
            if (request.key_header || request.target.find("key") != std::string::npos)
                check(answer.find("<page>") == std::string::npos);
        }
        // Open to all, but not to another site's page: a foreign origin reads and changes
        // nothing, and a POST that is not JSON changes nothing.
        if (!keyed && request.origin && lower(*request.origin).rfind("http://", 0) != 0) {
            check(changes.empty() && !batch.scene);
            check(answer.find("\"name\"") == std::string::npos);
        }
        if (!keyed && request.method == "POST"
            && (!request.content_type
                || lower(*request.content_type).find("json") == std::string::npos))
            check(changes.empty());
        for (const auto &[key, value] : changes) {
            check(key.first >= 0 && key.first < 4);
            if (key.second == "volume") {
                const double v = std::get<double>(value);
                check(v >= 0.0 && v <= 1.0);
            } else if (key.second == "source") {
                // Only a source on offer, or the main one (empty).
                check(std::holds_alternative<std::u16string>(value));
                const std::u16string &id = std::get<std::u16string>(value);
                check(id.empty() || id == u"cable_2" || id == u"mic:usb \u00e9" || id == u"old");
            } else {
                check(key.second == "muted" && std::holds_alternative<bool>(value));
            }
            check(answer.find("{\"ok\":true") != std::string::npos);
        }
    } else if (reader.head_complete()) {
        // A POST waiting for its body: what the server answers when the client gives up.
        check_answer(RemoteApi::failure_answer());
    }
    return 0;
}
