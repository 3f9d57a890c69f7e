// The private sound server itself, on the kind VELMORA_TEST_SERVER picks: its devices play
// what the tests expect, and a restart brings back the same devices on the same address, with
// the handles given out before still valid, and stops nothing that was not the server's.
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

using namespace test_support;

namespace {

constexpr int RATE = 48000;

QStringList names(const PulseServer &server, const char *what)
{
    QStringList out;
    const QString list = server.pactl(
        {QStringLiteral("list"), QStringLiteral("short"), QString::fromLatin1(what)});
    for (const QString &line : list.split(u'\n', Qt::SkipEmptyParts))
        out << line.section(u'\t', 1, 1);
    return out;
}

// The amplitude of `freq` in what `source` delivers over about half a second.
double recorded(const PulseServer &server, const QString &source, double freq)
{
    SourceRecorder r(server, source);
    EXPECT_TRUE(r.started());
    QThread::msleep(600);
    return window_amplitude(channel_of(r.stop(), 0), RATE, freq);
}

TEST(PrivateServer, DevicesComeBackAfterARestartAndHandlesStayValid)
{
    PulseServer server;
    if (!server.running())
        GTEST_SKIP() << server.error().toStdString();
    const QString address = server.address();
    EXPECT_EQ(qgetenv("PULSE_SERVER"), address.toUtf8());
    EXPECT_TRUE(server.pactl({QStringLiteral("info")})
                    .contains(server.pipewire() ? QLatin1String("PipeWire")
                                                : QLatin1String("Server Name: pulseaudio")));
    server.add_cable();
    const int bar = server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
    const int patio = server.add_null_sink(QStringLiteral("patio"), QStringLiteral("Patio"), 44100);
    ASSERT_GE(server.add_sine_source(QStringLiteral("mic"), QStringLiteral("Stage Mic"), 440), 0);
    ASSERT_GE(bar, 0);
    ASSERT_TRUE(server.unload_module(patio));
    EXPECT_NEAR(recorded(server, QStringLiteral("mic"), 440.0), 0.5, 0.05);
    const std::vector<qint64> before = server.pids();

    for (const bool crash : {false, true}) {
        ASSERT_TRUE(server.restart(300, crash)) << server.error().toStdString();
        EXPECT_EQ(server.address(), address);
        for (const qint64 pid : before)
            EXPECT_NE(::kill(pid_t(pid), 0), 0) << "the old process " << pid << " still runs";
        const QStringList sinks = names(server, "sinks");
        EXPECT_TRUE(sinks.contains(QStringLiteral("cable"))) << sinks.join(' ').toStdString();
        EXPECT_TRUE(sinks.contains(QStringLiteral("bar")));
        EXPECT_FALSE(sinks.contains(QStringLiteral("patio"))) << "it was unloaded before";
        const QStringList sources = names(server, "sources");
        EXPECT_TRUE(sources.contains(QStringLiteral("cable_out")));
        EXPECT_NEAR(recorded(server, QStringLiteral("mic"), 440.0), 0.5, 0.05);
    }
    // A handle from before the restarts still names its device.
    ASSERT_TRUE(server.unload_module(bar));
    EXPECT_FALSE(names(server, "sinks").contains(QStringLiteral("bar")));
}

// The other computer: a server on a TCP port, reached over it again after its restart.
TEST(PrivateServer, ATcpServerListensAgainAfterARestart)
{
    const int port = PulseServer::free_tcp_port();
    PulseServer other(port);
    if (!other.running())
        GTEST_SKIP() << other.error().toStdString();
    EXPECT_NE(qgetenv("PULSE_SERVER"), other.address().toUtf8()) << "not this process's server";
    other.add_null_sink(QStringLiteral("far"), QStringLiteral("Garden Bar"));
    const auto reached = [&] {
        QProcessEnvironment env = other.client_environment();
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("tcp:127.0.0.1:%1").arg(port));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("pactl"),
                {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
        p.waitForFinished(10000);
        return p.exitCode() == 0 && p.readAllStandardOutput().contains("far");
    };
    EXPECT_TRUE(reached());
    ASSERT_TRUE(other.restart(200));
    EXPECT_TRUE(reached());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
