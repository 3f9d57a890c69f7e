// What headless mode says about its remote control: the key only on a terminal (never into a
// journal), and the address worked out again when a route appears, with the line printed again
// and the QR image rewritten. The route is played by an address source the test controls.
#include "app/remote_announcer.h"
#include "audio/engine/zone_player.h"
#include "remote/remote_controller.h"
#include "remote/remote_key.h"
#include "tests/support/wait_until.h"

#include "qr_decode.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Four zone players and a running remote controller on a loopback port, its key (or none, with
// open access) in a temporary folder.
struct Remote
{
    explicit Remote(bool open)
    {
        for (int i = 0; i < 4; ++i) {
            zones.push_back(std::make_unique<ZonePlayer>(i));
            list.push_back(zones.back().get());
        }
        remote::detail::ServeOptions options;
        options.loopback_only = true;
        controller = std::make_unique<RemoteController>(
            list, nullptr, QString(), 0, options,
            remote::RemoteAccess {open, dir.filePath(QStringLiteral("remote_key"))});
        EXPECT_TRUE(controller->start_server());
        key = open ? QString() : remote::RemoteKey(controller->key_path()).load();
    }

    QString url(const QString &ip) const
    {
        const QString base = QStringLiteral("http://%1:%2").arg(ip).arg(controller->server_port());
        return key.isEmpty() ? base : base + QStringLiteral("/?key=") + key;
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<ZonePlayer>> zones;
    std::vector<ZonePlayer *> list;
    std::unique_ptr<RemoteController> controller;
    QString key;
};

int mode_of(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

struct Case
{
    const char *what;
    bool terminal;
    bool open;
};

class RemoteAnnouncerOutput : public ::testing::TestWithParam<Case>
{
};

TEST_P(RemoteAnnouncerOutput, TheKeyIsPrintedOnlyToATerminal)
{
    const Case &c = GetParam();
    Remote r(c.open);
    RemoteAnnouncer::Options options;
    options.terminal = c.terminal;
    options.address = [] { return QStringLiteral("192.168.1.23"); };
    options.qr_path = r.dir.filePath(QStringLiteral("remote-qr.png"));
    RemoteAnnouncer announcer(*r.controller, options);
    testing::internal::CaptureStdout();
    announcer.start();
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string url = r.url(QStringLiteral("192.168.1.23")).toStdString();
    if (c.terminal || c.open) {
        EXPECT_EQ(out, "[Remote] " + url + "\n");
    } else {
        EXPECT_EQ(out.find(r.key.toStdString()), std::string::npos) << out;
        const std::string base
            = "[Remote] http://192.168.1.23:" + std::to_string(r.controller->server_port()) + " ";
        EXPECT_EQ(out.rfind(base, 0), 0u) << out;
        for (const QString &named : {options.qr_path, r.controller->key_path(),
                                     QStringLiteral("velmora --remote-address")})
            EXPECT_NE(out.find(named.toStdString()), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    // The image holds the whole address whatever the line says, for the user only.
    EXPECT_EQ(decode_qr(QImage(options.qr_path)).toStdString(), url);
    EXPECT_EQ(mode_of(options.qr_path), 0600);
}

const Case CASES[] = {
    {"journal, key", false, false},
    {"terminal, key", true, false},
    {"journal, open access", false, true},
};

INSTANTIATE_TEST_SUITE_P(Table, RemoteAnnouncerOutput, ::testing::ValuesIn(CASES),
                         [](const auto &info) {
                             std::string name = info.param.what;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(RemoteAnnouncerAddress, ARouteThatAppearsIsAnnouncedAgainAndTheImageRewritten)
{
    Remote r(false);
    // Booted before the network: no route yet, so the loopback address.
    QString route = QStringLiteral("127.0.0.1");
    RemoteAnnouncer::Options options;
    options.terminal = true;
    options.address = [&route] { return route; };
    options.check_ms = 50;
    options.qr_path = r.dir.filePath(QStringLiteral("remote-qr.png"));
    RemoteAnnouncer announcer(*r.controller, options);
    testing::internal::CaptureStdout();
    announcer.start();
    EXPECT_EQ(decode_qr(QImage(options.qr_path)), r.url(QStringLiteral("127.0.0.1")));

    route = QStringLiteral("192.168.1.23"); // the network comes up
    const bool seen = test_support::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return announcer.address() == route;
        },
        5s);
    // Later looks that find the same address say nothing more.
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(seen);
    EXPECT_EQ(out,
              "[Remote] " + r.url(QStringLiteral("127.0.0.1")).toStdString() + "\n[Remote] "
                  + r.url(QStringLiteral("192.168.1.23")).toStdString() + "\n");
    EXPECT_EQ(decode_qr(QImage(options.qr_path)), r.url(QStringLiteral("192.168.1.23")));
}

} // namespace
