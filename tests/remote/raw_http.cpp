/*
 * Speaks HTTP to a local server over bare sockets, so a test controls the exact bytes sent. The
 * text builders make a request, exchange connects, sends it and collects the answer until the
 * server closes, and body_of cuts out the body. Whoever calls connect_local directly owns the
 * descriptor and must close it.
 */
#include "raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace raw_http {

int connect_local(int port, const char *source)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source) {
        // The port stays 0, so the system picks a free one and only the address is fixed.
        sockaddr_in from {};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source, &from.sin_addr) != 1
            || ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string read_until_closed(int fd, std::chrono::milliseconds limit, bool *closed)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole read, so data arriving in small pieces does not extend the
    // limit.
    const auto deadline = Clock::now() + limit;
    std::string out;
    char buffer[4096];
    if (closed)
        *closed = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return out;
        pollfd p {fd, POLLIN, 0};
        // On a timeout or poll error the bytes read so far are returned and `closed` stays false.
        if (::poll(&p, 1, int(left.count())) <= 0)
            return out;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // 0 is an orderly close and a negative value an error such as a reset; both count as
        // closed.
        if (got <= 0) {
            if (closed)
                *closed = true;
            return out;
        }
        out.append(buffer, std::size_t(got));
    }
}

std::string exchange(int port, const std::string &request, bool half_close,
                     std::chrono::milliseconds limit, const char *source)
{
    int fd = connect_local(port, source);
    if (fd < 0)
        return "<no connection>";
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program. The loop then stops, and an answer sent early is still
        // read.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += std::size_t(n);
    }
    if (half_close)
        ::shutdown(fd, SHUT_WR);
    std::string answer = read_until_closed(fd, limit);
    ::close(fd);
    return answer;
}

std::string post(const std::string &target, const std::string &body, const std::string &headers)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string get(const std::string &target, const std::string &headers)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

std::string body_of(const std::string &answer)
{
    auto end = answer.find("\r\n\r\n");
    // The 4 skips the CRLF CRLF itself. An answer without it gives an empty string, just like an
    // empty body.
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

} // namespace raw_http
