#include "remote/http_serve_loop.h"

#include "remote/remote_api.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace remote::detail {

namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

HttpServeLoop::HttpServeLoop(Handler handler, ServeOptions options)
    : _handler(std::move(handler)), _options(options)
{ }

HttpServeLoop::~HttpServeLoop()
{
    stop();
}

bool HttpServeLoop::start(int port, std::string *error)
{
    if (running())
        return true;
    auto fail = [&](const char *what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        close_fd(_listen_fd);
        close_fd(_wake_fds[0]);
        close_fd(_wake_fds[1]);
        return false;
    };

    _listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (_listen_fd < 0)
        return fail("socket");
    int on = 1;
    ::setsockopt(_listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(_options.loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(_listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return fail("bind");
    if (::listen(_listen_fd, 16) != 0)
        return fail("listen");
    socklen_t len = sizeof addr;
    if (::getsockname(_listen_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return fail("getsockname");
    if (::pipe2(_wake_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("pipe");
    _port = ntohs(addr.sin_port);
    _thread = std::thread([this] { _run(); });
    return true;
}

void HttpServeLoop::stop()
{
    if (!running())
        return;
    char wake = 1;
    [[maybe_unused]] auto written = ::write(_wake_fds[1], &wake, 1);
    _thread.join();
    close_fd(_listen_fd);
    close_fd(_wake_fds[0]);
    close_fd(_wake_fds[1]);
    _port = 0;
}

bool HttpServeLoop::_wait(int fd, short events, Clock::time_point deadline) const
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fds[2] = {{fd, events, 0}, {_wake_fds[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, int(std::min<long long>(left.count(), 1000 * 60)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents != 0)
            return false;
        if (fds[0].revents != 0)
            return true;
    }
}

void HttpServeLoop::_run()
{
    for (;;) {
        pollfd fds[2] = {{_listen_fd, POLLIN, 0}, {_wake_fds[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents != 0)
            return;
        int client = ::accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            // Out of descriptors: back off briefly instead of spinning on the ready socket.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        _serve(client);
        ::close(client);
    }
}

void HttpServeLoop::_serve(int client)
{
    const auto deadline = Clock::now() + _options.timeout;
    HttpRequestReader reader(_options.max_head, _options.max_body);
    std::string answer;
    char buffer[4096];

    while (answer.empty()) {
        if (!_wait(client, POLLIN, deadline))
            return; // time-out or stop: drop the connection without an answer
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (got <= 0) {
            // The client ended (or broke) the connection mid-request. A POST whose head arrived
            // but whose body did not is a read failure and gets the failure answer.
            if (!reader.head_complete())
                return;
            answer = RemoteApi::failure_answer();
            break;
        }
        switch (reader.feed(buffer, std::size_t(got))) {
        case HttpRequestReader::State::need_more:
            break;
        case HttpRequestReader::State::complete:
            answer = _handler(reader.request());
            break;
        case HttpRequestReader::State::bad_request:
            answer = RemoteApi::bad_request_answer();
            break;
        case HttpRequestReader::State::head_too_large:
            answer = RemoteApi::head_too_large_answer();
            break;
        }
    }

    std::size_t sent = 0;
    while (sent < answer.size()) {
        ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!_wait(client, POLLOUT, deadline))
                return;
            continue;
        }
        return; // the client went away: abandon this request
    }

    // Discard what the client sent beyond the request, so that closing does not reset the
    // connection before the client has read the answer.
    for (int i = 0; i < 16 && ::recv(client, buffer, sizeof buffer, 0) > 0; ++i) { }
    ::shutdown(client, SHUT_WR);
}

} // namespace remote::detail
