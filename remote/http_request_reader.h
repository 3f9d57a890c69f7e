#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace remote::detail {

// One HTTP request as the remote server sees it. The target is kept exactly as sent.
struct HttpRequest
{
    std::string method;
    std::string target;
    std::string body; // POST only: exactly Content-Length bytes
    bool bad_length = false; // POST whose Content-Length is not a whole number or is over the cap
    // The first X-Velmora-Key header, blanks around it removed; none when absent.
    std::optional<std::string> key_header;
    // The first Host, Origin and Content-Type headers, the same way.
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> content_type;
    // The client's address (set by the serving loop; empty elsewhere).
    std::string peer;
};

// Collects one request from the bytes of a connection, with caps on the head and body sizes so
// that a hostile client cannot make the server buffer without limit. Lines may end in CRLF or LF.
// Only a POST has a body; every other method is complete with its head. Not thread-safe; one
// reader per connection.
class HttpRequestReader
{
public:
    enum class State {
        need_more, // feed more bytes
        complete, // request() holds the request
        bad_request, // the request line is not "METHOD TARGET HTTP/x"
        head_too_large // no end of head within the cap
    };

    explicit HttpRequestReader(std::size_t max_head = 8192, std::size_t max_body = 16384);

    // Adds bytes read from the connection and returns the new state. Bytes after a complete
    // request are ignored.
    State feed(const char *data, std::size_t size);

    State state() const { return _state; }
    bool head_complete() const { return _head_done; }
    const HttpRequest &request() const { return _request; }

private:
    void _parse_head(std::size_t head_end);

    std::size_t _max_head;
    std::size_t _max_body;
    std::string _buffer;
    std::size_t _scan_from = 0;
    bool _head_done = false;
    std::size_t _body_wanted = 0;
    HttpRequest _request;
    State _state = State::need_more;
};

} // namespace remote::detail
