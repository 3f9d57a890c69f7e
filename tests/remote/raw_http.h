#pragma once

#include <chrono>
#include <string>

// Plain-socket HTTP for the remote tests: talks to 127.0.0.1 only.
namespace raw_http {

// Connects to 127.0.0.1:port, from the loopback address `source` (dotted, for example
// "127.0.0.2") when given; -1 on failure.
int connect_local(int port, const char *source = nullptr);

// Sends `request` as is and reads until the server closes the connection (or `limit` passes).
// half_close: shut down the sending side after the request, so the server sees its end.
// source: as for connect_local.
std::string exchange(int port, const std::string &request, bool half_close = false,
                     std::chrono::milliseconds limit = std::chrono::seconds(10),
                     const char *source = nullptr);

// Reads from `fd` until the peer closes it or `limit` passes; sets `closed` when it closed.
std::string read_until_closed(int fd, std::chrono::milliseconds limit, bool *closed = nullptr);

// A POST with a Content-Length header for `body`; `headers`: more header lines, each ending
// in CRLF.
std::string post(const std::string &target, const std::string &body,
                 const std::string &headers = {});

// A GET with the given extra header lines.
std::string get(const std::string &target, const std::string &headers = {});

// The body of an answer (after the first empty line).
std::string body_of(const std::string &answer);

} // namespace raw_http
