// Zone sources on the phone: the list a phone may pick from, the zones' sources in the zone
// array, and what POST /api/zones/{i}/source accepts and records, with and without the key.
#include "http_answers.h"
#include "raw_http.h"
#include "server_fixture.h"

#include "audio/engine/zone_player.h"

#include <gtest/gtest.h>

#include <string>

using http_answers::FORBIDDEN;
using http_answers::NOT_FOUND;
using http_answers::NOTHING;
using http_answers::OK;
using raw_http::exchange;
using raw_http::get;
using raw_http::post;
using remote::PendingChanges;

// Named: the test files of this program are compiled in batches, and the others have
// constants of the same names.
namespace source_routes {
namespace {

constexpr char KEY_TEXT[] = "Sr9_-xYz0123456789abcd";
const std::string K = KEY_TEXT;
const std::string HEADER = "X-Velmora-Key: " + K + "\r\n";

std::string json_answer(const std::string &status, const std::string &body)
{
    return "HTTP/1.0 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n\r\n" + body;
}

const std::string FAIL = json_answer("500 Internal Server Error", R"({"ok":false})");

// Offered: a speaker and a microphone (non-ASCII id and name). Zone 3 plays a microphone that
// is not offered any more: it is listed after the offer, under its device id.
const remote::detail::SourceOffer OFFER {{u"cable_2", u"Cable <2>"},
                                         {u"mic:usb_\u00e9", u"USB \"Mic\" \u00e9"}};
const std::string LISTED = json_answer(
    "200 OK",
    R"({"sources": [{"id": "cable_2", "name": "Cable <2>"}, )"
    R"({"id": "mic:usb_\u00e9", "name": "USB \"Mic\" \u00e9"}, {"id": "mic:gone", "name": "gone"}]})");

PendingChanges source(int zone, const std::u16string &id)
{
    return {{{zone, "source"}, id}};
}

struct Case
{
    const char *what;
    std::string request;
    std::string answer;
    PendingChanges recorded;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

class RemoteSources : public SharedServerTest<Case, KEY_TEXT>
{
protected:
    static void SetUpTestSuite()
    {
        SharedServerTest<Case, KEY_TEXT>::SetUpTestSuite();
        fixture->server->publish_sources(OFFER);
        fixture->zones[3]->set_source_id(QStringLiteral("mic:gone"));
    }
};

TEST_P(RemoteSources, AnswersAndRecordsExactly)
{
    const Case &c = GetParam();
    fixture->server->pop_changes();
    EXPECT_EQ(exchange(fixture->port(), c.request), c.answer);
    EXPECT_EQ(fixture->server->pop_changes(), c.recorded);
}

std::string pick(int zone, const std::string &body, const std::string &headers = HEADER)
{
    return post("/api/zones/" + std::to_string(zone) + "/source", body, headers);
}

// clang-format off
const Case CASES[] = {
    {"list, no key", get("/api/sources"), FORBIDDEN, NOTHING},
    {"list, wrong key", get("/api/sources", "X-Velmora-Key: nope\r\n"), FORBIDDEN, NOTHING},
    {"list, key in the header", get("/api/sources", HEADER), LISTED, NOTHING},
    {"list, key in the query", get("/api/sources?key=" + K), LISTED, NOTHING},
    {"list, other query words", get("/api/sources?all=1&key=" + K), NOT_FOUND, NOTHING},
    {"pick, no key", pick(1, R"({"source_id": "cable_2"})", ""), FORBIDDEN, NOTHING},
    {"pick, wrong key", pick(1, R"({"source_id": "cable_2"})", "X-Velmora-Key: nope\r\n"), FORBIDDEN, NOTHING},
    {"pick, bad body without key", pick(1, "{source", ""), FORBIDDEN, NOTHING},
    {"pick, key in the query", post("/api/zones/1/source?key=" + K, R"({"source_id": "cable_2"})"), OK, source(1, u"cable_2")},

    // Bodies (key in the header, zone 1 unless said).
    {"a speaker", pick(1, R"({"source_id": "cable_2"})"), OK, source(1, u"cable_2")},
    {"a microphone, escaped", pick(2, R"({"source_id": "mic:usb_\u00e9"})"), OK, source(2, u"mic:usb_\u00e9")},
    {"a microphone, raw UTF-8", pick(0, "{\"source_id\": \"mic:usb_\xc3\xa9\"}"), OK, source(0, u"mic:usb_\u00e9")},
    {"a zone's own source not offered", pick(1, R"({"source_id": "mic:gone"})"), OK, source(1, u"mic:gone")},
    {"null: the main source", pick(3, R"({"source_id": null})"), OK, source(3, u"")},
    {"unknown id", pick(1, R"({"source_id": "cable_9"})"), FAIL, NOTHING},
    {"empty id", pick(1, R"({"source_id": ""})"), FAIL, NOTHING},
    {"id in another case", pick(1, R"({"source_id": "CABLE_2"})"), FAIL, NOTHING},
    {"a microphone's device id without its prefix", pick(1, R"({"source_id": "usb_\u00e9"})"), FAIL, NOTHING},
    {"a name instead of an id", pick(1, R"({"source_id": "Cable <2>"})"), FAIL, NOTHING},
    {"number", pick(1, R"({"source_id": 1})"), FAIL, NOTHING},
    {"true", pick(1, R"({"source_id": true})"), FAIL, NOTHING},
    {"array", pick(1, R"({"source_id": ["cable_2"]})"), FAIL, NOTHING},
    {"member missing", pick(1, R"({"source": "cable_2"})"), FAIL, NOTHING},
    {"body not an object", pick(1, R"(["cable_2"])"), FAIL, NOTHING},
    {"body not JSON", pick(1, "{source_id"), FAIL, NOTHING},
    {"empty body", pick(1, ""), FAIL, NOTHING},
    {"zone out of range", pick(4, R"({"source_id": "cable_2"})"), NOT_FOUND, NOTHING},
    {"zone out of range, member missing", pick(4, "{}"), NOT_FOUND, NOTHING},
    {"huge zone index", post("/api/zones/99999999999999999999/source", R"({"source_id": null})", HEADER), NOT_FOUND, NOTHING},
    {"zone out of range, body not JSON", pick(4, "{x"), FAIL, NOTHING},
    {"by GET", get("/api/zones/1/source", HEADER), NOT_FOUND, NOTHING},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, RemoteSources, testing::ValuesIn(CASES));

// The list and the zone array follow the offer and the zones: the offer first, then each
// source a zone uses that is not offered, once, in zone order; a zone's source is shown under
// its offered name, else under its device id.
TEST(RemoteSourcesListing, FollowsTheOfferAndTheZones)
{
    ServerFixture f;
    ASSERT_TRUE(f.start());
    EXPECT_EQ(exchange(f.port(), get("/api/sources")), json_answer("200 OK", R"({"sources": []})"));

    f.server->publish_sources({{u"cable_2", u"Cable 2"}});
    f.zones[0]->set_source_id(QStringLiteral("mic:line_in"));
    f.zones[1]->set_source_id(QStringLiteral("cable_2"));
    f.zones[2]->set_source_id(QStringLiteral("old_cable"));
    f.zones[3]->set_source_id(QStringLiteral("mic:line_in"));
    EXPECT_EQ(
        raw_http::body_of(exchange(f.port(), get("/api/sources"))),
        R"({"sources": [{"id": "cable_2", "name": "Cable 2"}, )"
        R"({"id": "mic:line_in", "name": "line_in"}, {"id": "old_cable", "name": "old_cable"}]})");
    const std::string zones = raw_http::body_of(exchange(f.port(), get("/api/zones")));
    for (const char *shown : {R"("source": "line_in", "source_id": "mic:line_in"})",
                              R"("source": "Cable 2", "source_id": "cable_2"})",
                              R"("source": "old_cable", "source_id": "old_cable"})"})
        EXPECT_NE(zones.find(shown), std::string::npos) << shown << "\n" << zones;

    // Offered now under a name: listed once, in the offer's place, and shown by that name.
    f.server->publish_sources({{u"mic:line_in", u"Line In"}});
    f.zones[2]->set_source_id({});
    EXPECT_EQ(raw_http::body_of(exchange(f.port(), get("/api/sources"))),
              R"({"sources": [{"id": "mic:line_in", "name": "Line In"}, )"
              R"({"id": "cable_2", "name": "cable_2"}]})");
    EXPECT_EQ(raw_http::body_of(exchange(f.port(), get("/api/zones")))
                  .find(R"("name": "Zone 1", "volume": 0.8, "muted": false, "max_volume": 1.0, )"
                        R"("source": "Line In", "source_id": "mic:line_in"})"),
              2u); // just after "[{"
    // A source that no zone uses and the desktop no longer offers cannot be picked.
    EXPECT_EQ(exchange(f.port(), post("/api/zones/0/source", R"({"source_id": "old_cable"})")),
              FAIL);
    EXPECT_EQ(f.server->pop_changes(), NOTHING);
}

TEST(RemoteSourcesOpen, APickThatIsNotJsonChangesNothing)
{
    ServerFixture f;
    ASSERT_TRUE(f.start());
    f.server->publish_sources(OFFER);
    const std::string plain = "POST /api/zones/1/source HTTP/1.0\r\nContent-Type: text/plain\r\n"
                              "Content-Length: 24\r\n\r\n{\"source_id\": \"cable_2\"}";
    EXPECT_EQ(exchange(f.port(), plain).substr(0, 35), "HTTP/1.0 415 Unsupported Media Type");
    EXPECT_EQ(exchange(f.port(), post("/api/zones/1/source", R"({"source_id": "cable_2"})")), OK);
    EXPECT_EQ(f.server->pop_changes(), source(1, u"cable_2"));
}

} // namespace
} // namespace source_routes
