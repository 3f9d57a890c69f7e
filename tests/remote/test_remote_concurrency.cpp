// Connections are served side by side: clients that say nothing, trickle or crowd the server
// never delay another client's answer, and every connection's descriptor is given back.
#include "http_answers.h"
#include "raw_http.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using http_answers::is_zone_array_answer;

namespace {

const std::string ZONES = "GET /api/zones HTTP/1.0\r\n\r\n";

int open_descriptors()
{
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Waits until the process holds `expected` descriptors again (the serving thread closes its
// side a moment after the client has read the answer).
bool descriptors_return_to(int expected)
{
    const auto end = Clock::now() + 10s;
    while (open_descriptors() != expected && Clock::now() < end)
        std::this_thread::sleep_for(20ms);
    return open_descriptors() == expected;
}

TEST(RemoteConcurrency, SilentAndTricklingClientsDoNotDelayAnotherAnswer)
{
    ServerFixture f; // the product's 5 s limits
    ASSERT_TRUE(f.start());
    int silent = raw_http::connect_local(f.port());
    int slow = raw_http::connect_local(f.port());
    ASSERT_GE(silent, 0);
    ASSERT_GE(slow, 0);
    std::atomic<bool> trickling {true};
    std::thread trickle([&] {
        const std::string request = ZONES;
        for (std::size_t i = 0; trickling && i + 1 < request.size(); ++i) {
            ::send(slow, &request[i], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(300ms); // both are open and known to the server

    for (int i = 0; i < 3; ++i) {
        const auto begin = Clock::now();
        EXPECT_TRUE(is_zone_array_answer(raw_http::exchange(f.port(), ZONES)));
        // One at a time, the answer would wait for the 5 s limit of the silent client.
        EXPECT_LT(Clock::now() - begin, 2s);
    }
    trickling = false;
    trickle.join();
    ::close(silent);
    ::close(slow);
}

TEST(RemoteConcurrency, BodyHasItsOwnTimeLimitAfterTheHead)
{
    auto options = ServerFixture::loopback_options();
    options.head_timeout = 1500ms;
    options.body_timeout = 1500ms;
    ServerFixture f(options);
    ASSERT_TRUE(f.start());
    int fd = raw_http::connect_local(f.port());
    ASSERT_GE(fd, 0);
    const std::string head = "POST /api/zones/1/volume HTTP/1.0\r\nContent-Type: "
                             "application/json\r\nContent-Length: 15\r\n\r\n";
    std::this_thread::sleep_for(1000ms);
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    // Past the head's limit counted from the connection, within the body's counted from the head.
    std::this_thread::sleep_for(1000ms);
    const std::string body = "{\"volume\": 0.3}";
    ASSERT_EQ(::send(fd, body.data(), body.size(), MSG_NOSIGNAL), ssize_t(body.size()));
    EXPECT_EQ(raw_http::body_of(raw_http::read_until_closed(fd, 5s)),
              "{\"ok\":true,\"volume\":0.3}");
    ::close(fd);
    EXPECT_EQ(f.server->pop_changes(), (remote::PendingChanges {{{1, "volume"}, 0.3}}));

    // A body that never comes is dropped at its limit, without an answer.
    fd = raw_http::connect_local(f.port());
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    bool closed = false;
    EXPECT_EQ(raw_http::read_until_closed(fd, 6s, &closed), "");
    EXPECT_TRUE(closed);
    ::close(fd);
}

bool closed_by_server(int fd)
{
    pollfd p {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// Opens `count` silent connections from `source`, a clear order of age apart.
std::vector<int> silent_from(int port, const char *source, int count)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        fds.push_back(raw_http::connect_local(port, source));
        std::this_thread::sleep_for(5ms);
    }
    return fds;
}

TEST(RemoteConcurrency, AnAddressPastItsShareOrTheBusiestWhenFullLosesItsIdlest)
{
    ServerFixture f; // 32 connections, 8 per address, 5 s limits
    ASSERT_TRUE(f.start());
    // Past its share of 8, an address loses its own oldest: the 4 first of 12.
    const std::vector<int> crowd = silent_from(f.port(), "127.0.0.3", 12);
    // Three more addresses fill the server: 8 + 7 + 8 + 8 = 31, then one more of 127.0.0.5.
    const std::vector<int> a = silent_from(f.port(), "127.0.0.4", 7);
    const std::vector<int> b = silent_from(f.port(), "127.0.0.5", 8);
    const std::vector<int> c = silent_from(f.port(), "127.0.0.6", 8);
    const std::vector<int> d = silent_from(f.port(), "127.0.0.7", 1);
    // Full: the newcomer pushes out the idlest of the addresses holding 8 (127.0.0.3's fifth).
    const std::vector<int> late = silent_from(f.port(), "127.0.0.7", 1);
    std::this_thread::sleep_for(100ms);
    for (std::size_t i = 0; i < crowd.size(); ++i)
        EXPECT_EQ(closed_by_server(crowd[i]), i < 5) << "127.0.0.3 #" << i;
    for (const auto *group : {&a, &b, &c, &d, &late})
        for (int fd : *group)
            EXPECT_FALSE(closed_by_server(fd));
    // A request still gets its answer at once.
    const auto begin = Clock::now();
    EXPECT_TRUE(is_zone_array_answer(raw_http::exchange(f.port(), ZONES)));
    EXPECT_LT(Clock::now() - begin, 2s);
    for (const auto *group : {&crowd, &a, &b, &c, &d, &late})
        for (int fd : *group)
            ::close(fd);
}

TEST(RemoteConcurrency, SixtyFourClientsAtOnceGetAnswersOrACleanClose)
{
    ServerFixture f;
    ASSERT_TRUE(f.start());
    const int before = open_descriptors();

    // Eight addresses, eight clients each: each address's share.
    const char *addresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4",
                               "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8"};
    std::vector<int> clients;
    for (int i = 0; i < 64; ++i) {
        int fd = raw_http::connect_local(f.port(), addresses[i % 8]);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
    }
    for (int fd : clients)
        ::send(fd, ZONES.data(), ZONES.size(), MSG_NOSIGNAL);
    int answered = 0;
    for (int fd : clients) {
        bool closed = false;
        const std::string answer = raw_http::read_until_closed(fd, 15s, &closed);
        EXPECT_TRUE(closed);
        // A whole answer or nothing: never a cut one.
        EXPECT_TRUE(answer.empty() || is_zone_array_answer(answer)) << answer;
        answered += !answer.empty();
        ::close(fd);
    }
    EXPECT_GE(answered, 32);

    EXPECT_TRUE(is_zone_array_answer(raw_http::exchange(f.port(), ZONES)));
    EXPECT_TRUE(descriptors_return_to(before)) << open_descriptors() << " vs " << before;
}

// One address opens about 4000 empty connections a second (each reset after 256 newer ones)
// while a phone on another address asks for the zones 20 times, each answer due within a second.
TEST(RemoteConcurrency, AFloodFromOneAddressKeepsNoOtherAddressOut)
{
    ServerFixture f; // the product's limits
    ASSERT_TRUE(f.start());
    std::atomic<bool> flooding {true};
    std::atomic<long> opened {0};
    std::thread flood([&] {
        std::deque<int> held;
        const linger reset {1, 0}; // no TIME_WAIT left behind
        sockaddr_in server {};
        server.sin_family = AF_INET;
        server.sin_port = htons(std::uint16_t(f.port()));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto next = Clock::now();
        while (flooding) {
            // Four connections a millisecond, not waiting for the handshakes.
            for (int i = 0; i < 4; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server);
                held.push_back(fd);
                ++opened;
                if (held.size() > 256) {
                    ::close(held.front());
                    held.pop_front();
                }
            }
            next += 1ms;
            std::this_thread::sleep_until(next);
        }
        for (int fd : held)
            ::close(fd);
    });
    std::this_thread::sleep_for(300ms); // the flood is under way

    const auto begin = Clock::now();
    const long opened_before = opened;
    std::vector<std::future<bool>> phone;
    for (int i = 0; i < 20; ++i) {
        phone.push_back(std::async(std::launch::async, [&f] {
            // The request follows the handshake after a Wi-Fi hop's 20 ms.
            const int fd = raw_http::connect_local(f.port(), "127.0.0.2");
            std::this_thread::sleep_for(20ms);
            ::send(fd, ZONES.data(), ZONES.size(), MSG_NOSIGNAL);
            const std::string answer = raw_http::read_until_closed(fd, 1000ms);
            ::close(fd);
            return is_zone_array_answer(answer);
        }));
        std::this_thread::sleep_for(100ms);
    }
    int answered = 0;
    for (auto &request : phone)
        answered += request.get();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double rate = double(opened - opened_before) / seconds;
    flooding = false;
    flood.join();
    std::printf("[ FLOOD    ] %d of 20 phone requests answered within 1 s while one address "
                "opened %.0f connections a second\n",
                answered, rate);
    EXPECT_EQ(answered, 20);
    // The flooding address itself is still served.
    EXPECT_TRUE(is_zone_array_answer(raw_http::exchange(f.port(), ZONES)));
}

} // namespace
