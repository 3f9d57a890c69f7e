#pragma once

#include "remote/http_request_reader.h"
#include "remote/origin_check.h"
#include "remote/scene_board.h"
#include "remote/source_offer.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace remote::detail {

class AccessGuard;
class PendingRecord;

// What the zone array shows of one zone, read as whole values at one moment.
struct ZoneState
{
    std::u16string name;
    double volume = 0.0;
    bool muted = false;
    double max_volume = 1.0; // the zone's volume limit: a higher requested volume is cut to it
    // The zone's own source with the name the phone shows; none: the main source.
    std::optional<SourceEntry> source;
};

// The remote control's HTTP interface: turns one request into the exact bytes of its answer.
// Pure apart from the snapshot callback and the pending record, so it serves the socket loop,
// the tests and the fuzzer alike. Answers are HTTP/1.0; the caller closes the connection after
// each. Called on the server thread only; nothing is logged.
//
// With an access guard, every path under "/api" needs the access key, in the header
// X-Velmora-Key or as the query parameter "key" (taken out of the target before routing, so the
// rest routes as without it). The API answers 403 without the right key and 429 to a wrong key
// from an address that guessed too often. The page, which holds no zone data, is served without
// any key (a reload after the page took the key out of its address; it then uses its own copy);
// with a wrong key it answers with a short page that asks for the QR code.
// Without a guard everything is open to requests that pass the origin check (403 for a foreign
// Host or Origin, 415 for a POST that is not JSON), and targets route exactly as sent.
class RemoteApi
{
public:
    using Snapshot = std::function<std::vector<ZoneState>()>;

    // page: the prepared page bytes; zone_count: valid indices are 0..zone_count-1;
    // access: the key check (not owned, outlives this), or nullptr for open access;
    // host_names: this machine's names, accepted in the Host header with open access.
    RemoteApi(std::string page, int zone_count, Snapshot snapshot, PendingRecord &pending,
              AccessGuard *access = nullptr, std::vector<std::string> host_names = {});

    std::string answer(const HttpRequest &request) const;

    // Scenes and the all-zones mute: GET /api/scenes lists the scenes on `board` (none without
    // one); POST /api/scenes/{n}/recall records a recall of the listed scene n (404 when there
    // is none; the body must be JSON, as for every POST); POST /api/mute_all with {"muted": bool}
    // records that mute for every zone. The board is not owned; set it before serving.
    void set_scene_board(const SceneBoard *board) { _scenes = board; }
    // {"scenes": [{"name": "Lunch", "in_force": false}, ...]} in the zone array's style.
    static std::string scene_list_text(const SceneListing &listing);

    // Zone sources: GET /api/sources lists what a phone may pick, the offered sources followed
    // by those that zones use and that are not offered (see source_list_text); POST
    // /api/zones/{i}/source with {"source_id": id} records a listed id for zone i, and
    // {"source_id": null} the main source. A zone index out of range is 404; a body that is not
    // an object, without "source_id", with a value neither a string nor null, or with an id not
    // listed gets the failure answer, as a bad volume does. `offered`: the desktop's offer,
    // read once per request (none: nothing offered); set before serving.
    using OfferedSources = std::function<SourceOffer()>;
    void set_offered_sources(OfferedSources offered) { _offered = std::move(offered); }
    // The sources a phone may pick now: the offered ones, then the zones' own unoffered ones.
    SourceOffer sources_on_offer(const std::vector<ZoneState> &zones) const;

    // Answers for requests that never became a request (malformed line, head over the cap).
    static std::string bad_request_answer();
    static std::string head_too_large_answer();
    // 500 with {"ok":false}: a POST whose body could not be read.
    static std::string failure_answer();
    // Refusals of the access check: API without the right key, too many wrong keys, and the
    // page asked for without the right key.
    static std::string forbidden_answer();
    static std::string too_many_answer();
    // 415: a POST of the open-access remote that is not application/json.
    static std::string not_json_answer();
    static std::string rescan_page_answer();

    // The zone array text: ", " and ": " separators, ASCII only, volume and max_volume rounded to
    // 3 decimals; "source" and "source_id" are the zone's own source's name and id, or null for
    // the main source.
    static std::string zone_array_text(const std::vector<ZoneState> &zones);
    static std::string volume_text(double volume);
    // 200 with {"ok":true,"volume":V}: the volume kept for a volume request.
    static std::string volume_answer(double kept);

private:
    std::string _route(const HttpRequest &request, const std::string &target) const;
    std::string _answer_post(const HttpRequest &request, const std::string &target) const;
    // The scene and all-zones routes of a POST whose body decoded; nullopt for other targets.
    std::optional<std::string> _answer_scene_post(const nlohmann::json &body,
                                                  const std::string &target) const;
    // POST /api/zones/{index}/source with a decoded body.
    std::string _answer_source_post(const nlohmann::json &body, long long index) const;

    std::string _page;
    int _zone_count;
    Snapshot _snapshot;
    PendingRecord &_pending;
    AccessGuard *_access;
    OriginCheck _origin;
    const SceneBoard *_scenes = nullptr;
    OfferedSources _offered;
};

} // namespace remote::detail
