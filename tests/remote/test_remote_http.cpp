// The remote server's wire behaviour, request by request, over a real socket.
#include "http_answers.h"
#include "raw_http.h"
#include "server_fixture.h"

#include "audio/engine/zone_player.h"
#include "remote/remote_api.h"
#include "remote/remote_html.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

using http_answers::NOT_FOUND;
using http_answers::NOTHING;
using http_answers::OK;
using raw_http::exchange;
using raw_http::post;
using remote::PendingChanges;

namespace {

// The answer to a volume request: what the zone keeps, as the zone array writes it.
std::string ok_volume(const std::string &kept)
{
    const std::string body = R"({"ok":true,"volume":)" + kept + "}";
    return "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n\r\n" + body;
}
const std::string FAIL = "HTTP/1.0 500 Internal Server Error\r\nContent-Type: "
                         "application/json\r\nContent-Length: 12\r\nCache-Control: "
                         "no-store\r\n\r\n{\"ok\":false}";
const std::string NOT_IMPLEMENTED = "HTTP/1.0 501 Not Implemented\r\n\r\n";

// One entry, keyed by zone and member name. The value is held as a double, and a variant compares
// its kind as well, so a recorded true would not equal vol(1, 1.0).
PendingChanges vol(int zone, double v)
{
    return {{{zone, "volume"}, v}};
}
PendingChanges mute(int zone, bool m)
{
    return {{{zone, "muted"}, m}};
}

struct WireCase
{
    const char *what;
    std::string request;
    std::string answer;
    // Compared whole, so an entry for another zone or member fails the case too. NOTHING stands
    // beside some OK answers because an index outside the zones is answered ok and dropped.
    PendingChanges recorded;
};

void PrintTo(const WireCase &c, std::ostream *os)
{
    *os << c.what;
}

class RemoteHttp : public SharedServerTest<WireCase, OPEN_ACCESS>
{
};

TEST_P(RemoteHttp, AnswersAndRecordsExactly)
{
    const WireCase &c = GetParam();
    fixture->server->pop_changes();
    EXPECT_EQ(exchange(fixture->port(), c.request), c.answer);
    EXPECT_EQ(fixture->server->pop_changes(), c.recorded);
}

// clang-format off
const WireCase WIRE_CASES[] = {
    // Routing and index rules.
    {"out-of-range index answered ok, not recorded", post("/api/zones/7/volume", R"({"volume": 0.5})"), OK, NOTHING},
    {"out-of-range index, member missing", post("/api/zones/7/volume", "{}"), OK, NOTHING},
    {"out-of-range index, body not an object", post("/api/zones/9/volume", "[1]"), OK, NOTHING},
    {"007 is zone 7", post("/api/zones/007/volume", R"({"volume": 0.5})"), OK, NOTHING},
    {"huge index", post("/api/zones/99999999999999999999/mute", R"({"muted": true})"), OK, NOTHING},
    {"words after volume ignored", post("/api/zones/1/volume/extra", R"({"volume": 0.5})"), ok_volume("0.5"), vol(1, 0.5)},
    {"words after mute ignored", post("/api/zones/3/mute?x=1", R"({"muted": true})"), OK, mute(3, true)},
    {"01 is zone 1", post("/api/zones/01/volume", R"({"volume": 0.25})"), ok_volume("0.25"), vol(1, 0.25)},
    {"no digits", post("/api/zones//volume", "{}"), NOT_FOUND, NOTHING},
    {"other word", post("/api/zones/1/vol", "{}"), NOT_FOUND, NOTHING},
    {"empty body on unknown target", post("/api/other", ""), FAIL, NOTHING},
    {"empty object on unknown target", post("/api/other", "{}"), NOT_FOUND, NOTHING},
    {"invalid JSON before range check", post("/api/zones/7/volume", "{volume"), FAIL, NOTHING},
    {"missing Content-Length means empty body",
     "POST /api/zones/1/volume HTTP/1.0\r\nContent-Type: application/json\r\n\r\n{\"volume\": 0.5}", FAIL, NOTHING},
    {"Content-Length not a number",
     "POST /api/zones/1/volume HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: ten\r\n\r\n{}", FAIL, NOTHING},
    {"negative Content-Length",
     "POST /api/zones/1/volume HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: -1\r\n\r\n{}", FAIL, NOTHING},
    {"Content-Length over the cap",
     "POST /api/zones/1/volume HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 99999999999\r\n\r\n{}", FAIL, NOTHING},
    {"header name in any case",
     "POST /api/zones/2/volume HTTP/1.0\r\ncontent-LENGTH:  15 \r\ncontent-type: application/json\r\n\r\n{\"volume\": 0.3}", ok_volume("0.3"), vol(2, 0.3)},
    {"LF line endings", "POST /api/zones/2/volume HTTP/1.0\nContent-Type: application/json\nContent-Length: 15\n\n{\"volume\": 0.3}", ok_volume("0.3"), vol(2, 0.3)},
    {"later duplicate member wins", post("/api/zones/1/volume", R"({"volume":0.1,"volume":0.9})"), ok_volume("0.9"), vol(1, 0.9)},

    // "volume" conversions and limits (zone 1).
    {"1.7 limited", post("/api/zones/1/volume", R"({"volume": 1.7})"), ok_volume("1.0"), vol(1, 1.0)},
    {"-0.2 limited", post("/api/zones/1/volume", R"({"volume": -0.2})"), ok_volume("0.0"), vol(1, 0.0)},
    {"integer 5", post("/api/zones/1/volume", R"({"volume": 5})"), ok_volume("1.0"), vol(1, 1.0)},
    {"numeric string", post("/api/zones/1/volume", R"({"volume": "0.5"})"), ok_volume("0.5"), vol(1, 0.5)},
    {"numeric string with blanks and exponent", post("/api/zones/1/volume", R"({"volume": " 25e-2 "})"), ok_volume("0.25"), vol(1, 0.25)},
    {"true", post("/api/zones/1/volume", R"({"volume": true})"), ok_volume("1.0"), vol(1, 1.0)},
    {"false", post("/api/zones/1/volume", R"({"volume": false})"), ok_volume("0.0"), vol(1, 0.0)},
    {"large number", post("/api/zones/1/volume", R"({"volume": 1e300})"), ok_volume("1.0"), vol(1, 1.0)},
    {"large negative number", post("/api/zones/1/volume", R"({"volume": -1e300})"), ok_volume("0.0"), vol(1, 0.0)},
    // Strict JSON: numbers past the double range and NaN/Infinity literals are not JSON.
    {"number past the range", post("/api/zones/1/volume", R"({"volume": 1e999})"), FAIL, NOTHING},
    {"Infinity literal", post("/api/zones/1/volume", R"({"volume": Infinity})"), FAIL, NOTHING},
    {"string inf", post("/api/zones/1/volume", R"({"volume": "inf"})"), ok_volume("1.0"), vol(1, 1.0)},
    {"string -Infinity", post("/api/zones/1/volume", R"({"volume": "-Infinity"})"), ok_volume("0.0"), vol(1, 0.0)},
    {"string NaN", post("/api/zones/1/volume", R"({"volume": "NaN"})"), ok_volume("1.0"), vol(1, 1.0)},
    {"member missing", post("/api/zones/1/volume", "{}"), FAIL, NOTHING},
    {"null", post("/api/zones/1/volume", R"({"volume": null})"), FAIL, NOTHING},
    {"array", post("/api/zones/1/volume", R"({"volume": [0.5]})"), FAIL, NOTHING},
    {"word", post("/api/zones/1/volume", R"({"volume": "loud"})"), FAIL, NOTHING},
    {"hex string", post("/api/zones/1/volume", R"({"volume": "0x1"})"), FAIL, NOTHING},
    {"empty string", post("/api/zones/1/volume", R"({"volume": ""})"), FAIL, NOTHING},
    {"body not an object", post("/api/zones/1/volume", "[0.5]"), FAIL, NOTHING},

    // "muted" by truth value (zone 2).
    {"non-empty string", post("/api/zones/2/mute", R"({"muted": "false"})"), OK, mute(2, true)},
    {"empty string", post("/api/zones/2/mute", R"({"muted": ""})"), OK, mute(2, false)},
    {"0", post("/api/zones/2/mute", R"({"muted": 0})"), OK, mute(2, false)},
    {"0.0", post("/api/zones/2/mute", R"({"muted": 0.0})"), OK, mute(2, false)},
    {"2", post("/api/zones/2/mute", R"({"muted": 2})"), OK, mute(2, true)},
    {"null", post("/api/zones/2/mute", R"({"muted": null})"), OK, mute(2, false)},
    {"empty array", post("/api/zones/2/mute", R"({"muted": []})"), OK, mute(2, false)},
    {"array", post("/api/zones/2/mute", R"({"muted": [0]})"), OK, mute(2, true)},
    {"empty object", post("/api/zones/2/mute", R"({"muted": {}})"), OK, mute(2, false)},
    {"true", post("/api/zones/2/mute", R"({"muted": true})"), OK, mute(2, true)},
    {"member missing", post("/api/zones/2/mute", R"({"volume": 1})"), FAIL, NOTHING},

    // GET targets are exact; other methods are not implemented.
    {"query string", "GET /api/zones?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", NOT_FOUND, NOTHING},
    {"index.html", "GET /index.html HTTP/1.1\r\n\r\n", NOT_FOUND, NOTHING},
    {"trailing slash", "GET /api/zones/ HTTP/1.1\r\n\r\n", NOT_FOUND, NOTHING},
    {"GET of a POST target", "GET /api/zones/1/volume HTTP/1.1\r\n\r\n", NOT_FOUND, NOTHING},
    {"PUT", "PUT / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", NOT_IMPLEMENTED, NOTHING},
    {"HEAD", "HEAD / HTTP/1.0\r\n\r\n", NOT_IMPLEMENTED, NOTHING},
    {"lower-case method", "get / HTTP/1.0\r\n\r\n", NOT_IMPLEMENTED, NOTHING},
    {"no version", "GET /\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n\r\n", NOTHING},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, RemoteHttp, ::testing::ValuesIn(WIRE_CASES));

TEST(RemoteHttpZones, ZoneArrayTextIsExact)
{
    ServerFixture f;
    ASSERT_TRUE(f.start());
    f.zones[0]->set_name(QStringLiteral("Bar <b>Main</b> & \"Co\" \\"));
    f.zones[1]->set_name(QString::fromUtf8("Caf\u00e9\t\u2615 \U0001D11E"));
    f.zones[1]->volume = 0.293f;
    f.zones[1]->muted = true;
    f.zones[1]->set_max_volume(0.5f);
    f.zones[2]->volume = 0.0005f; // the float is a hair above 0.0005: rounds up
    f.zones[3]->volume = 1.0f;
    f.server->publish_sources({{u"cable_2", u"Cable \"2\" \u00e9"}});
    f.zones[2]->set_source_id(QStringLiteral("cable_2"));
    const std::string body
        = R"([{"name": "Bar <b>Main</b> & \"Co\" \\", "volume": 0.8, "muted": false, )"
          R"("max_volume": 1.0, "source": null, "source_id": null}, )"
          R"({"name": "Caf\u00e9\t\u2615 \ud834\udd1e", "volume": 0.293, "muted": true, )"
          R"("max_volume": 0.5, "source": null, "source_id": null}, )"
          R"({"name": "Zone 3", "volume": 0.001, "muted": false, "max_volume": 1.0, )"
          R"("source": "Cable \"2\" \u00e9", "source_id": "cable_2"}, )"
          R"({"name": "Zone 4", "volume": 1.0, "muted": false, "max_volume": 1.0, )"
          R"("source": null, "source_id": null}])";
    const std::string expected = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n"
                                 "Content-Length: "
        + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n\r\n" + body;
    EXPECT_EQ(exchange(f.port(), "GET /api/zones HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), expected);
}

TEST(RemoteHttpZones, VolumeRoundedToThreeDecimalsInShortestForm)
{
    using remote::detail::RemoteApi;
    // 0.8f widened to double is about 0.80000001, and rounding to three decimals hides this.
    // 0.0625 and 0.1875 are exact in binary and so true ties: 62.5 thousandths go to the even 62,
    // 187.5 to the even 188. One decimal stays even for whole numbers, so 1.0 is not written as 1.
    const std::pair<double, const char *> cases[] = {
        {0.8f, "0.8"},         {0.35f, "0.35"},   {1.0, "1.0"},      {0.0, "0.0"},
        {0.125, "0.125"},      {0.1234, "0.123"}, {0.9996, "1.0"},   {0.0004, "0.0"},
        {0.2925, "0.292"}, // the double lies below the tie
        {0.0015, "0.002"},     {0.0625, "0.062"}, {0.1875, "0.188"}, // exact ties go to even
        {std::nan(""), "NaN"},
    };
    for (auto [value, text] : cases)
        EXPECT_EQ(RemoteApi::volume_text(value), text) << value;
}

TEST(RemoteHttpZones, PageIsServedWithTheLogoInserted)
{
    QTemporaryDir dir;
    const QString logo = dir.filePath(QStringLiteral("logo.png"));
    QFile file(logo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // These bytes are no PNG, so the file must be encoded as it is and not read as an image. Seven
    // bytes make two groups of three with one left over, so the base64 text has 12 characters and
    // ends in two padding signs.
    file.write("Velmora");
    file.close();

    ServerFixture f(ServerFixture::loopback_options(), logo);
    ASSERT_TRUE(f.start());
    std::string page = remote::detail::REMOTE_HTML;
    // 8 is the length of the mark. If the page lacked it, find() would give npos and replace()
    // would throw std::out_of_range.
    page.replace(page.find("%%LOGO%%"), 8, "VmVsbW9yYQ==");
    const std::string expected = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                 "Content-Length: "
        + std::to_string(page.size()) + "\r\nCache-Control: no-store\r\n\r\n" + page;
    EXPECT_EQ(exchange(f.port(), "GET / HTTP/1.1\r\n\r\n"), expected);

    // A missing logo file must not stop the page: it is still served, with nothing after the comma
    // of the data address.
    ServerFixture without_logo(ServerFixture::loopback_options(), dir.filePath("missing.png"));
    ASSERT_TRUE(without_logo.start());
    EXPECT_NE(exchange(without_logo.port(), "GET / HTTP/1.0\r\n\r\n")
                  .find(R"(src="data:image/png;base64," alt="Velmora")"),
              std::string::npos);
}

TEST(RemoteHttpZones, PageIsAsciiWithOneLogoMark)
{
    const std::string page = remote::detail::REMOTE_HTML;
    // Unsigned, so that a byte such as 0xc3 is reported as 195 and not as -61.
    for (unsigned char c : page)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
    const auto first = page.find("%%LOGO%%");
    ASSERT_NE(first, std::string::npos);
    // The page test above fills in the first mark alone, so its expected text relies on there
    // being no second one.
    EXPECT_EQ(page.find("%%LOGO%%", first + 1), std::string::npos);
}

TEST(RemoteHttpZones, LaterRequestsForTheSameFieldReplaceEarlierOnes)
{
    ServerFixture f;
    ASSERT_TRUE(f.start());
    // Changes are keyed by zone and member: three volumes leave one entry, 0.6, while the mute of
    // the same zone gets its own.
    for (const char *v : {"0.2", "0.4", "0.6"})
        ASSERT_EQ(
            exchange(f.port(), post("/api/zones/0/volume", std::string("{\"volume\": ") + v + "}")),
            ok_volume(v));
    ASSERT_EQ(exchange(f.port(), post("/api/zones/0/mute", R"({"muted": true})")), OK);
    // Compared exactly: with no lower limit set, the parsed double 0.6 must be kept as it is. A
    // detour through float would give about 0.60000002 and fail.
    PendingChanges expected {{{0, "volume"}, 0.6}, {{0, "muted"}, true}};
    EXPECT_EQ(f.server->pop_changes(), expected);
    // Taking the changes also empties the store, so no change is handed out twice.
    EXPECT_EQ(f.server->pop_changes(), NOTHING);
}

// A zone's volume limit: the API keeps and answers at most the limit; the zone itself never goes
// above it, also when the limit is lowered after a request was recorded.
TEST(RemoteHttpZones, VolumeLimitCutsRequestsAndAnswersTheKeptValue)
{
    ServerFixture f;
    ASSERT_TRUE(f.start());
    // 0.6f widened to double is about 0.60000002, and a cut request may be recorded as that. The
    // answer still reads 0.6 after rounding to three decimals, and the check of the recorded value
    // allows 1e-6.
    f.zones[1]->set_max_volume(0.6f);
    const std::pair<const char *, const char *> cases[] = {
        {"0.5", "0.5"}, {"0.6", "0.6"}, {"0.61", "0.6"},    {"0.9", "0.6"},
        {"5", "0.6"},   {"-1", "0.0"},  {"\"NaN\"", "0.6"}, {"true", "0.6"},
    };
    for (auto [requested, kept] : cases) {
        f.server->pop_changes();
        EXPECT_EQ(
            exchange(f.port(),
                     post("/api/zones/1/volume", std::string(R"({"volume": )") + requested + "}")),
            ok_volume(kept))
            << requested;
        const PendingChanges recorded = f.server->pop_changes();
        // An ASSERT, because the next line dereferences begin(), which an empty result does not
        // allow.
        ASSERT_EQ(recorded.size(), 1u) << requested;
        EXPECT_NEAR(std::get<double>(recorded.begin()->second), std::stod(kept), 1e-6) << requested;
    }
    // Zone 2 has no limit: the same request keeps 0.9.
    EXPECT_EQ(exchange(f.port(), post("/api/zones/2/volume", R"({"volume": 0.9})")),
              ok_volume("0.9"));
}

TEST(RemoteHttpZones, LoweringTheLimitLowersTheVolume)
{
    ZonePlayer zone(0);
    struct Case
    {
        float limit, volume_before, limit_kept, volume_after;
    };
    // Limits are kept within 0.05 to 1.0: 0.01 becomes 0.05, 2.0 becomes 1.0, and NaN counts as no
    // limit, 1.0. The volume follows a limit down, from 0.8 to 0.5, but a limit above it does not
    // raise it: 0.8 stays 0.8 under 0.9.
    const Case cases[] = {
        {0.5f, 0.8f, 0.5f, 0.5f},    {0.9f, 0.8f, 0.9f, 0.8f}, {0.8f, 0.8f, 0.8f, 0.8f},
        {0.01f, 0.8f, 0.05f, 0.05f}, {2.0f, 0.8f, 1.0f, 0.8f}, {std::nanf(""), 0.3f, 1.0f, 0.3f},
    };
    for (const Case &c : cases) {
        // The player is reused, so the limit left by the case before is lifted first. Both values
        // are set directly, which leaves set_max_volume as the one step under test.
        zone.max_volume = 1.0f;
        zone.volume = c.volume_before;
        zone.set_max_volume(c.limit);
        EXPECT_FLOAT_EQ(zone.max_volume.load(), c.limit_kept) << c.limit;
        EXPECT_FLOAT_EQ(zone.volume.load(), c.volume_after) << c.limit;
        // 1.5 lies above the highest limit kept, so the result must be the limit itself.
        EXPECT_FLOAT_EQ(zone.limited_volume(1.5f), c.limit_kept) << c.limit;
    }
}

} // namespace
