// Speakers on another computer: the address checks that keep the sound server's module
// arguments closed, Velmora's list of the speakers it added, and a second private server
// (PulseAudio, or PipeWire with VELMORA_TEST_SERVER=pipewire) reachable over TCP on 127.0.0.1
// as "the other computer": velmora's add and remove commands, a zone playing the cable's tone
// through the tunnel, the tunnel dropping (the other computer goes away) and coming back, and
// a zone's extra delay measured on the real server.
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "audio/network/network_speaker.h"
#include "audio/network/network_speaker_keeper.h"
#include "audio/network/network_speaker_list.h"
#include "audio/network/network_speaker_store.h"
#include "audio/network/network_speakers.h"
#include "tests/audio/zone_ready.h"
#include "tests/support/continuity.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

using namespace test_support;

namespace {

constexpr int RATE = 48000;
constexpr double TONE_HZ = 997.0;

TEST(NetworkSpeakerAddress, AcceptsAddressesAndRefusesAnythingElse)
{
    struct Case
    {
        const char *host_port, *sink;
        bool ok;
        const char *host;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1", "", true, "127.0.0.1", 4713},
        {"garden-bar.local:4714", "alsa_output.pci-0000_00_1f.3.analog-stereo", true,
         "garden-bar.local", 4714},
        {" 127.0.0.2:1 ", "far", true, "127.0.0.2", 1},
        {"[::1]:65535", "", true, "::1", 65535},
        {"fe80::1", "", true, "fe80::1", 4713},
        {"host:0", "", false, "", 0},
        {"host:65536", "", false, "", 0},
        {"host:12ab", "", false, "", 0},
        {"host:", "", false, "", 0},
        {"", "", false, "", 0},
        {"-host", "", false, "", 0},
        {"ho st", "", false, "", 0},
        {"host sink_name=evil", "", false, "", 0},
        {"host'", "", false, "", 0},
        {"host\"", "", false, "", 0},
        {"a=b", "", false, "", 0},
        {"[::1", "", false, "", 0},
        {"[::1]x", "", false, "", 0},
        {"host:1:2", "", false, "", 0},
        {"host", "far sink_name=evil", false, "", 0},
        {"host", "far'", false, "", 0},
        {"host", "far\"", false, "", 0},
        {"host", "far\\", false, "", 0},
        {"host", "caf\u00e9", false, "", 0},
    };
    for (const Case &c : cases) {
        QString error;
        const auto s = NetworkSpeaker::parse(QString::fromUtf8(c.host_port),
                                             QString::fromUtf8(c.sink), &error);
        EXPECT_EQ(s.has_value(), c.ok) << c.host_port << " / " << c.sink;
        EXPECT_EQ(error.isEmpty(), c.ok) << c.host_port << " / " << c.sink;
        if (s && c.ok) {
            EXPECT_EQ(s->host, QString::fromUtf8(c.host)) << c.host_port;
            EXPECT_EQ(s->port, c.port) << c.host_port;
        }
    }
    const auto v6 = NetworkSpeaker::parse(QStringLiteral("[::1]:4000"), QStringLiteral("far"));
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->server(), QStringLiteral("tcp:[::1]:4000"));
    EXPECT_EQ(v6->local_sink_name(), QStringLiteral("velmora_net___1_4000_far"));
}

TEST(NetworkSpeakerAddress, ModuleArgumentsHoldOnlyCheckedText)
{
    const auto s = NetworkSpeaker::parse(QStringLiteral("10.0.0.7:4713"), QStringLiteral("far"));
    ASSERT_TRUE(s);
    // The other server's description is text from outside: quotes, equals signs and
    // backslashes never reach the argument string.
    const QString description = network_speaker_description(
        QStringLiteral("Bar\" sink_name=x 'y' \\z=1  (Main)"), s->host);
    EXPECT_EQ(description, QStringLiteral("Bar sink_namex y z1 (Main) on 10.0.0.7"));
    EXPECT_EQ(tunnel_module_arguments(*s, QStringLiteral("far"), description),
              QStringLiteral("server=tcp:10.0.0.7:4713 sink=far sink_name=velmora_net_10.0.0.7_"
                             "4713_far sink_properties='device.description=\"Bar sink_namex y z1 "
                             "(Main) on 10.0.0.7\" device.class=abstract' "
                             "reconnect_interval_ms=2000 rate=48000 channels=2"));
    EXPECT_EQ(network_speaker_description(QStringLiteral("\"'"), s->host),
              QStringLiteral("Speaker on 10.0.0.7"));
}

// Made persistent the way the cable is: a marked block in the user's default.pa, removed again
// without touching the rest; or a drop-in file of PipeWire's pulse server.
TEST(NetworkSpeakerStore, WritesAndRemovesItsOwnBlockOnly)
{
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    const QString pa = dir.filePath(QStringLiteral("pulse/default.pa"));
    QDir().mkpath(dir.filePath(QStringLiteral("pulse")));
    {
        QFile f(pa);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(".include /etc/pulse/default.pa\nload-module module-null-sink sink_name=mine\n");
    }
    const QString args = QStringLiteral("server=tcp:h:4713 sink=s sink_name=velmora_net_h_4713_s");
    QString error;
    ASSERT_TRUE(NetworkSpeakerStore::save(QStringLiteral("velmora_net_h_4713_s"),
                                          QStringLiteral("module-tunnel-sink-new"), args, false,
                                          &error))
        << error.toStdString();
    ASSERT_TRUE(NetworkSpeakerStore::save(QStringLiteral("velmora_net_h_4713_s"),
                                          QStringLiteral("module-tunnel-sink-new"), args, false,
                                          &error));
    QFile f(pa);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    f.close();
    EXPECT_EQ(text.count(QStringLiteral("load-module module-tunnel-sink-new ") + args), 1)
        << "saved twice, written once";
    EXPECT_TRUE(text.contains(QStringLiteral(".nofail\nload-module module-tunnel-sink-new")));
    EXPECT_TRUE(NetworkSpeakerStore::forget(QStringLiteral("velmora_net_h_4713_s")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(),
              ".include /etc/pulse/default.pa\nload-module module-null-sink sink_name=mine\n");
    f.close();
    EXPECT_FALSE(NetworkSpeakerStore::forget(QStringLiteral("velmora_net_h_4713_s")));

    ASSERT_TRUE(NetworkSpeakerStore::save(QStringLiteral("velmora_net_h_4713_s"),
                                          QStringLiteral("module-tunnel-sink"),
                                          QStringLiteral("a='b=\"c d\"'"), true, &error));
    QFile conf(dir.filePath(
        QStringLiteral("pipewire/pipewire-pulse.conf.d/velmora-net-velmora_net_h_4713_s.conf")));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(conf.readAll().contains(
        R"({ cmd = "load-module" args = "module-tunnel-sink a='b=\"c d\"'" flags = [ "nofail" ] })"));
    conf.close();
    EXPECT_TRUE(NetworkSpeakerStore::forget(QStringLiteral("velmora_net_h_4713_s")));
    EXPECT_FALSE(conf.exists());
    qputenv("XDG_CONFIG_HOME", old);
}

// A default.pa the user or another editor left in an unexpected shape: a block cut short (its
// end marker gone) is never edited, since where it ends is unknown; CRLF lines are matched and
// kept CRLF.
TEST(NetworkSpeakerStore, CutShortBlocksAreLeftAloneAndCrlfFilesEditedInPlace)
{
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    const QString pa = dir.filePath(QStringLiteral("pulse/default.pa"));
    QDir().mkpath(dir.filePath(QStringLiteral("pulse")));
    const QString sink = QStringLiteral("velmora_net_h_4713_s");
    const QString args = QStringLiteral("server=tcp:h:4713 sink=s sink_name=") + sink;
    const auto block = [&](const char *eol) {
        return QStringLiteral("%2### Velmora network speaker %1 (begin)%2.nofail%2load-module "
                              "module-tunnel-sink-new %3%2.fail%2### Velmora network speaker %1 "
                              "(end)%2")
            .arg(sink, QLatin1String(eol), args)
            .toUtf8();
    };
    const QByteArray mine = ".include /etc/pulse/default.pa\nload-module module-null-sink "
                            "sink_name=mine\n";
    const QByteArray mine_crlf = QByteArray(mine).replace("\n", "\r\n");
    const QByteArray cut = mine + block("\n").chopped(50) + "\nload-module module-echo-cancel\n";

    enum class Op { save, forget };
    struct Case
    {
        const char *what;
        QByteArray before;
        Op op;
        bool ok; // what save or forget returns
        bool problem; // an error or problem text is given
        QByteArray after;
    };
    const Case cases[] = {
        {"forget, end marker missing", cut, Op::forget, false, true, cut},
        {"save, end marker missing", cut, Op::save, false, true, cut},
        {"forget, CRLF block", mine_crlf + block("\r\n"), Op::forget, true, false, mine_crlf},
        {"forget, CRLF block twice", mine_crlf + block("\r\n") + block("\r\n"), Op::forget, true,
         false, mine_crlf},
        {"save over a CRLF block", mine_crlf + block("\r\n"), Op::save, true, false,
         mine_crlf + block("\r\n")},
        {"save, end marker alone",
         mine + "### Velmora network speaker " + sink.toUtf8() + " (end)\n", Op::save, true, false,
         mine + "### Velmora network speaker " + sink.toUtf8() + " (end)\n" + block("\n")},
    };
    for (const Case &c : cases) {
        QFile f(pa);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.before);
        f.close();
        QString problem;
        const bool ok = c.op == Op::save ? NetworkSpeakerStore::save(
                            sink, QStringLiteral("module-tunnel-sink-new"), args, false, &problem)
                                         : NetworkSpeakerStore::forget(sink, &problem);
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(!problem.isEmpty(), c.problem) << c.what << ": " << problem.toStdString();
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.after) << c.what;
        f.close();
    }
    qputenv("XDG_CONFIG_HOME", old);
}

// Velmora's own list, in the application folder: each speaker once, removed again, and lines
// that do not pass the address checks (a hand-edited or damaged file) never read back.
TEST(NetworkSpeakerList, KeepsEachSpeakerOnceAndReadsBackOnlyCheckedLines)
{
    QTemporaryDir dir;
    const QByteArray old = qgetenv("APPDATA");
    qputenv("APPDATA", dir.path().toUtf8());
    const auto parse = [](const char *host_port, const char *sink) {
        return *NetworkSpeaker::parse(QString::fromUtf8(host_port), QString::fromUtf8(sink));
    };
    EXPECT_TRUE(NetworkSpeakerList::load().empty());
    ASSERT_TRUE(NetworkSpeakerList::add(parse("garden.local", "far")));
    ASSERT_TRUE(NetworkSpeakerList::add(parse("[::1]:4000", "")));
    ASSERT_TRUE(NetworkSpeakerList::add(parse("garden.local:4713", "far"))) << "the same one";
    {
        QFile f(NetworkSpeakerList::path());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("10.0.0.1 far sink_name=evil\n127.0.0.1:99999\nhost' x\n\n  10.0.0.2   s2  \n");
    }
    std::vector<QString> sinks;
    for (const NetworkSpeaker &s : NetworkSpeakerList::load())
        sinks.push_back(s.local_sink_name());
    EXPECT_EQ(sinks,
              (std::vector<QString> {QStringLiteral("velmora_net_garden.local_4713_far"),
                                     QStringLiteral("velmora_net___1_4000"),
                                     QStringLiteral("velmora_net_10.0.0.2_4713_s2")}));
    EXPECT_TRUE(NetworkSpeakerList::remove(parse("garden.local", "far")));
    EXPECT_FALSE(NetworkSpeakerList::remove(parse("garden.local", "far")));
    EXPECT_EQ(NetworkSpeakerList::load().size(), 2u);
    if (old.isNull())
        qunsetenv("APPDATA");
    else
        qputenv("APPDATA", old);
}

// This computer's server (the process points at it) and the other computer's, on 127.0.0.1.
// The application folder (Velmora's list of speakers) is a temporary one.
class NetworkSpeakers_ : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!local.running())
            GTEST_SKIP() << "no private sound server: " << local.error().toStdString();
        _old_appdata = qgetenv("APPDATA");
        qputenv("APPDATA", _appdata.path().toUtf8());
        port = PulseServer::free_tcp_port();
        start_remote();
        ASSERT_TRUE(remote->running()) << remote->error().toStdString();
    }

    void start_remote()
    {
        remote = std::make_unique<PulseServer>(port);
        remote->add_null_sink(QStringLiteral("far"), QStringLiteral("Garden Bar"), RATE);
    }

    NetworkSpeaker speaker(const QString &sink = QStringLiteral("far")) const
    {
        return *NetworkSpeaker::parse(QStringLiteral("127.0.0.1:%1").arg(port), sink);
    }

    // Velmora's own command line against the local server.
    int velmora(const QStringList &args, QString *out = nullptr) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(VELMORA_EXE), args);
        p.waitForFinished(30000);
        if (out)
            *out = QString::fromUtf8(p.readAll()).trimmed();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    void TearDown() override
    {
        if (_old_appdata.isNull())
            qunsetenv("APPDATA");
        else
            qputenv("APPDATA", _old_appdata);
    }

    bool listed(const QString &sink)
    {
        return local
            .pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
            .contains(sink);
    }

    // Tunnel modules on this computer's server whose sink is `sink`.
    int tunnels(const QString &sink)
    {
        const QString modules = local.pactl(
            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
        return int(modules.count(QStringLiteral("sink_name=") + sink + u' '));
    }

    QTemporaryDir _appdata;
    QByteArray _old_appdata;
    PulseServer local;
    int port = 0;
    std::unique_ptr<PulseServer> remote;
};

TEST_F(NetworkSpeakers_, AddAndRemoveCommandsWithClearErrors)
{
    const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
    const QString sink = speaker().local_sink_name();
    QString out;
    EXPECT_EQ(velmora({QStringLiteral("--add-network-speaker"), host, QStringLiteral("far")}, &out),
              0)
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Garden Bar on 127.0.0.1"))) << out.toStdString();
    // Listed like any speaker, under its description.
    PulseEndpointLayer layer;
    const auto speakers = layer.speakers();
    ASSERT_TRUE(speakers);
    EXPECT_TRUE(std::any_of(speakers->begin(), speakers->end(), [&](const DeviceInfo &d) {
        return d.id == sink && d.name == QStringLiteral("Garden Bar on 127.0.0.1");
    }));
    EXPECT_EQ(velmora({QStringLiteral("--add-network-speaker"), host, QStringLiteral("far")}, &out),
              0);
    EXPECT_TRUE(out.startsWith(QStringLiteral("Already added"))) << out.toStdString();

    // The other server's default speaker when none is named.
    EXPECT_EQ(NetworkSpeakers::add(speaker(QString()), false).ok, true);
    EXPECT_TRUE(listed(speaker(QString()).local_sink_name()));
    // Both on Velmora's list, once each.
    const auto on_list = [] {
        std::vector<QString> sinks;
        for (const NetworkSpeaker &s : NetworkSpeakerList::load())
            sinks.push_back(s.local_sink_name());
        return sinks;
    };
    EXPECT_EQ(on_list(), (std::vector<QString> {sink, speaker(QString()).local_sink_name()}));

    // The other computer's server also listens where it accepts only another address. PipeWire's
    // pulse server (0.3.65) has no address list: it takes auth-ip-acl and accepts every client
    // that reaches the port, so that case is PulseAudio's only.
    const int refusing = PulseServer::free_tcp_port();
    ASSERT_GE(remote->load_module(QStringLiteral("module-native-protocol-tcp"),
                                  {QStringLiteral("listen=127.0.0.1"),
                                   QStringLiteral("port=%1").arg(refusing),
                                   QStringLiteral("auth-ip-acl=10.1.2.3")}),
              0);
    const struct
    {
        QStringList args;
        int code;
        const char *says;
        bool address_list = false;
    } errors[] = {
        {{QStringLiteral("--add-network-speaker"), host, QStringLiteral("nothere")},
         1,
         "has no speaker named 'nothere'"},
        {{QStringLiteral("--add-network-speaker"),
          QStringLiteral("127.0.0.1:%1").arg(PulseServer::free_tcp_port())},
         1,
         "Cannot reach the sound server at 127.0.0.1:"},
        {{QStringLiteral("--add-network-speaker"), QStringLiteral("127.0.0.1:%1").arg(refusing)},
         1,
         "(Access denied)",
         true},
        {{QStringLiteral("--add-network-speaker"), QStringLiteral("127.0.0.1 sink_name=x")},
         2,
         "is not a host name or address"},
        {{QStringLiteral("--add-network-speaker"), host, QStringLiteral("far'")},
         2,
         "is not a speaker name"},
        {{QStringLiteral("--add-network-speaker"), QStringLiteral("127.0.0.1:99999")},
         2,
         "port must be a number from 1 to 65535"},
    };
    for (const auto &e : errors) {
        if (e.address_list && remote->pipewire())
            continue;
        EXPECT_EQ(velmora(e.args, &out), e.code) << e.args.join(' ').toStdString();
        EXPECT_TRUE(out.contains(QString::fromUtf8(e.says))) << out.toStdString();
    }

    EXPECT_EQ(
        velmora({QStringLiteral("--remove-network-speaker"), host, QStringLiteral("far")}, &out), 0)
        << out.toStdString();
    EXPECT_FALSE(listed(sink));
    EXPECT_EQ(on_list(), (std::vector<QString> {speaker(QString()).local_sink_name()}));
    EXPECT_EQ(
        velmora({QStringLiteral("--remove-network-speaker"), host, QStringLiteral("far")}, &out),
        1);
    EXPECT_TRUE(out.contains(QStringLiteral("No speaker of"))) << out.toStdString();
}

// The zone on the tunnel plays the cable's tone on the other computer's speaker without a click;
// when that computer goes away the zone goes Silent and a local zone plays on; when it comes
// back the zone plays there again by itself (on PipeWire through the keeper, as the program
// runs it).
TEST_F(NetworkSpeakers_, ZonePlaysThroughTheTunnelAndComesBackByItself)
{
    local.add_cable(RATE);
    local.add_null_sink(QStringLiteral("near"), QStringLiteral("Near Speakers"), RATE);
    const NetworkSpeakers::Result added = NetworkSpeakers::add(speaker(), false);
    ASSERT_TRUE(added.ok) << added.message.toStdString();
    NetworkSpeakerKeeper keeper(std::chrono::milliseconds(1000)); // as the program runs it
    keeper.start();

    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    engine.zone(0).load_device_id(added.sink_name);
    engine.zone(1).load_device_id(QStringLiteral("near"));
    engine.start();
    engine.set_loopback_source(QStringLiteral("cable"));
    // The reference, the same way without Velmora: the server's own loopback from the cable
    // into a second tunnel of the same kind to the other computer, asking the zone's buffer.
    remote->add_null_sink(QStringLiteral("ref"), QStringLiteral("Garden Reference"), RATE);
    const NetworkSpeakers::Result ref_added
        = NetworkSpeakers::add(speaker(QStringLiteral("ref")), false);
    ASSERT_TRUE(ref_added.ok) << ref_added.message.toStdString();
    const int loopback = local.load_module(QStringLiteral("module-loopback"),
                                           {QStringLiteral("source=cable.monitor"),
                                            QStringLiteral("sink=") + ref_added.sink_name,
                                            QStringLiteral("latency_msec=200")});
    ASSERT_GE(loopback, 0);
    SinkPlayer player(local, QStringLiteral("cable"), two_tone(60.0, RATE, TONE_HZ, TONE_HZ, 0.5f));
    // The tunnel's buffer fills and the follower lands (again while the latency grows).
    EXPECT_TRUE(wait_zones_ready({&engine.zone(0), &engine.zone(1)}, std::chrono::seconds(2),
                                 std::chrono::seconds(20)));

    SourceRecorder far(*remote, QStringLiteral("far.monitor"));
    SourceRecorder far_reference(*remote, QStringLiteral("ref.monitor"));
    SourceRecorder near(local, QStringLiteral("near.monitor"));
    SourceRecorder cable(local, QStringLiteral("cable.monitor")); // the machine's own glitches
    ASSERT_TRUE(far.started());
    ASSERT_TRUE(far_reference.started());
    ASSERT_TRUE(near.started());
    EXPECT_TRUE(wait_until([&] { return far.frames_now() >= std::size_t(8 * RATE); },
                           std::chrono::seconds(20)));
    const Continuity before = continuity_check(channel_of(far.stop(), 0), RATE);
    const Continuity tunnel = continuity_check(channel_of(far_reference.stop(), 0), RATE);
    std::printf("[  FIGURE  ] through the tunnel: %.1f s, amplitude %.2f, clicks %d, dropouts %d; "
                "the loopback through a tunnel beside it: clicks %d, dropouts %d\n",
                before.seconds, before.amplitude, before.clicks, before.dropouts, tunnel.clicks,
                tunnel.dropouts);
    EXPECT_GT(before.seconds, 6.0);
    EXPECT_GT(tunnel.seconds, 6.0) << "the reference played";
    EXPECT_NEAR(before.amplitude, 0.5 * 0.8, 0.1) << "the zone's volume of 0.8";
    // Judged against the reference: it shares the two servers, the tunnel's kind and the
    // machine's stalls. PipeWire's tunnel clicks on its own, at random, about once in 8 s on
    // either stream (in 50 takes, 51 clicks through the zone and 59 through the reference), so
    // two takes' counts differ by two or more in about one take in eight; a zone that starves
    // its tunnel (a buffer too short for it) clicks twice a second. A dropout is the program's:
    // a follower that jumped once its tunnel had filled left one 20-30 ms dropout seconds in, on
    // every run.
    EXPECT_LE(before.dropouts, tunnel.dropouts);
    EXPECT_LE(before.clicks, glitch_allowance(tunnel, 4));
    local.unload_module(loopback);
    NetworkSpeakers::remove(speaker(QStringLiteral("ref")));

    remote.reset(); // the other computer goes away
    EXPECT_TRUE(wait_until([&] { return engine.zone(0).state() == ZonePlayer::State::Silent; },
                           std::chrono::milliseconds(10000)));
    EXPECT_TRUE(
        wait_until([&] { return !listed(added.sink_name); }, std::chrono::milliseconds(10000)));
    QThread::msleep(2000);
    EXPECT_EQ(engine.zone(1).state(), ZonePlayer::State::Playing);

    start_remote(); // it comes back on the same address
    ASSERT_TRUE(remote->running());
    EXPECT_TRUE(
        wait_until([&] { return listed(added.sink_name); }, std::chrono::milliseconds(15000)));
    EXPECT_TRUE(wait_until([&] { return engine.zone(0).state() == ZonePlayer::State::Playing; },
                           std::chrono::milliseconds(15000)));
    EXPECT_TRUE(
        wait_zones_ready({&engine.zone(0)}, std::chrono::seconds(2), std::chrono::seconds(20)));
    SourceRecorder again(*remote, QStringLiteral("far.monitor"));
    ASSERT_TRUE(again.started());
    EXPECT_TRUE(wait_until([&] { return again.frames_now() >= std::size_t(5 * RATE); },
                           std::chrono::seconds(20)));
    const Continuity after = continuity_check(channel_of(again.stop(), 0), RATE);
    EXPECT_NEAR(after.amplitude, 0.5 * 0.8, 0.1) << "plays on the speaker that came back";

    // The local zone played on through all of it.
    const std::vector<float> near_sound = channel_of(near.stop(), 0);
    const Continuity local_zone = continuity_check(near_sound, RATE);
    const Continuity reference = continuity_check(channel_of(cable.stop(), 0), RATE);
    std::printf("[  FIGURE  ] local zone meanwhile: %.1f s, clicks %d, dropouts %d, gap windows "
                "%d; the cable itself: clicks %d, dropouts %d\n",
                local_zone.seconds, local_zone.clicks, local_zone.dropouts, local_zone.gap_windows,
                reference.clicks, reference.dropouts);
    // It played from start to end, every second of it. How clean is not judged here: this
    // stretch also starts a sound server and its clients, which on a busy 2-core machine starve
    // any stream now and then (the bench measures a local zone beside the network speaker).
    EXPECT_GT(local_zone.seconds, 15.0);
    for (std::size_t at = 0; at + RATE <= near_sound.size(); at += RATE) {
        const std::vector<float> second(near_sound.begin() + long(at),
                                        near_sound.begin() + long(at + RATE));
        EXPECT_GT(peak(second), 0.2) << "silent in second " << at / RATE;
    }
    engine.stop();
    keeper.stop();
    NetworkSpeakers::remove(speaker());
}

// The other computer goes away and comes back. PulseAudio's tunnel reconnects by itself: its
// module stays loaded meanwhile and Velmora loads nothing. PipeWire unloads its tunnel; Velmora
// loads it again once the other computer answers, and the speaker plays there again. One tunnel
// at every moment either way.
TEST_F(NetworkSpeakers_, ASpeakerIsLoadedAgainOnceItsComputerAnswersAndNeverTwice)
{
    const NetworkSpeakers::Result added = NetworkSpeakers::add(speaker(), false);
    ASSERT_TRUE(added.ok) << added.message.toStdString();
    NetworkSpeakerKeeper keeper(std::chrono::milliseconds(1000));
    keeper.start();
    int most = 0; // the most tunnels seen at once
    const auto count = [&] {
        const int n = tunnels(added.sink_name);
        most = std::max(most, n);
        return n;
    };

    remote.reset(); // the other computer goes away
    EXPECT_TRUE(
        wait_until([&] { return !listed(added.sink_name); }, std::chrono::milliseconds(10000)));
    if (local.pipewire()) {
        EXPECT_TRUE(wait_until([&] { return count() == 0; }, std::chrono::milliseconds(10000)))
            << "PipeWire unloads the tunnel";
    }
    // A few of the keeper's looks while the other computer is away: nothing is loaded.
    EXPECT_FALSE(wait_until([&] { return count() != (local.pipewire() ? 0 : 1); },
                            std::chrono::milliseconds(3500)));
    EXPECT_FALSE(listed(added.sink_name));

    start_remote(); // it comes back on the same address
    ASSERT_TRUE(remote->running());
    EXPECT_TRUE(wait_until([&] { return count() >= 1 && listed(added.sink_name); },
                           std::chrono::milliseconds(15000)));
    EXPECT_FALSE(wait_until([&] { return count() != 1; }, std::chrono::milliseconds(3500)))
        << "more looks: it stays loaded once";
    EXPECT_EQ(most, 1);
    EXPECT_EQ(keeper.loaded_again(), local.pipewire() ? 1 : 0);

    // The speaker plays on the other computer again.
    SourceRecorder far(*remote, QStringLiteral("far.monitor"));
    ASSERT_TRUE(far.started());
    SinkPlayer tone(local, added.sink_name, two_tone(4.0, RATE, TONE_HZ, TONE_HZ, 0.5f));
    EXPECT_TRUE(tone.wait());
    EXPECT_TRUE(wait_played_out({&far}));
    EXPECT_NEAR(window_amplitude(channel_of(far.stop(), 0), RATE, TONE_HZ), 0.5, 0.05);
    keeper.stop();
    NetworkSpeakers::remove(speaker());
    EXPECT_FALSE(NetworkSpeakerList::contains(speaker()));
}

// This computer's server restarts (its tunnels are gone with it): the keeper notices the failed
// connection and looks again as soon as the server is back, not at its next regular look.
TEST_F(NetworkSpeakers_, ASpeakerIsLoadedAgainSoonAfterThisComputersServerReturns)
{
    const NetworkSpeakers::Result added = NetworkSpeakers::add(speaker(), false);
    ASSERT_TRUE(added.ok) << added.message.toStdString();
    NetworkSpeakerKeeper keeper(std::chrono::milliseconds(60000)); // one look at the start
    keeper.start();
    ASSERT_TRUE(wait_until([&] { return listed(added.sink_name); }, std::chrono::milliseconds(5000)));

    ASSERT_TRUE(local.restart(1000));
    // Within a fraction of the regular interval: only the lost connection can have caused it.
    EXPECT_TRUE(wait_until([&] { return keeper.loaded_again() == 1; },
                           std::chrono::milliseconds(15000)));
    EXPECT_EQ(tunnels(added.sink_name), 1);
    EXPECT_TRUE(listed(added.sink_name));
    keeper.stop();
    NetworkSpeakers::remove(speaker());
}

// A zone's extra delay, measured on the real server: two zones on the two sides of one speaker,
// one of them 300 ms later, so one recording holds both and no clocks need lining up. A steady
// sine first: the held-back zone keeps that much more sound waiting, and plays it without a gap.
TEST(ZoneDelay, AZonesDelaySettingHoldsItBackByThatMuch)
{
    PulseServer server;
    if (!server.running())
        GTEST_SKIP() << "no private PulseAudio server";
    server.add_cable(RATE);
    server.add_null_sink(QStringLiteral("room"), QStringLiteral("Room Speakers"), RATE);
    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    engine.zone(0).load_device_id(QStringLiteral("room"));
    engine.zone(0).set_channel(QStringLiteral("left"));
    engine.zone(1).load_device_id(QStringLiteral("room"));
    engine.zone(1).set_channel(QStringLiteral("right"));
    engine.zone(1).set_delay_ms(300);
    engine.start();
    engine.set_loopback_source(QStringLiteral("cable"));
    ASSERT_TRUE(wait_zones_ready({&engine.zone(0), &engine.zone(1)}, std::chrono::seconds(1)));
    SourceRecorder room(server, QStringLiteral("room.monitor"));
    ASSERT_TRUE(room.started());
    std::vector<float> signal = two_tone(5.0, RATE, TONE_HZ, TONE_HZ, 0.5f);
    const std::vector<float> burst = noise_burst(2.0, RATE, 0.5);
    signal.insert(signal.end(), burst.begin(), burst.end());
    SinkPlayer player(server, QStringLiteral("cable"), signal);
    ASSERT_TRUE(player.wait());
    EXPECT_TRUE(wait_played_out({&room})) << "the held-back zone played the burst too";
    const std::vector<float> rec = room.stop();
    engine.stop();
    const std::vector<float> left = channel_of(rec, 0);
    const std::vector<float> right = channel_of(rec, 1);
    // The burst: the first loud sample after the left zone's sine has ended.
    const long sine_start = first_above(left, 0.1f);
    ASSERT_GE(sine_start, 0);
    long quiet = sine_start;
    while (quiet + 2400 < long(left.size())
           && peak(std::vector<float>(left.begin() + quiet, left.begin() + quiet + 2400)) > 0.1)
        quiet += 2400;
    const std::vector<float> after_sine(left.begin() + quiet, left.end());
    const long start = quiet + first_above(after_sine, 0.1f);
    ASSERT_GT(start, quiet) << "the left zone played the burst";
    const std::vector<float> ref(left.begin() + start, left.begin() + start + 480);
    const std::vector<float> rest(right.begin() + start, right.end());
    const long lag = best_lag(ref, rest, std::size_t(0.5 * RATE));
    ASSERT_GE(lag, 0);
    const double ms = 1000.0 * double(lag) / RATE;
    const Continuity held(continuity_check(
        std::vector<float>(right.begin() + sine_start, right.begin() + start - RATE / 10), RATE));
    std::printf("[  FIGURE  ] zone delay setting 300 ms: measured %.1f ms; the held zone's sine: "
                "%.1f s, clicks %d, gap windows %d\n",
                ms, held.seconds, held.clicks, held.gap_windows);
    // The follower lands each output within a millisecond or two of its target; both share
    // one device, so only the setting parts them.
    EXPECT_NEAR(ms, 300.0, 5.0);
    EXPECT_GT(held.seconds, 4.0);
    // A ring too small for the delay drops a block in every few (dozens of clicks); a busy
    // machine may starve a stream once.
    EXPECT_LE(held.clicks_in_sound, 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
