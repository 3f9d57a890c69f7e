// The open-access remote answers only its own page: requests from other web pages a guest has
// open (simple cross-site POSTs, DNS rebinding) are refused before they read or change a zone.
#include "http_answers.h"
#include "raw_http.h"
#include "server_fixture.h"

#include <QSysInfo>

#include <gtest/gtest.h>

using http_answers::FORBIDDEN;
using http_answers::NOTHING;
using raw_http::exchange;
using remote::PendingChanges;

namespace {

const std::string NOT_JSON = "HTTP/1.0 415 Unsupported Media Type\r\nContent-Type: "
                             "application/json\r\nContent-Length: 12\r\nCache-Control: "
                             "no-store\r\n\r\n{\"ok\":false}";
const std::string OK_200 = "HTTP/1.0 200 OK\r\n";
const std::string MACHINE = QSysInfo::machineHostName().toStdString();
const PendingChanges HALF = {{{1, "volume"}, 0.5}};

std::string get_zones_with(const std::string &headers)
{
    return "GET /api/zones HTTP/1.1\r\n" + headers + "\r\n";
}

std::string post_volume_with(const std::string &headers)
{
    const std::string body = R"({"volume": 0.5})";
    return "POST /api/zones/1/volume HTTP/1.1\r\n" + headers
        + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct OriginCase
{
    const char *what;
    std::string request;
    std::string answer; // the whole answer, or its status line for 200
    PendingChanges recorded;
};

void PrintTo(const OriginCase &c, std::ostream *os)
{
    *os << c.what;
}

class RemoteOrigin : public SharedServerTest<OriginCase, OPEN_ACCESS>
{
};

TEST_P(RemoteOrigin, RefusesWhatAnotherPageSends)
{
    const OriginCase &c = GetParam();
    fixture->server->pop_changes();
    const std::string answer = exchange(fixture->port(), c.request);
    if (c.answer == OK_200)
        EXPECT_EQ(answer.substr(0, OK_200.size()), OK_200) << answer;
    else
        EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(fixture->server->pop_changes(), c.recorded);
}

const std::string JSON = "Content-Type: application/json\r\n";

// clang-format off
const OriginCase ORIGIN_CASES[] = {
    // Host: an IP address or this machine's name; none at all is a tool, not a browser.
    {"no Host", get_zones_with(""), OK_200, NOTHING},
    {"Host IPv4 with port", get_zones_with("Host: 192.168.1.23:7171\r\n"), OK_200, NOTHING},
    {"Host IPv6", get_zones_with("Host: [::1]:7171\r\n"), OK_200, NOTHING},
    {"Host localhost", get_zones_with("Host: LocalHost:7171\r\n"), OK_200, NOTHING},
    {"Host the machine's name", get_zones_with("Host: " + MACHINE + ":7171\r\n"), OK_200, NOTHING},
    {"Host the machine's name in .local", get_zones_with("Host: " + MACHINE + ".local.\r\n"), OK_200, NOTHING},
    {"Host another name (DNS rebinding)", get_zones_with("Host: venue-remote.example:7171\r\n"), FORBIDDEN, NOTHING},
    {"Host a name that looks like an address", get_zones_with("Host: 192.168.1.23.nip.io:7171\r\n"), FORBIDDEN, NOTHING},
    {"Host empty", get_zones_with("Host:\r\n"), FORBIDDEN, NOTHING},
    {"Host with a bad port", get_zones_with("Host: 192.168.1.23:x\r\n"), FORBIDDEN, NOTHING},
    {"Host unclosed IPv6", get_zones_with("Host: [::1:7171\r\n"), FORBIDDEN, NOTHING},
    {"the first Host counts", get_zones_with("Host: evil.example\r\nHost: 127.0.0.1\r\n"), FORBIDDEN, NOTHING},
    // Origin: absent, or the server's own as the Host names it.
    {"own origin", post_volume_with("Host: 192.168.1.23:7171\r\nOrigin: http://192.168.1.23:7171\r\n" + JSON), OK_200, HALF},
    {"own origin, other case", post_volume_with("Host: " + MACHINE + ":7171\r\nOrigin: HTTP://" + MACHINE + ":7171\r\n" + JSON), OK_200, HALF},
    {"foreign origin", post_volume_with("Host: 192.168.1.23:7171\r\nOrigin: http://evil.example\r\n" + JSON), FORBIDDEN, NOTHING},
    {"origin on another port", post_volume_with("Host: 192.168.1.23:7171\r\nOrigin: http://192.168.1.23:8080\r\n" + JSON), FORBIDDEN, NOTHING},
    {"https origin", post_volume_with("Host: 192.168.1.23:7171\r\nOrigin: https://192.168.1.23:7171\r\n" + JSON), FORBIDDEN, NOTHING},
    {"opaque origin", post_volume_with("Host: 192.168.1.23:7171\r\nOrigin: null\r\n" + JSON), FORBIDDEN, NOTHING},
    {"origin without Host", post_volume_with("Origin: http://192.168.1.23:7171\r\n" + JSON), FORBIDDEN, NOTHING},
    {"foreign origin reading zones", get_zones_with("Host: 192.168.1.23:7171\r\nOrigin: http://evil.example\r\n"), FORBIDDEN, NOTHING},
    // POSTs are JSON: what a page may send without a preflight is refused.
    {"no-cors text/plain", post_volume_with("Host: 192.168.1.23:7171\r\nContent-Type: text/plain;charset=UTF-8\r\n"), NOT_JSON, NOTHING},
    {"form", post_volume_with("Host: 192.168.1.23:7171\r\nContent-Type: application/x-www-form-urlencoded\r\n"), NOT_JSON, NOTHING},
    {"multipart", post_volume_with("Host: 192.168.1.23:7171\r\nContent-Type: multipart/form-data; boundary=x\r\n"), NOT_JSON, NOTHING},
    {"no content type", post_volume_with("Host: 192.168.1.23:7171\r\n"), NOT_JSON, NOTHING},
    {"JSON with a charset", post_volume_with("Content-Type: Application/JSON ; charset=utf-8\r\n"), OK_200, HALF},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, RemoteOrigin, ::testing::ValuesIn(ORIGIN_CASES));

} // namespace
