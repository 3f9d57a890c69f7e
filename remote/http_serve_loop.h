#pragma once

#include "remote/http_request_reader.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace remote::detail {

// Limits that keep one client from holding or flooding the server.
struct ServeOptions
{
    // From accept to the end of the request head.
    std::chrono::milliseconds head_timeout {5000};
    // From the end of the head to the end of a POST body.
    std::chrono::milliseconds body_timeout {5000};
    // From the answer being ready to its last byte sent.
    std::chrono::milliseconds send_timeout {5000};
    std::size_t max_head = 8192;
    std::size_t max_body = 16384;
    // Connections open at once, in all and from one client address. A new connection that
    // finds its address's share full replaces that address's idlest one; one that finds the
    // server full replaces the idlest of the address holding the most. So a client that floods
    // the server only ever pushes out its own connections.
    std::size_t max_connections = 32;
    std::size_t max_per_address = 8;
    // Listen on 127.0.0.1 only instead of every IPv4 interface (tests).
    bool loopback_only = false;
};

// A small HTTP/1.0 responder on a POSIX socket: one background thread runs an event loop over
// the listening socket and every open connection, so a client that sends nothing, sends slowly
// or reads slowly never delays another's answer; each connection has its own deadlines and is
// dropped when one passes. Each connection carries one request and is closed after its answer;
// heads and bodies over the caps are refused. The handler runs on the serving thread and must
// not block.
class HttpServeLoop
{
public:
    using Handler = std::function<std::string(const HttpRequest &)>;

    explicit HttpServeLoop(Handler handler, ServeOptions options = {});
    // Ends the serving loop and waits for it.
    ~HttpServeLoop();
    HttpServeLoop(const HttpServeLoop &) = delete;
    HttpServeLoop &operator=(const HttpServeLoop &) = delete;

    // Opens the listening socket on `port` (0: any free port) and starts the serving thread;
    // returns at once. On failure returns false and sets `error` to the system's reason.
    bool start(int port, std::string *error = nullptr);
    // Ends the serving loop, closing every open connection, and waits until it has ended.
    void stop();
    bool running() const { return _thread.joinable(); }
    // The port actually listened on (useful after start(0)); 0 when not running.
    int port() const { return _port; }

private:
    struct Connection;

    void _run();
    // Accepts what is waiting, at most one listen backlog per call so that the open
    // connections are served between batches even while a client floods.
    void _accept_all(std::vector<std::unique_ptr<Connection>> &connections);
    // Closes one connection when `peer`'s share or the whole server is full (see ServeOptions).
    void _make_room(std::vector<std::unique_ptr<Connection>> &connections,
                    const std::string &peer) const;
    // Reads what has arrived; returns false when the connection is to be closed.
    bool _read(Connection &c);
    // Sends what the socket takes; returns false when the connection is done or broken.
    bool _write(Connection &c);
    void _set_answer(Connection &c, std::string answer);

    Handler _handler;
    ServeOptions _options;
    int _listen_fd = -1;
    int _wake_fds[2] = {-1, -1};
    int _port = 0;
    std::thread _thread;
};

} // namespace remote::detail
