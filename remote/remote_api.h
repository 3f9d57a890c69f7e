#pragma once

#include "remote/http_request_reader.h"

#include <functional>
#include <string>
#include <vector>

namespace remote::detail {

class PendingRecord;

// What the zone array shows of one zone, read as whole values at one moment.
struct ZoneState
{
    std::u16string name;
    double volume = 0.0;
    bool muted = false;
};

// The remote control's HTTP interface: turns one request into the exact bytes of its answer.
// Pure apart from the snapshot callback and the pending record, so it serves the socket loop,
// the tests and the fuzzer alike. Answers are HTTP/1.0; the caller closes the connection after
// each. Called on the server thread only; nothing is logged.
class RemoteApi
{
public:
    using Snapshot = std::function<std::vector<ZoneState>()>;

    // page: the prepared page bytes; zone_count: valid indices are 0..zone_count-1.
    RemoteApi(std::string page, int zone_count, Snapshot snapshot, PendingRecord &pending);

    std::string answer(const HttpRequest &request) const;

    // Answers for requests that never became a request (malformed line, head over the cap).
    static std::string bad_request_answer();
    static std::string head_too_large_answer();
    // 500 with {"ok":false}: a POST whose body could not be read.
    static std::string failure_answer();

    // The zone array text: ", " and ": " separators, ASCII only, volume rounded to 3 decimals.
    static std::string zone_array_text(const std::vector<ZoneState> &zones);
    static std::string volume_text(double volume);

private:
    std::string _answer_post(const HttpRequest &request) const;

    std::string _page;
    int _zone_count;
    Snapshot _snapshot;
    PendingRecord &_pending;
};

} // namespace remote::detail
