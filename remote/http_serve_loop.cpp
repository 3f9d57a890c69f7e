#include "remote/http_serve_loop.h"

#include "remote/remote_api.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace remote::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LISTEN_BACKLOG = 64;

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
    if (::listen(_listen_fd, LISTEN_BACKLOG) != 0)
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

// One open connection: its request as far as it has arrived, then its answer as far as it has
// been sent. `deadline` is that of the current phase (head, body or answer).
struct HttpServeLoop::Connection
{
    Connection(int fd, std::string peer, const ServeOptions &options)
        : fd(fd), peer(std::move(peer)), reader(options.max_head, options.max_body)
    { }
    ~Connection()
    {
        // What the client sent and nobody read would turn the close into a reset.
        char buffer[4096];
        for (int i = 0; i < 16 && ::recv(fd, buffer, sizeof buffer, 0) > 0; ++i) { }
        ::close(fd);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool answering() const { return !answer.empty(); }

    int fd;
    std::string peer;
    HttpRequestReader reader;
    std::string answer;
    std::size_t sent = 0;
    Clock::time_point deadline {};
    Clock::time_point last_active {};
};

void HttpServeLoop::_run()
{
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({{_listen_fd, POLLIN, 0}, {_wake_fds[0], POLLIN, 0}});
        auto next_deadline = Clock::time_point::max();
        for (const auto &c : connections) {
            fds.push_back({c->fd, short(c->answering() ? POLLOUT : POLLIN), 0});
            next_deadline = std::min(next_deadline, c->deadline);
        }
        int wait_ms = -1;
        if (!connections.empty()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(next_deadline - Clock::now());
            wait_ms = int(std::clamp<long long>(left.count(), 0, 60 * 1000));
        }
        int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0 && errno != EINTR)
            return; // connections close as the vector ends
        if (ready > 0 && fds[1].revents != 0)
            return;

        // Serve what is ready, then drop whatever is done or out of time.
        const auto now = Clock::now();
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection &c = *connections[i];
            bool keep = true;
            if (ready > 0 && fds[i + 2].revents != 0)
                keep = c.answering() ? _write(c) : _read(c);
            if (keep && now >= c.deadline)
                keep = false; // time-out: drop without an answer, or mid-answer
            if (!keep)
                connections[i].reset();
        }
        std::erase(connections, nullptr);
        if (ready > 0 && fds[0].revents != 0)
            _accept_all(connections);
    }
}

void HttpServeLoop::_accept_all(std::vector<std::unique_ptr<Connection>> &connections)
{
    for (int accepted = 0; accepted < LISTEN_BACKLOG; ++accepted) {
        sockaddr_in addr {};
        socklen_t len = sizeof addr;
        int fd = ::accept4(_listen_fd, reinterpret_cast<sockaddr *>(&addr), &len,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors: back off briefly instead of spinning on the ready socket.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        auto c = std::make_unique<Connection>(fd, text, _options);
        c->last_active = Clock::now();
        c->deadline = c->last_active + _options.head_timeout;
        // The request is often there already: a connection answered at once never takes a place.
        if (!_read(*c))
            continue;
        _make_room(connections, c->peer);
        connections.push_back(std::move(c));
    }
}

void HttpServeLoop::_make_room(std::vector<std::unique_ptr<Connection>> &connections,
                               const std::string &peer) const
{
    std::map<std::string_view, std::size_t> held;
    for (const auto &c : connections)
        ++held[c->peer];
    std::size_t most = 0;
    for (const auto &[address, count] : held)
        most = std::max(most, count);
    // Which connections may go: the new one's address's at its share, else, with the server
    // full, those of the addresses holding the most; the idlest of them goes.
    std::function<bool(const Connection &)> may_go;
    if (held[peer] >= _options.max_per_address)
        may_go = [&](const Connection &c) { return c.peer == peer; };
    else if (connections.size() >= _options.max_connections)
        may_go = [&](const Connection &c) { return held[c.peer] == most; };
    else
        return;
    auto idlest = connections.end();
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (may_go(**it)
            && (idlest == connections.end() || (*it)->last_active < (*idlest)->last_active))
            idlest = it;
    }
    if (idlest != connections.end())
        connections.erase(idlest);
}

bool HttpServeLoop::_read(Connection &c)
{
    char buffer[4096];
    ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    c.last_active = Clock::now();
    if (got <= 0) {
        // The client ended (or broke) the connection mid-request. A POST whose head arrived
        // but whose body did not is a read failure and gets the failure answer.
        if (got < 0 || !c.reader.head_complete())
            return false;
        _set_answer(c, RemoteApi::failure_answer());
        return _write(c);
    }
    const bool had_head = c.reader.head_complete();
    switch (c.reader.feed(buffer, std::size_t(got))) {
    case HttpRequestReader::State::need_more:
        if (!had_head && c.reader.head_complete())
            c.deadline = c.last_active + _options.body_timeout;
        return true;
    case HttpRequestReader::State::complete: {
        HttpRequest request = c.reader.request();
        request.peer = c.peer;
        _set_answer(c, _handler(request));
        break;
    }
    case HttpRequestReader::State::bad_request:
        _set_answer(c, RemoteApi::bad_request_answer());
        break;
    case HttpRequestReader::State::head_too_large:
        _set_answer(c, RemoteApi::head_too_large_answer());
        break;
    }
    return _write(c);
}

void HttpServeLoop::_set_answer(Connection &c, std::string answer)
{
    c.answer = std::move(answer);
    c.sent = 0;
    c.deadline = Clock::now() + _options.send_timeout;
}

bool HttpServeLoop::_write(Connection &c)
{
    while (c.sent < c.answer.size()) {
        ssize_t n = ::send(c.fd, c.answer.data() + c.sent, c.answer.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += std::size_t(n);
            c.last_active = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Full socket buffer: wait for room. Anything else: the client went away.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    // The destructor then discards what the client sent beyond the request, so that closing
    // does not reset the connection before the client has read the answer.
    ::shutdown(c.fd, SHUT_WR);
    return false;
}

} // namespace remote::detail
