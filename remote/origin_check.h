#pragma once

#include "remote/http_request_reader.h"

#include <string>
#include <string_view>
#include <vector>

namespace remote::detail {

// Whether a request of the open-access remote comes from the remote page itself rather than
// from another web page that a guest's browser has open. Such a page can send simple requests
// ("no-cors" POSTs of text/plain), and through DNS rebinding read answers under its own host
// name. So: a Host header must name this machine (an IP address, "localhost" or one of its host
// names); an Origin header, when present, must be the server's own ("http://" + Host); a POST
// must carry Content-Type application/json, which another page can only send after a CORS
// preflight that this server never grants. Requests without Host or Origin (tools, not
// browsers) pass those two checks. Pure; any thread.
class OriginCheck
{
public:
    enum class Verdict { allowed, foreign_host, foreign_origin, not_json };

    // host_names: this machine's names (any case, without port); IP addresses and "localhost"
    // are always accepted.
    explicit OriginCheck(std::vector<std::string> host_names = {});

    Verdict check(const HttpRequest &request) const;

    // The host part of a Host header value ("name", "1.2.3.4", "[::1]"; port removed), empty
    // when the value is malformed.
    static std::string_view host_of(std::string_view host_header);
    bool names_this_machine(std::string_view host) const;

private:
    std::vector<std::string> _names; // lower case, without trailing dot
};

} // namespace remote::detail
