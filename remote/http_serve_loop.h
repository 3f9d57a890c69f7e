#pragma once

#include "remote/http_request_reader.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace remote::detail {

// Limits that keep one client from holding or flooding the server.
struct ServeOptions
{
    // For the whole exchange, from accept to the last byte of the answer.
    std::chrono::milliseconds timeout {5000};
    std::size_t max_head = 8192;
    std::size_t max_body = 16384;
    // Listen on 127.0.0.1 only instead of every IPv4 interface (tests).
    bool loopback_only = false;
};

// A small HTTP/1.0 responder on a POSIX socket: one background thread accepts connections and
// answers them one at a time, in order of arrival, closing each after its answer. A client that
// sends nothing, sends slowly or reads slowly is dropped when the time-out runs out; heads and
// bodies over the caps are refused. The handler runs on the serving thread.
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
    // Ends the serving loop, also in the middle of an exchange, and waits until it has ended.
    void stop();
    bool running() const { return _thread.joinable(); }
    // The port actually listened on (useful after start(0)); 0 when not running.
    int port() const { return _port; }

private:
    void _run();
    void _serve(int client);
    // Waits until `fd` is ready for `events`, the deadline passes or stop() is called.
    bool _wait(int fd, short events, std::chrono::steady_clock::time_point deadline) const;

    Handler _handler;
    ServeOptions _options;
    int _listen_fd = -1;
    int _wake_fds[2] = {-1, -1};
    int _port = 0;
    std::thread _thread;
};

} // namespace remote::detail
