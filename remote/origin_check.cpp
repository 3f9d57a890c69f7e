#include "remote/origin_check.h"

#include "remote/equals_ignoring_ascii_case.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace remote::detail {

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool all_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The media type of a Content-Type value: before any parameters, blanks removed.
std::string_view media_type(std::string_view value)
{
    // Without a ';' find gives npos and substr keeps the whole value.
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

} // namespace

OriginCheck::OriginCheck(std::vector<std::string> host_names)
{
    for (const std::string &name : host_names) {
        std::string_view view(name);
        // names_this_machine cuts one trailing dot as well, so "box.local." and "box.local" match
        // whichever side has the dot.
        if (!view.empty() && view.back() == '.')
            view.remove_suffix(1);
        if (!view.empty())
            _names.push_back(lowered(view));
    }
}

std::string_view OriginCheck::host_of(std::string_view value)
{
    // An IPv6 address has colons of its own, so the port is looked for only after the ']':
    // "[::1]:8080" gives "[::1]", with the brackets that names_this_machine expects.
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos)
            return {};
        const std::string_view rest = value.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !all_digits(rest.substr(1))))
            return {};
        return value.substr(0, close + 1);
    }
    // A bare "::1" is refused here, because ":1" after its first colon is not all digits. "name:"
    // passes as "name", since all_digits holds for empty text.
    const std::size_t colon = value.find(':');
    if (colon != std::string_view::npos && !all_digits(value.substr(colon + 1)))
        return {};
    return value.substr(0, colon);
}

bool OriginCheck::names_this_machine(std::string_view host) const
{
    if (host.empty())
        return false;
    const std::string text(host);
    in_addr v4 {};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr v6 {};
        return ::inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &v6) == 1;
    }
    if (host.back() == '.')
        host.remove_suffix(1);
    if (equals_ignoring_ascii_case(host, "localhost"))
        return true;
    return std::any_of(_names.begin(), _names.end(), [&](const std::string &name) {
        return equals_ignoring_ascii_case(host, name);
    });
}

OriginCheck::Verdict OriginCheck::check(const HttpRequest &request) const
{
    if (request.host && !names_this_machine(host_of(*request.host)))
        return Verdict::foreign_host;
    if (request.origin) {
        // Only the page itself, as loaded from this Host, may send its origin.
        const std::string_view scheme = "http://";
        const std::string_view origin = *request.origin;
        if (!request.host || !equals_ignoring_ascii_case(origin.substr(0, scheme.size()), scheme)
            || !equals_ignoring_ascii_case(origin.substr(scheme.size()), *request.host))
            return Verdict::foreign_origin;
    }
    if (request.method == "POST"
        && !(request.content_type
             && equals_ignoring_ascii_case(media_type(*request.content_type), "application/json")))
        return Verdict::not_json;
    return Verdict::allowed;
}

} // namespace remote::detail
