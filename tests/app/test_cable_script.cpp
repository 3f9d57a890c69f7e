// The Linux cable set-up script that the gate starts: against a private sound server it
// creates the cable now and for later logins, the cable check then finds it, and running it
// again changes nothing. With --second it makes the second cable beside the first, in either
// order, each once.
#include "audio/backend/audio_devices.h"
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "tests/support/pulse_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <vector>

using test_support::PulseServer;

namespace {

struct ProcessResult
{
    int code = -1;
    QString out;
    QString err;
};

// `config_home` is the script's XDG_CONFIG_HOME; empty: HOME/.config.
ProcessResult run_script(const QString &home, const QString &pulse_server,
                         const QStringList &args = {}, const QString &config_home = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"),
               config_home.isEmpty() ? home + QStringLiteral("/.config") : config_home);
    env.insert(QStringLiteral("PULSE_SERVER"), pulse_server);
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")); // no notify-send tricks
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.start(QStringLiteral(VELMORA_CABLE_SCRIPT), args);
    ProcessResult result;
    if (!proc.waitForFinished(30000))
        return result;
    result.code = proc.exitCode();
    result.out = QString::fromUtf8(proc.readAllStandardOutput());
    result.err = QString::fromUtf8(proc.readAllStandardError());
    return result;
}

// A missing file reads as an empty text, which the next function uses to decide that it must look
// in the second place.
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

// One of the two cables: the script's arguments for it, its devices' names and descriptions.
struct Cable
{
    QStringList args;
    const char *sink, *source, *in_desc, *out_desc;
};
const Cable FIRST {{},
                   "velmora_cable",
                   "velmora_cable_out",
                   "CABLE Input (Velmora Virtual Cable)",
                   "CABLE Output (Velmora Virtual Cable)"};
const Cable SECOND {{QStringLiteral("--second")},
                    "velmora_cable_b",
                    "velmora_cable_b_out",
                    "CABLE B Input",
                    "CABLE B Output"};

// Every sink and source of the server whose name starts with "velmora_cable" (monitors left
// out), as "name: description", sorted: a duplicate or a stray device shows as a difference.
QStringList cable_devices(const PulseServer &server)
{
    QStringList found;
    for (const char *kind : {"sinks", "sources"}) {
        QString name;
        const QString listing = server.pactl({QStringLiteral("list"), QLatin1String(kind)});
        for (const QString &raw : listing.split(u'\n')) {
            const QString line = raw.trimmed();
            if (line.startsWith(QLatin1String("Name: ")))
                name = line.mid(6);
            else if (line.startsWith(QLatin1String("Description: "))
                     && name.startsWith(QLatin1String("velmora_cable"))
                     && !name.endsWith(QLatin1String(".monitor")))
                found << name + QStringLiteral(": ") + line.mid(13);
        }
    }
    found.sort();
    return found;
}

QStringList devices_of(const std::vector<const Cable *> &cables)
{
    QStringList want;
    for (const Cable *c : cables) {
        want << QLatin1String(c->sink) + QStringLiteral(": ") + QString::fromUtf8(c->in_desc)
             << QLatin1String(c->source) + QStringLiteral(": ") + QString::fromUtf8(c->out_desc);
    }
    want.sort();
    return want;
}

// Every file of the persistent set-up under `config_home` (PulseAudio's default.pa, PipeWire's
// pulse drop-ins): relative path -> content.
std::map<QString, QString> persisted_files(const QString &config_home)
{
    const QDir dir(config_home);
    std::map<QString, QString> files;
    if (dir.exists(QStringLiteral("pulse/default.pa")))
        files[QStringLiteral("pulse/default.pa")]
            = read_file(dir.filePath(QStringLiteral("pulse/default.pa")));
    QDirIterator it(dir.filePath(QStringLiteral("pipewire/pipewire-pulse.conf.d")), QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        files[dir.relativeFilePath(path)] = read_file(path);
    }
    return files;
}

// How often the persistent set-up loads `cable`'s sink, its source and each description.
// Backslashes are dropped first: default.pa escapes the spaces, the drop-in the quotes.
std::vector<int> persisted_counts(const std::map<QString, QString> &files, const Cable &cable)
{
    QString all;
    for (const auto &[path, text] : files)
        all += text + u'\n';
    all.remove(u'\\');
    const auto count = [&all](const QString &what) { return int(all.count(what)); };
    const auto described = [](const char *desc) {
        return QStringLiteral("device.description=\"%1\"").arg(QString::fromUtf8(desc));
    };
    return {count(QStringLiteral("sink_name=%1 ").arg(QLatin1String(cable.sink))),
            count(QStringLiteral("source_name=%1 ").arg(QLatin1String(cable.source))),
            count(described(cable.in_desc)), count(described(cable.out_desc))};
}

// The server's modules, one line each (trimmed: pactl ends each line with a tab).
QStringList modules(const PulseServer &server)
{
    QStringList lines
        = server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})
              .split(u'\n');
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}

// Checks the state before the script, after its first run and after a second one, all against the
// same server and home folder.
TEST(CableScript, CreatesTheCableNowAndForLaterLoginsOnce)
{
    PulseServer server;
    if (!server.running())
        GTEST_SKIP() << "no PulseAudio: " << server.error().toStdString();
    // An ordinary output is added first, so the check that finds no cable has a real device to
    // reject.
    server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
    PulseEndpointLayer layer;
    // These sources are made once and used again after the script has run. They must then show the
    // cable, so they have to ask the server at the time of each call.
    const devices::DeviceSources found = devices::live_sources(layer);
    EXPECT_FALSE(devices::_detect_vbaudio(found));

    QTemporaryDir home;
    const ProcessResult first = run_script(home.path(), server.address());
    EXPECT_EQ(first.code, 0) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("Restart Velmora"))) << first.out.toStdString();

    // pactl gives a view of the server that does not depend on the program's own device code.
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

    // Both halves must be stored for later logins: the sink that programs play into and the source
    // that offers its sound for recording.
    const QString persisted = persistent_config(home.path());
    EXPECT_TRUE(persisted.contains(QStringLiteral("module-null-sink sink_name=velmora_cable")))
        << persisted.toStdString();
    EXPECT_TRUE(persisted.contains(QStringLiteral("module-remap-source")));

    // Again: no second cable, no second block.
    const QString modules_before = server.pactl(
        {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    // The short module list includes each module's index, so unloading and loading a module again
    // would show up as a difference, just like a second cable.
    const ProcessResult second = run_script(home.path(), server.address());
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(
        server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}),
        modules_before);
    EXPECT_EQ(persistent_config(home.path()), persisted);
}

// The address names a socket that does not exist, so nothing can be created right away. The script
// still has to succeed and write the persistent part, and the test needs no PulseAudio to run.
TEST(CableScript, WithoutASoundServerItPreparesTheNextLogin)
{
    QTemporaryDir home;
    const ProcessResult run
        = run_script(home.path(), QStringLiteral("unix:") + home.path() + "/none");
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.contains(QStringLiteral("next login"))) << run.out.toStdString();
    EXPECT_TRUE(persistent_config(home.path()).contains(QStringLiteral("velmora_cable")));
}

// Each cable in turn, the second beside the first or alone before it: each run adds its own
// cable now and for later logins, leaves what was there (devices, modules, every line of the
// persistent set-up) as it was, and running all again changes nothing. The persistent set-up
// is written into the server's own configuration folder, so on PipeWire a restart of the
// session is the next login and shows what it loads; PulseAudio's test server reads no
// default.pa, there the text is checked.
TEST(CableScript, SecondCableBesideTheFirstInEitherOrder)
{
    struct Order
    {
        const char *what;
        std::vector<const Cable *> runs;
    };
    const Order orders[] = {
        {"the second beside the first", {&FIRST, &SECOND}},
        {"the second alone, then the first", {&SECOND, &FIRST}},
    };
    for (const Order &order : orders) {
        SCOPED_TRACE(order.what);
        PulseServer server;
        if (!server.running())
            GTEST_SKIP() << "no sound server: " << server.error().toStdString();
        QTemporaryDir home;
        const QString config = server.home() + QStringLiteral("/config");
        const auto run = [&](const Cable &c) {
            return run_script(home.path(), server.address(), c.args, config);
        };

        std::vector<const Cable *> made;
        for (const Cable *cable : order.runs) {
            SCOPED_TRACE(cable->sink);
            const QStringList modules_before = modules(server);
            const std::map<QString, QString> files_before = persisted_files(config);
            const ProcessResult r = run(*cable);
            EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
            EXPECT_TRUE(r.out.contains(QStringLiteral("is installed."))) << r.out.toStdString();
            made.push_back(cable);

            EXPECT_EQ(cable_devices(server), devices_of(made));
            const QStringList modules_after = modules(server);
            for (const QString &m : modules_before)
                EXPECT_TRUE(modules_after.contains(m)) << m.toStdString();
            const std::map<QString, QString> files = persisted_files(config);
            for (const auto &[path, text] : files_before) {
                EXPECT_TRUE(files.count(path) && files.at(path).startsWith(text))
                    << path.toStdString();
            }
            for (const Cable *c : {&FIRST, &SECOND}) {
                const int want = std::count(made.begin(), made.end(), c);
                EXPECT_EQ(persisted_counts(files, *c), std::vector<int>(4, want)) << c->sink;
            }
        }

        const QStringList modules_before = modules(server);
        const std::map<QString, QString> files_before = persisted_files(config);
        for (const Cable *cable : order.runs)
            EXPECT_EQ(run(*cable).code, 0) << cable->sink;
        EXPECT_EQ(modules(server), modules_before);
        EXPECT_EQ(persisted_files(config), files_before);

        if (server.pipewire()) {
            ASSERT_TRUE(server.restart(200));
            const QStringList want = devices_of(made);
            test_support::wait_until([&] { return cable_devices(server) == want; },
                                     std::chrono::seconds(10));
            EXPECT_EQ(cable_devices(server), want) << "after the next login";
        }
    }
}

// The arguments: --second alone, or none; anything else is refused with the usage line before
// anything is written. Without a sound server --second prepares the next login only.
TEST(CableScript, ArgumentsTable)
{
    struct Case
    {
        QStringList args;
        int code;
        const char *out; // contained in standard output
        const char *err; // standard error, exactly
        std::vector<int> second_persisted, first_persisted;
    };
    const char *usage = "Usage: velmora-cable-setup.sh [--second]\n";
    const std::vector<int> none(4, 0), once(4, 1);
    const Case cases[] = {
        {{QStringLiteral("--second")}, 0, "will be loaded at the next login.", "", once, none},
        {{QStringLiteral("--bogus")}, 2, "", usage, none, none},
        {{QStringLiteral("second")}, 2, "", usage, none, none},
        {{QString()}, 2, "", usage, none, none},
        {{QStringLiteral("--second"), QStringLiteral("--second")}, 2, "", usage, none, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QTemporaryDir home;
        const ProcessResult r
            = run_script(home.path(), QStringLiteral("unix:") + home.path() + "/none", c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.out.contains(QLatin1String(c.out))) << r.out.toStdString();
        EXPECT_EQ(r.err.toStdString(), c.err);
        const auto files = persisted_files(home.path() + QStringLiteral("/.config"));
        EXPECT_EQ(persisted_counts(files, SECOND), c.second_persisted);
        EXPECT_EQ(persisted_counts(files, FIRST), c.first_persisted);
        if (c.code != 0) {
            EXPECT_FALSE(QDir(home.path() + QStringLiteral("/.config")).exists());
        }
    }
}

} // namespace
