// Clients that stall, trickle, flood or vanish cannot hold or break the remote server.
#include "http_answers.h"
#include "raw_http.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using http_answers::is_zone_array_answer;

namespace {

// Far below the time the trickling request needs: at 100 ms a byte, this runs out after about
// eight bytes.
constexpr auto TIMEOUT = 800ms;
// Generous: the tests show a bound exists, not how fast this machine is.
constexpr auto SLACK = 3s;

remote::detail::ServeOptions short_timeout()
{
    auto options = ServerFixture::loopback_options();
    options.head_timeout = TIMEOUT;
    options.body_timeout = TIMEOUT;
    options.send_timeout = TIMEOUT;
    return options;
}

TEST(RemoteRobustness, SilentClientIsDroppedAtTheTimeOutAndOthersAreServed)
{
    ServerFixture f(short_timeout());
    ASSERT_TRUE(f.start());
    int silent = raw_http::connect_local(f.port());
    ASSERT_GE(silent, 0);
    std::this_thread::sleep_for(50ms); // let the server take the silent one first

    const auto begin = Clock::now();
    // If the server takes clients one by one, this request waits until the silent client's 800 ms
    // have run out, hence the bound of 3.8 s below.
    std::string answer = raw_http::exchange(f.port(), "GET /api/zones HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(is_zone_array_answer(answer)) << answer;
    EXPECT_LT(Clock::now() - begin, TIMEOUT + SLACK);

    bool closed = false;
    EXPECT_EQ(raw_http::read_until_closed(silent, SLACK, &closed), "");
    // An empty result could also mean that the wait ran out; closed tells the two apart.
    EXPECT_TRUE(closed);
    ::close(silent);
}

TEST(RemoteRobustness, TricklingClientIsCutOffAtTheTimeOut)
{
    ServerFixture f(short_timeout());
    ASSERT_TRUE(f.start());
    int slow = raw_http::connect_local(f.port());
    ASSERT_GE(slow, 0);

    // One byte every 100 ms of a request that would take 2.5 s to arrive.
    const std::string request = "GET /api/zones HTTP/1.0\r\n\r\n";
    const auto begin = Clock::now();
    bool closed = false;
    for (char c : request) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the whole test program.
        if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1)
            break;
        // The 100 ms wait both paces the bytes and watches for the close. A time-out that began
        // anew with each byte would not fire at such short gaps, so the limit must cover the head
        // as a whole.
        std::string got = raw_http::read_until_closed(slow, 100ms, &closed);
        EXPECT_EQ(got, "");
        if (closed)
            break;
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - begin, TIMEOUT + SLACK);
    ::close(slow);
    EXPECT_TRUE(
        is_zone_array_answer(raw_http::exchange(f.port(), "GET /api/zones HTTP/1.0\r\n\r\n")));
}

TEST(RemoteRobustness, OversizedRequestsAreRefused)
{
    ServerFixture f(short_timeout());
    ASSERT_TRUE(f.start());
    const std::string huge_header = "X-Filler: " + std::string(20000, 'a') + "\r\n";
    EXPECT_EQ(raw_http::exchange(f.port(), "GET /api/zones HTTP/1.0\r\n" + huge_header + "\r\n"),
              "HTTP/1.0 431 Request Header Fields Too Large\r\n\r\n");

    // Blanks before the closing brace are legal JSON and 0.5 is in range, so the length is what
    // gets this body refused.
    const std::string big_body = "{\"volume\": 0.5" + std::string(20000, ' ') + "}";
    std::string answer
        = raw_http::exchange(f.port(), raw_http::post("/api/zones/1/volume", big_body));
    EXPECT_EQ(raw_http::body_of(answer), "{\"ok\":false}");
    EXPECT_TRUE(f.server->pop_changes().empty());
    EXPECT_TRUE(
        is_zone_array_answer(raw_http::exchange(f.port(), "GET /api/zones HTTP/1.0\r\n\r\n")));
}

TEST(RemoteRobustness, BodyCutShortIsAFailureAndRecordsNothing)
{
    ServerFixture f(short_timeout());
    ASSERT_TRUE(f.start());
    // Announces 40 bytes and sends 15. The half-close tells the server that no more will come and
    // leaves the way back open for the answer.
    std::string answer = raw_http::exchange(
        f.port(),
        "POST /api/zones/1/volume HTTP/1.0\r\nContent-Length: 40\r\n\r\n{\"volume\": 0.5}",
        /*half_close=*/true);
    EXPECT_EQ(raw_http::body_of(answer), "{\"ok\":false}");
    EXPECT_TRUE(f.server->pop_changes().empty());
}

TEST(RemoteRobustness, ClientThatLeavesBeforeTheAnswerDoesNotStopTheServer)
{
    ServerFixture f(short_timeout());
    ASSERT_TRUE(f.start());
    // Timing decides whether the answer meets a closed socket, so a single round would prove
    // little.
    for (int i = 0; i < 20; ++i) {
        int fd = raw_http::connect_local(f.port());
        ASSERT_GE(fd, 0);
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    EXPECT_TRUE(
        is_zone_array_answer(raw_http::exchange(f.port(), "GET /api/zones HTTP/1.0\r\n\r\n")));
}

TEST(RemoteRobustness, StopEndsAnExchangeInProgressAndFreesThePort)
{
    auto options = ServerFixture::loopback_options(); // the product's 5 s time-out
    ServerFixture f(options);
    ASSERT_TRUE(f.start());
    const int port = f.port();
    int silent = raw_http::connect_local(port);
    std::this_thread::sleep_for(50ms);
    const auto begin = Clock::now();
    f.server->stop();
    // Two seconds lie below the 5 s time-out, so stop() has to break off the exchange and cannot
    // wait for the silent client.
    EXPECT_LT(Clock::now() - begin, 2s);
    EXPECT_FALSE(f.server->running());
    ::close(silent);

    ServerFixture again(options);
    // Binding must work at once, although a connection on this port was closed a moment ago and
    // may still linger in the TCP stack.
    ASSERT_TRUE(again.server->start(port));
    EXPECT_TRUE(is_zone_array_answer(raw_http::exchange(port, "GET /api/zones HTTP/1.0\r\n\r\n")));
}

TEST(RemoteRobustness, PortInUseIsReportedAndALaterStartSucceeds)
{
    ServerFixture holder;
    ASSERT_TRUE(holder.start());
    const int port = holder.port();

    ServerFixture second;
    QString error;
    EXPECT_FALSE(second.server->start(port, &error));
    EXPECT_FALSE(second.server->running());
    EXPECT_TRUE(error.contains(QStringLiteral("in use"))) << error.toStdString();

    holder.server->stop();
    // A failed start must leave the object usable: the same server gets the port as soon as the
    // holder has given it up.
    EXPECT_TRUE(second.server->start(port, &error));
    EXPECT_EQ(second.port(), port);
}

} // namespace
