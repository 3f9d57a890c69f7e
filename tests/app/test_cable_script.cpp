// The Linux cable set-up script that the gate starts: against a private PulseAudio server it
// creates the cable now and for later logins, the cable check then finds it, and running it
// again changes nothing.
#include "audio/backend/audio_devices.h"
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "tests/support/pulse_server.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

using test_support::PulseServer;

namespace {

struct ProcessResult
{
    int code = -1;
    QString out;
};

ProcessResult run_script(const QString &home, const QString &pulse_server)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("PULSE_SERVER"), pulse_server);
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")); // no notify-send tricks
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.start(QStringLiteral(VELMORA_CABLE_SCRIPT), {});
    ProcessResult result;
    if (!proc.waitForFinished(30000))
        return result;
    result.code = proc.exitCode();
    result.out = QString::fromUtf8(proc.readAllStandardOutput());
    return result;
}

QString read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The persistent part: PulseAudio's per-user default.pa, or PipeWire's pulse drop-in.
QString persistent_config(const QString &home)
{
    const QString pa = read_file(home + QStringLiteral("/.config/pulse/default.pa"));
    if (!pa.isEmpty())
        return pa;
    return read_file(
        home + QStringLiteral("/.config/pipewire/pipewire-pulse.conf.d/velmora-cable.conf"));
}

TEST(CableScript, CreatesTheCableNowAndForLaterLoginsOnce)
{
    PulseServer server;
    if (!server.running())
        GTEST_SKIP() << "no PulseAudio: " << server.error().toStdString();
    server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
    PulseEndpointLayer layer;
    const devices::DeviceSources found = devices::live_sources(layer);
    EXPECT_FALSE(devices::_detect_vbaudio(found));

    QTemporaryDir home;
    const ProcessResult first = run_script(home.path(), server.address());
    EXPECT_EQ(first.code, 0) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("Restart Velmora"))) << first.out.toStdString();

    const QString sinks = server.pactl({QStringLiteral("list"), QStringLiteral("sinks")});
    const QString sources = server.pactl({QStringLiteral("list"), QStringLiteral("sources")});
    EXPECT_TRUE(sinks.contains(QStringLiteral("Description: CABLE Input (Velmora Virtual Cable)")));
    EXPECT_TRUE(
        sources.contains(QStringLiteral("Description: CABLE Output (Velmora Virtual Cable)")));
    EXPECT_TRUE(devices::_detect_vbaudio(found));
    const DeviceList speakers = devices::speakers(found);
    EXPECT_TRUE(std::any_of(speakers.begin(), speakers.end(), [](const DeviceInfo &d) {
        return d.id == QStringLiteral("velmora_cable");
    }));

    const QString persisted = persistent_config(home.path());
    EXPECT_TRUE(persisted.contains(QStringLiteral("module-null-sink sink_name=velmora_cable")))
        << persisted.toStdString();
    EXPECT_TRUE(persisted.contains(QStringLiteral("module-remap-source")));

    // Again: no second cable, no second block.
    const QString modules_before = server.pactl(
        {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    const ProcessResult second = run_script(home.path(), server.address());
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(
        server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}),
        modules_before);
    EXPECT_EQ(persistent_config(home.path()), persisted);
}

TEST(CableScript, WithoutASoundServerItPreparesTheNextLogin)
{
    QTemporaryDir home;
    const ProcessResult run
        = run_script(home.path(), QStringLiteral("unix:") + home.path() + "/none");
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.contains(QStringLiteral("next login"))) << run.out.toStdString();
    EXPECT_TRUE(persistent_config(home.path()).contains(QStringLiteral("velmora_cable")));
}

} // namespace
