#include "app/config/config_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <random>

#include <signal.h>

namespace {

// A file that can't be opened gives the same empty array as an empty file.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool start_host(QProcess &host, const char *mode, const QString &path)
{
    host.start(QStringLiteral(VELMORA_SAVE_HOST), {QString::fromLatin1(mode), path});
    if (!host.waitForStarted(5000))
        return false;
    // Output can arrive in pieces, so this waits for a full line; each wait has its own 10 s
    // limit.
    while (!host.canReadLine())
        if (!host.waitForReadyRead(10000))
            return false;
    return host.readLine().trimmed() == "ready";
}

} // namespace

// A process killed at any moment while saving leaves a complete config.json: the old one or
// the new one, never a mix or an empty file.
TEST(ConfigSaveKill, KillDuringSavesNeverLeavesAnInvalidFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    // The fixed seed repeats the same delays, 0 to 40 ms inclusive, on every run.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> delay_ms(0, 40);
    // All rounds share one path, so later hosts start on the file a killed one left.
    for (int round = 0; round < 25; ++round) {
        QProcess host;
        ASSERT_TRUE(start_host(host, "loop", path)) << "round " << round;
        QThread::msleep(delay_ms(gen));
        ::kill(pid_t(host.processId()), SIGKILL);
        ASSERT_TRUE(host.waitForFinished(5000));
        QString error;
        const auto doc = ConfigFile::parse(read_all(path), &error);
        ASSERT_TRUE(doc) << "round " << round << ": " << error.toStdString();
        ASSERT_EQ(doc->at("zones").size(), 4u);
        ASSERT_EQ(doc->at("mics").size(), 2u);
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(doc->at("zones").at(0).at("name").get<std::string>().rfind("run ", 0), 0u);
    }
}

// SIGTERM and SIGINT save the state the program holds at that moment, then end it normally.
TEST(ConfigSaveKill, TerminationSavesTheCurrentState)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.json"));
        QFile seed(path);
        ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
        // The only seeded zone has idx 1, so it is expected second in the saved list, after the
        // host's changed zone.
        seed.write(R"({"zones": [{"idx": 1, "name": "Terrace", "volume": 0.4}]})");
        seed.close();

        QProcess host;
        ASSERT_TRUE(start_host(host, "wait", path));
        ::kill(pid_t(host.processId()), sig);
        ASSERT_TRUE(host.waitForFinished(10000));
        // A process ended by the signal's default action would report CrashExit here.
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << sig;
        EXPECT_EQ(host.exitCode(), 0) << sig;

        const auto doc = ConfigFile::parse(read_all(path));
        ASSERT_TRUE(doc) << sig;
        const auto &zones = doc->at("zones");
        EXPECT_EQ(zones.at(0).at("name"), "changed \xf0\x9f\x8e\xb5");
        EXPECT_EQ(zones.at(0).at("volume"), 0.25);
        EXPECT_EQ(zones.at(1).at("name"), "Terrace"); // loaded values survive
        EXPECT_EQ(zones.at(1).at("volume"), 0.4);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
                  QStringList {QStringLiteral("config.json")});
    }
}

// A signal ignored by whoever started the program (nohup ignores SIGHUP) stays ignored.
TEST(ConfigSaveKill, IgnoredHangupStaysIgnored)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    QProcess host;
    // An ignored signal stays ignored across exec, which also keeps the process id, so the signals
    // below reach the host and not a shell.
    host.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("trap '' HUP; exec \"$0\" wait \"$1\""),
                QStringLiteral(VELMORA_SAVE_HOST), path});
    ASSERT_TRUE(host.waitForStarted(5000));
    while (!host.canReadLine())
        ASSERT_TRUE(host.waitForReadyRead(10000));
    ::kill(pid_t(host.processId()), SIGHUP);
    // Here the 500 ms timeout is the expected result.
    EXPECT_FALSE(host.waitForFinished(500)); // still running, nothing saved
    // No file was seeded, so its existence proves a save.
    EXPECT_FALSE(QFile::exists(path));
    ::kill(pid_t(host.processId()), SIGTERM);
    ASSERT_TRUE(host.waitForFinished(10000));
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(path));
}
