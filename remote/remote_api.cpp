#include "remote/remote_api.h"

#include "platform/json_string.h"
#include "remote/access_guard.h"
#include "remote/equals_ignoring_ascii_case.h"
#include "remote/pending_record.h"
#include "remote/remote_html.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string_view>

namespace remote::detail {

namespace {

using nlohmann::json;

constexpr std::string_view OK_BODY = R"({"ok":true})";
constexpr std::string_view FAIL_BODY = R"({"ok":false})";

std::string with_body(std::string_view status, std::string_view content_type, std::string_view body)
{
    std::string out;
    out.reserve(body.size() + 128);
    out += "HTTP/1.0 ";
    out += status;
    out += "\r\nContent-Type: ";
    out += content_type;
    out += "\r\nContent-Length: ";
    out += std::to_string(body.size());
    // no-store keeps a browser from showing an old zone list in place of the current one.
    out += "\r\nCache-Control: no-store\r\n\r\n";
    out += body;
    return out;
}

std::string without_body(std::string_view status)
{
    // There is no Content-Length here; in HTTP/1.0 the close of the connection ends the answer.
    return "HTTP/1.0 " + std::string(status) + "\r\n\r\n";
}

std::string ok_answer()
{
    return with_body("200 OK", "application/json", OK_BODY);
}

std::string not_found_answer()
{
    return without_body("404 Not Found");
}

// The target without its "key" query parameters, and the value of the first of them. A target
// without any comes back unchanged, byte for byte.
struct KeyedTarget
{
    std::string target;
    // Views the text given to split_key, so it must not outlive the request; `target` above is a
    // copy.
    std::optional<std::string_view> key;
};

// Walks the query one '&' part at a time: "/api/zones?a=1&key=x&key=y" gives the target
// "/api/zones?a=1" and the key "x". Later keys are removed too, but their values are ignored.
KeyedTarget split_key(std::string_view target)
{
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return {std::string(target), std::nullopt};
    std::optional<std::string_view> key;
    std::string kept;
    std::size_t kept_count = 0;
    std::string_view query = target.substr(question + 1);
    for (bool more = true; more;) {
        const std::size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        more = amp != std::string_view::npos;
        query.remove_prefix(more ? amp + 1 : query.size());
        const std::size_t equals = part.find('=');
        if (part.substr(0, equals) == "key") {
            // A bare "key" without '=' counts as a key that is present but empty, which is not the
            // same as no key.
            if (!key)
                key = equals == std::string_view::npos ? "" : part.substr(equals + 1);
            continue;
        }
        kept += kept_count++ ? "&" : "";
        kept += part;
    }
    if (!key)
        return {std::string(target), std::nullopt};
    std::string path(target.substr(0, question));
    // With no other parameter the '?' goes as well: "/?key=x" becomes "/", which answer and _route
    // compare exactly.
    return {kept_count ? path + "?" + kept : path, key};
}

bool is_api_path(std::string_view target)
{
    const std::string_view path = target.substr(0, target.find('?'));
    // The slash in the second test keeps a path such as "/apix" out.
    return path == "/api" || path.substr(0, 5) == "/api/";
}

bool ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A string that holds a decimal number: blanks around, a sign, digits with an optional fraction
// and exponent, or inf / infinity / nan. Read independently of the process locale.
std::optional<double> decimal_from_string(std::string_view text)
{
    while (!text.empty() && ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back()))
        text.remove_suffix(1);
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (equals_ignoring_ascii_case(rest, "nan"))
        return std::nan("");

    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < rest.size() && ascii_digit(rest[i]))
        ++i, ++int_digits;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && ascii_digit(rest[i]))
            ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0)
        return std::nullopt;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-'))
            ++i;
        std::size_t exp_digits = 0;
        while (i < rest.size() && ascii_digit(rest[i]))
            ++i, ++exp_digits;
        if (exp_digits == 0)
            return std::nullopt;
    }
    if (i != rest.size())
        return std::nullopt;

    // strtod in the C locale rounds correctly and gives infinity or zero past the range.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    std::string validated(text);
    return strtod_l(validated.c_str(), nullptr, c_locale);
}

// true and false count as 1 and 0, and a string is read as a decimal, so 0.5 and "0.5" mean the
// same volume. null, arrays and objects have no number.
std::optional<double> number_of(const json &value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return decimal_from_string(value.get_ref<const std::string &>());
    return std::nullopt;
}

// false, null, 0, "", [] and {} are false; everything else (NaN included) is true.
bool truth_of(const json &value)
{
    switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
        return false;
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
        return value.get<double>() != 0.0;
    case json::value_t::string:
        // Only emptiness counts: the strings "false" and "0" are both true.
        return !value.get_ref<const std::string &>().empty();
    case json::value_t::array:
    case json::value_t::object:
    case json::value_t::binary:
        return !value.empty();
    }
    return true;
}

// min(1.0, v) then max(0.0, that), comparing as ordered numbers so NaN ends at 1.0.
double limited(double v)
{
    double upper = v < 1.0 ? v : 1.0;
    // Negative zero is not above 0.0, so it leaves as plain 0.0 and volume_text writes no minus
    // sign.
    return upper > 0.0 ? upper : 0.0;
}

enum class Field { volume, muted, source };

struct ZoneTarget
{
    long long index;
    Field field;
};

// "/api/zones/" digits, then "/volume", "/mute" or "/source"; anything after those words is
// ignored.
std::optional<ZoneTarget> zone_target(std::string_view target)
{
    constexpr std::string_view prefix = "/api/zones/";
    if (target.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    target.remove_prefix(prefix.size());
    std::size_t digits = 0;
    long long index = 0;
    while (digits < target.size() && ascii_digit(target[digits])) {
        // Saturates: any index this large is out of range anyway.
        index = index > 100000000 ? index : index * 10 + (target[digits] - '0');
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    target.remove_prefix(digits);
    if (target.substr(0, 7) == "/volume")
        return ZoneTarget {index, Field::volume};
    if (target.substr(0, 5) == "/mute")
        return ZoneTarget {index, Field::muted};
    if (target.substr(0, 7) == "/source")
        return ZoneTarget {index, Field::source};
    return std::nullopt;
}

} // namespace

// A PendingRecord holds a mutex and cannot be copied, so the caller's own record is used and must
// outlive this object. A null `access` makes answer() use the origin check instead of keys.
RemoteApi::RemoteApi(std::string page, int zone_count, Snapshot snapshot, PendingRecord &pending,
                     AccessGuard *access, std::vector<std::string> host_names)
    : _page(std::move(page))
    , _zone_count(zone_count)
    , _snapshot(std::move(snapshot))
    , _pending(pending)
    , _access(access)
    , _origin(std::move(host_names))
{ }

std::string RemoteApi::bad_request_answer()
{
    return without_body("400 Bad Request");
}

std::string RemoteApi::head_too_large_answer()
{
    return without_body("431 Request Header Fields Too Large");
}

std::string RemoteApi::failure_answer()
{
    // The serving loop also sends this when a client ends the connection after the head but before
    // the whole body.
    return with_body("500 Internal Server Error", "application/json", FAIL_BODY);
}

std::string RemoteApi::forbidden_answer()
{
    return with_body("403 Forbidden", "application/json", FAIL_BODY);
}

std::string RemoteApi::too_many_answer()
{
    return with_body("429 Too Many Requests", "application/json", FAIL_BODY);
}

std::string RemoteApi::not_json_answer()
{
    return with_body("415 Unsupported Media Type", "application/json", FAIL_BODY);
}

std::string RemoteApi::rescan_page_answer()
{
    return with_body("403 Forbidden", "text/html; charset=utf-8", RESCAN_HTML);
}

std::string RemoteApi::volume_text(double volume)
{
    // Non-finite values leave before the formatting below, where "inf" has no point and would come
    // out as "inf.0".
    if (std::isnan(volume))
        return "NaN";
    if (std::isinf(volume))
        return volume > 0 ? "Infinity" : "-Infinity";
    // Round to three decimals on the exact binary value (ties to even), as printf in the C
    // locale does, then write the shortest text that reads back as the rounded value, always
    // with a fraction. to_chars/from_chars ignore the process locale (Qt sets it from the
    // environment, and a decimal comma must never reach the wire).
    char fixed[400];
    // 400 characters hold any finite double: at most 309 digits before the point, plus a sign, the
    // point and three decimals.
    auto fixed_end
        = std::to_chars(fixed, fixed + sizeof fixed, volume, std::chars_format::fixed, 3);
    // Reading the rounded text back lets the second to_chars drop needless zeros: 0.12345 becomes
    // "0.123" and stays so, 0.5 goes through "0.500" to "0.5", and 1 goes through "1.000" to "1",
    // which gets its ".0" below.
    double rounded = 0.0;
    std::from_chars(fixed, fixed_end.ptr, rounded);
    char shortest[400];
    auto result
        = std::to_chars(shortest, shortest + sizeof shortest, rounded, std::chars_format::fixed);
    std::string text(shortest, result.ptr);
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::string RemoteApi::volume_answer(double kept)
{
    return with_body("200 OK", "application/json",
                     R"({"ok":true,"volume":)" + volume_text(kept) + "}");
}

namespace {

// The zone array's "source" and "source_id" members.
void append_source(std::string &out, const std::optional<SourceEntry> &source)
{
    if (!source) {
        out += ", \"source\": null, \"source_id\": null";
        return;
    }
    out += ", \"source\": \"";
    json_string::append_escaped(out, source->name);
    out += "\", \"source_id\": \"";
    json_string::append_escaped(out, source->id);
    out += "\"";
}

} // namespace

std::string RemoteApi::zone_array_text(const std::vector<ZoneState> &zones)
{
    std::string out = "[";
    for (std::size_t i = 0; i < zones.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += "{\"name\": \"";
        json_string::append_escaped(out, zones[i].name);
        out += "\", \"volume\": ";
        out += volume_text(zones[i].volume);
        out += ", \"muted\": ";
        out += zones[i].muted ? "true" : "false";
        out += ", \"max_volume\": ";
        out += volume_text(zones[i].max_volume);
        append_source(out, zones[i].source);
        out += "}";
    }
    out += "]";
    return out;
}

std::string RemoteApi::answer(const HttpRequest &request) const
{
    // Every verdict returns, so below this block _access is not null.
    if (!_access) {
        switch (_origin.check(request)) {
        case OriginCheck::Verdict::allowed:
            return _route(request, request.target);
        case OriginCheck::Verdict::not_json:
            return not_json_answer();
        case OriginCheck::Verdict::foreign_host:
        case OriginCheck::Verdict::foreign_origin:
            return forbidden_answer();
        }
    }
    // _route answers other methods with 501 whatever the target, so the guard is not asked about
    // them.
    if (request.method != "GET" && request.method != "POST")
        return _route(request, request.target);

    KeyedTarget keyed = split_key(request.target);
    // Compared after the key is cut out, so "/?key=x" is the page too.
    const bool page = request.method == "GET" && keyed.target == "/";
    if (!page && !is_api_path(keyed.target))
        return _route(request, keyed.target); // nothing here reads or changes a zone
    std::optional<std::string_view> key = keyed.key;
    // The header wins over a key in the query, even when the header is empty.
    if (request.key_header)
        key = *request.key_header;
    // Opening the page with no key at all does not reach the guard; a key that is given is
    // checked, even for the page.
    if (page && !key)
        return _route(request, keyed.target);
    switch (_access->check(key, request.peer)) {
    case AccessGuard::Verdict::granted:
        return _route(request, keyed.target);
    case AccessGuard::Verdict::blocked:
        return too_many_answer();
    case AccessGuard::Verdict::no_key:
    case AccessGuard::Verdict::wrong_key:
        break;
    }
    // A browser opening the page gets HTML to show, while callers of the API get the JSON they
    // expect.
    return page ? rescan_page_answer() : forbidden_answer();
}

std::string RemoteApi::_route(const HttpRequest &request, const std::string &target) const
{
    if (request.method == "GET") {
        if (target == "/")
            return with_body("200 OK", "text/html; charset=utf-8", _page);
        if (target == "/api/zones")
            return with_body("200 OK", "application/json", zone_array_text(_snapshot()));
        if (target == "/api/scenes")
            return with_body("200 OK", "application/json",
                             scene_list_text(_scenes ? _scenes->read() : SceneListing {}));
        if (target == "/api/sources")
            return with_body("200 OK", "application/json",
                             source_list_text(sources_on_offer(_snapshot())));
        return not_found_answer();
    }
    if (request.method == "POST")
        return _answer_post(request, target);
    return without_body("501 Not Implemented");
}

std::string RemoteApi::_answer_post(const HttpRequest &request,
                                    const std::string &target_text) const
{
    if (request.bad_length)
        return failure_answer();
    // The body is decoded before the target is looked at: an undecodable body is a failure
    // even where the target would get 404.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded())
        return failure_answer();

    if (std::optional<std::string> scene_answer = _answer_scene_post(body, target_text))
        return *scene_answer;
    std::optional<ZoneTarget> target = zone_target(target_text);
    if (!target)
        return not_found_answer();
    if (target->field == Field::source)
        return _answer_source_post(body, target->index);
    // An index out of range is answered as a success without looking at the body.
    if (target->index < 0 || target->index >= _zone_count)
        return ok_answer();

    const char *member = target->field == Field::volume ? "volume" : "muted";
    if (!body.is_object())
        return failure_answer();
    auto it = body.find(member);
    if (it == body.end())
        return failure_answer();
    int index = int(target->index);
    if (target->field == Field::volume) {
        std::optional<double> number = number_of(*it);
        if (!number)
            return failure_answer();
        // The zone's limit cuts a higher value; the answer tells the page what was kept.
        double kept = limited(*number);
        const std::vector<ZoneState> zones = _snapshot();
        if (std::size_t(index) < zones.size() && kept > zones[std::size_t(index)].max_volume)
            kept = zones[std::size_t(index)].max_volume;
        _pending.store(index, "volume", kept);
        return volume_answer(kept);
    } else {
        _pending.store(index, "muted", truth_of(*it));
    }
    return ok_answer();
}

// ---- Scenes and the all-zones mute ----

namespace {

// "/api/scenes/" digits "/recall", exactly; the scene's number.
std::optional<long long> scene_recall_target(std::string_view target)
{
    constexpr std::string_view prefix = "/api/scenes/";
    constexpr std::string_view suffix = "/recall";
    // The size test demands at least one digit and keeps prefix and suffix from sharing a slash.
    // "/api/scenes/recall" matches both but has 18 characters, not more than 12 + 7, and without
    // the test the length computed below would wrap around.
    if (target.substr(0, prefix.size()) != prefix || target.size() <= prefix.size() + suffix.size()
        || target.substr(target.size() - suffix.size()) != suffix)
        return std::nullopt;
    const std::string_view digits
        = target.substr(prefix.size(), target.size() - prefix.size() - suffix.size());
    long long index = 0;
    for (const char c : digits) {
        if (!ascii_digit(c))
            return std::nullopt;
        // Stops growing past 100000000, so a very long number cannot overflow; the caller then
        // finds it beyond the end of the list.
        index = index > 100000000 ? index : index * 10 + (c - '0');
    }
    return index;
}

} // namespace

std::string RemoteApi::scene_list_text(const SceneListing &listing)
{
    std::string out = "{\"scenes\": [";
    for (std::size_t i = 0; i < listing.names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += "{\"name\": \"";
        json_string::append_escaped(out, listing.names[i]);
        out += "\", \"in_force\": ";
        // At most one entry is true; an in_force outside the list leaves them all false.
        out += int(i) == listing.in_force ? "true" : "false";
        out += "}";
    }
    out += "]}";
    return out;
}

std::optional<std::string> RemoteApi::_answer_scene_post(const json &body,
                                                         const std::string &target) const
{
    if (target == "/api/mute_all") {
        if (!body.is_object())
            return failure_answer();
        const auto it = body.find("muted");
        if (it == body.end())
            return failure_answer();
        // A tick sees the new mute state for every zone or for none. With no zones nothing is
        // stored and the answer is still a success.
        _pending.store_all(_zone_count, "muted", truth_of(*it));
        return ok_answer();
    }
    const std::optional<long long> scene = scene_recall_target(target);
    // Tells the caller to go on to the zone targets, unlike the 404 below, which ends the request.
    if (!scene)
        return std::nullopt;
    SceneListing listing = _scenes ? _scenes->read() : SceneListing {};
    // The number is built from digits alone and cannot be negative, so the upper bound is the only
    // check. A recall needs a body that parses, but its content is not looked at.
    if (*scene >= (long long)listing.names.size())
        return not_found_answer();
    // Storing the name instead of the number keeps the recall on the same scene if the list
    // changes before the batch is taken. The listing is a local copy, so its name can be moved
    // out.
    _pending.store_scene(std::move(listing.names[std::size_t(*scene)]));
    return ok_answer();
}

// ---- Zone sources ----

SourceOffer RemoteApi::sources_on_offer(const std::vector<ZoneState> &zones) const
{
    SourceOffer in_use;
    for (const ZoneState &zone : zones)
        if (zone.source)
            in_use.push_back(*zone.source);
    return merged_offer(_offered ? _offered() : SourceOffer {}, in_use);
}

std::string RemoteApi::_answer_source_post(const json &body, long long index) const
{
    // Unlike volume and mute, a zone that is not there is no success: the phone picked from a
    // list, and a source for nothing must not look taken.
    if (index < 0 || index >= _zone_count)
        return not_found_answer();
    if (!body.is_object())
        return failure_answer();
    const auto it = body.find("source_id");
    if (it == body.end())
        return failure_answer();
    if (it->is_null()) {
        _pending.store(int(index), "source", std::u16string());
        return ok_answer();
    }
    if (!it->is_string())
        return failure_answer();
    // Only what the phone can be offered: an id from anywhere else names nothing it may pick.
    const SourceOffer offer = sources_on_offer(_snapshot());
    const SourceEntry *entry = find_source(offer, it->get_ref<const std::string &>());
    if (!entry)
        return failure_answer();
    _pending.store(int(index), "source", entry->id);
    return ok_answer();
}

} // namespace remote::detail
