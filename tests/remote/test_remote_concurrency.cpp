// Connections are served side by side: clients that say nothing, trickle or crowd the server
// never delay another client's answer, and every connection's descriptor is given back.
#include "raw_http.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string ZONES = "GET /api/zones HTTP/1.0\r\n\r\n";

bool is_zone_array_answer(const std::string &answer)
{
    return answer.rfind("HTTP/1.0 200 OK\r\n", 0) == 0
        && raw_http::body_of(answer).rfind("[{\"name\": \"Zone 1\"", 0) == 0;
}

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
    const std::string head = "POST /api/zones/1/volume HTTP/1.0\r\nContent-Length: 15\r\n\r\n";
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

TEST(RemoteConcurrency, WhenFullTheIdlestConnectionMakesRoom)
{
    auto options = ServerFixture::loopback_options();
    ServerFixture f(options); // 32 connections at most, 5 s limits
    ASSERT_TRUE(f.start());
    std::vector<int> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(raw_http::connect_local(f.port()));
        ASSERT_GE(silent.back(), 0);
        std::this_thread::sleep_for(5ms); // a clear order of age
    }
    const auto begin = Clock::now();
    EXPECT_TRUE(is_zone_array_answer(raw_http::exchange(f.port(), ZONES)));
    EXPECT_LT(Clock::now() - begin, 2s);

    // The oldest were closed to make room (a request answered at once takes none); the newest
    // are still open.
    for (std::size_t i = 0; i < silent.size(); ++i) {
        pollfd p {silent[i], POLLIN, 0};
        const bool closed = ::poll(&p, 1, 0) == 1;
        if (i < 8) {
            EXPECT_TRUE(closed) << i;
        } else if (i >= silent.size() - 8) {
            EXPECT_FALSE(closed) << i;
        }
    }
    for (int fd : silent)
        ::close(fd);
}

TEST(RemoteConcurrency, SixtyFourClientsAtOnceGetAnswersOrACleanClose)
{
    ServerFixture f;
    ASSERT_TRUE(f.start());
    const int before = open_descriptors();

    std::vector<int> clients;
    for (int i = 0; i < 64; ++i) {
        int fd = raw_http::connect_local(f.port());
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

} // namespace
