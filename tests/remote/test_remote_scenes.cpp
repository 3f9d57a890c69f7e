// The scene and all-zones mute interface: listing, recall and mute-all, with and without the
// access key, and the order in which a tick applies what the phone asked for.
#include "raw_http.h"
#include "server_fixture.h"

#include "audio/engine/zone_player.h"
#include "remote/pending_record.h"
#include "remote/remote_controller.h"

#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using raw_http::exchange;
using raw_http::get;
using raw_http::post;
using remote::PendingBatch;
using remote::PendingChanges;

namespace {

// Sends raw HTTP requests to the remote control's server and checks two things for each table row:
// the exact bytes of the answer and the batch of changes left for the next tick. The rows share
// one server that requires a key and has two published scenes, so each row empties the batch
// before its own request. A separate test runs a server that has no scenes and is asked without a
// key. The last one puts a whole controller over four zones, queues volume changes around a recall
// and applies them in a single tick.
constexpr char KEY_TEXT[] = "Zz9_-xYz0123456789abcd";
const std::string K = KEY_TEXT;
// Ends with its own CRLF, because it is placed among the request's header lines as it stands.
const std::string HEADER = "X-Velmora-Key: " + K + "\r\n";

// Builds the whole expected answer, so a changed header, header order or space fails the
// comparison. The length counts bytes of the body: {"ok":true} gives 11.
std::string json_answer(const std::string &status, const std::string &body)
{
    return "HTTP/1.0 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n\r\n" + body;
}

const std::string OK = json_answer("200 OK", R"({"ok":true})");
const std::string FAIL = json_answer("500 Internal Server Error", R"({"ok":false})");
const std::string FORBIDDEN = json_answer("403 Forbidden", R"({"ok":false})");
// A 404 has neither headers nor a body, so it can't come from json_answer.
const std::string NOT_FOUND = "HTTP/1.0 404 Not Found\r\n\r\n";
// Names as the phone must see them: literally, non-ASCII escaped.
const std::u16string NIGHT = u"Night <b>&</b> Caf\u00e9";
const std::string LISTED
    = json_answer("200 OK",
                  R"({"scenes": [{"name": "Lunch", "in_force": false}, )"
                  R"({"name": "Night <b>&</b> Caf\u00e9", "in_force": true}]})");

PendingBatch nothing()
{
    return {};
}
// The batch holds the scene's name, not the number from the URL: a recall of /api/scenes/1 is
// recorded as NIGHT.
PendingBatch scene(const std::u16string &name)
{
    return {{}, name, {}};
}
// Muting everything is recorded as four ordinary "muted" changes, one for each of zones 0 to 3,
// with no recall beside them.
PendingBatch all_muted(bool muted)
{
    PendingChanges changes;
    for (int z = 0; z < 4; ++z)
        changes[{z, "muted"}] = muted;
    return {changes, {}, {}};
}

struct Case
{
    // Only labels the row in test output.
    const char *what;
    std::string request;
    std::string answer;
    // What pop_batch() must return once the request has been answered; empty for listings and
    // refused requests.
    PendingBatch recorded;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Case. It
// prints the row's label in place of a dump of the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

class RemoteScenes : public SharedServerTest<Case, KEY_TEXT>
{
protected:
    // Hides the base class's static function of the same name, so it has to call that one itself,
    // and first: the server used on the next line belongs to the fixture made there.
    static void SetUpTestSuite()
    {
        SharedServerTest<Case, KEY_TEXT>::SetUpTestSuite();
        // The 1 is the position of the scene in force, which is why LISTED shows Night as in force
        // and Lunch as not.
        fixture->server->publish_scenes({{u"Lunch", NIGHT}, 1});
    }
};

TEST_P(RemoteScenes, AnswersAndRecordsExactly)
{
    const Case &c = GetParam();
    // Throws away whatever an earlier row left on the shared server, so that the last check sees
    // this request alone.
    fixture->server->pop_batch();
    EXPECT_EQ(exchange(fixture->port(), c.request), c.answer);
    // Popped right after the answer arrives, so a change must be recorded before the server
    // finishes answering.
    EXPECT_EQ(fixture->server->pop_batch(), c.recorded);
}

// clang-format off
const Case CASES[] = {
    {"list, no key", get("/api/scenes"), FORBIDDEN, nothing()},
    {"list, wrong key", get("/api/scenes", "X-Velmora-Key: nope\r\n"), FORBIDDEN, nothing()},
    {"list, key in the header", get("/api/scenes", HEADER), LISTED, nothing()},
    {"list, key in the query", get("/api/scenes?key=" + K), LISTED, nothing()},
    {"list, other query words", get("/api/scenes?all=1&key=" + K), NOT_FOUND, nothing()},
    {"recall, no key", post("/api/scenes/1/recall", "{}"), FORBIDDEN, nothing()},
    {"recall, wrong key", post("/api/scenes/1/recall?key=old", "{}"), FORBIDDEN, nothing()},
    {"recall, key in the query", post("/api/scenes/1/recall?key=" + K, "{}"), OK, scene(NIGHT)},
    {"recall, key in the header, any JSON body", post("/api/scenes/0/recall", "[1]", HEADER), OK, scene(u"Lunch")},
    {"recall, digits read as a number", post("/api/scenes/01/recall", "{}", HEADER), OK, scene(NIGHT)},
    {"recall, empty body", post("/api/scenes/0/recall", "", HEADER), FAIL, nothing()},
    {"recall, body that is not JSON", post("/api/scenes/0/recall", "{x", HEADER), FAIL, nothing()},
    {"recall, no such scene", post("/api/scenes/2/recall", "{}", HEADER), NOT_FOUND, nothing()},
    {"recall, a huge number", post("/api/scenes/99999999999999999999/recall", "{}", HEADER), NOT_FOUND, nothing()},
    {"recall, not a number", post("/api/scenes/x/recall", "{}", HEADER), NOT_FOUND, nothing()},
    {"recall, words after it", post("/api/scenes/1/recall/now", "{}", HEADER), NOT_FOUND, nothing()},
    {"recall, by GET", get("/api/scenes/1/recall", HEADER), NOT_FOUND, nothing()},
    {"mute all, no key", post("/api/mute_all", R"({"muted": true})"), FORBIDDEN, nothing()},
    {"mute all, key", post("/api/mute_all", R"({"muted": true})", HEADER), OK, all_muted(true)},
    {"unmute all, key in the query", post("/api/mute_all?key=" + K, R"({"muted": false})"), OK, all_muted(false)},
    {"mute all, truth values as for one zone", post("/api/mute_all", R"({"muted": "no"})", HEADER), OK, all_muted(true)},
    {"mute all, member missing", post("/api/mute_all", "{}", HEADER), FAIL, nothing()},
    {"mute all, not an object", post("/api/mute_all", "[true]", HEADER), FAIL, nothing()},
    {"mute all, by GET", get("/api/mute_all", HEADER), NOT_FOUND, nothing()},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, RemoteScenes, testing::ValuesIn(CASES));

TEST(RemoteScenesOpen, WithoutScenesTheListIsEmptyAndRecallsFindNothing)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    EXPECT_EQ(exchange(fixture.port(), get("/api/scenes")),
              json_answer("200 OK", R"({"scenes": []})"));
    // Index 0 is already past the end of an empty list, so a valid body still gets 404 and not
    // 500.
    EXPECT_EQ(exchange(fixture.port(), post("/api/scenes/0/recall", "{}")), NOT_FOUND);
    EXPECT_EQ(exchange(fixture.port(), post("/api/mute_all", R"({"muted": true})")), OK);
}

TEST(RemoteScenesTick, ChangesBeforeARecallGoFirstAndChangesAfterItGoLast)
{
    // Owns the players behind the raw pointers in `zones`. Declared before the controller, it is
    // destroyed after it.
    std::vector<std::unique_ptr<ZonePlayer>> owned;
    std::vector<ZonePlayer *> zones;
    for (int i = 0; i < 4; ++i) {
        owned.push_back(std::make_unique<ZonePlayer>(i));
        zones.push_back(owned.back().get());
    }
    QWidget window;
    remote::detail::ServeOptions options;
    options.loopback_only = true;
    RemoteController remote(zones, &window, {}, 0, options, remote::RemoteAccess {true, {}});
    // The controller takes the name of the scene in force, where the server's own publish_scenes
    // takes its position.
    remote.publish_scenes({QStringLiteral("Lunch"), QStringLiteral("Night")},
                          QStringLiteral("Lunch"));
    ASSERT_TRUE(remote.start_server());
    const int port = remote.server_port();

    // Within one tick: zone 0's volume, the recall, zone 1's volume, zone 0's volume again.
    for (const auto &[target, body] : std::vector<std::pair<std::string, std::string>> {
             {"/api/zones/0/volume", R"({"volume": 0.1})"},
             {"/api/scenes/1/recall", "{}"},
             {"/api/zones/1/volume", R"({"volume": 0.2})"},
             {"/api/zones/0/volume", R"({"volume": 0.3})"}})
        ASSERT_EQ(raw_http::body_of(raw_http::exchange(port, post(target, body)))
                      .rfind("{\"ok\":true", 0),
                  0u);

    std::vector<std::string> seen; // the zones' volumes when the recall is asked for
    // Sender and receiver live in this thread, so the slot runs inside apply_pending_changes() and
    // sees the volumes halfway through the tick.
    QObject::connect(
        &remote, &RemoteController::scene_recall_requested, &window, [&](const QString &name) {
            seen.push_back(name.toStdString() + " " + std::to_string(zones[0]->volume.load()) + " "
                           + std::to_string(zones[1]->volume.load()));
        });
    remote.apply_pending_changes();
    ASSERT_EQ(seen.size(), 1u);
    // Zone 0 already has the 0.1 sent before the recall. Zone 1 still has its initial 0.8, as its
    // 0.2 was sent afterwards. Merging both of zone 0's changes into one would show 0.3 here.
    EXPECT_EQ(seen[0], "Night 0.100000 0.800000");
    EXPECT_FLOAT_EQ(zones[0]->volume, 0.3f);
    EXPECT_FLOAT_EQ(zones[1]->volume, 0.2f);

    // The listing follows what the window publishes.
    remote.publish_scenes({QStringLiteral("Night")}, QStringLiteral("Night"));
    // Publishing replaces the whole list: Lunch is gone and Night has moved from position 1 to 0.
    EXPECT_EQ(raw_http::body_of(raw_http::exchange(port, get("/api/scenes"))),
              R"({"scenes": [{"name": "Night", "in_force": true}]})");
}

} // namespace
