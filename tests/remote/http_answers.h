#pragma once

#include "raw_http.h"

#include "remote/pending_record.h"

#include <string>

// Answers of the remote server, byte for byte, and the empty change record: what several remote
// test files compare with.
namespace http_answers {

// A change taken: {"ok":true}.
inline const std::string OK
    = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
      "11\r\nCache-Control: no-store\r\n\r\n{\"ok\":true}";
// A request refused before it reads or changes anything: {"ok":false}.
inline const std::string FORBIDDEN = "HTTP/1.0 403 Forbidden\r\nContent-Type: application/json\r\n"
                                     "Content-Length: 12\r\nCache-Control: no-store\r\n\r\n"
                                     "{\"ok\":false}";
inline const std::string NOT_FOUND = "HTTP/1.0 404 Not Found\r\n\r\n";
// No change recorded.
inline const remote::PendingChanges NOTHING;

// Whether `answer` is the zone array: a 200 whose body starts with zone 1, named "Zone 1".
inline bool is_zone_array_answer(const std::string &answer)
{
    return answer.rfind("HTTP/1.0 200 OK\r\n", 0) == 0
        && raw_http::body_of(answer).rfind("[{\"name\": \"Zone 1\"", 0) == 0;
}

} // namespace http_answers
