// A stand-in for the main window's remote side, for browser and load tests: four zone players
// (no devices), the real remote controller and server on a loopback port, and the 300 ms sync
// tick. Prints "PORT <n>" once the server listens, then "URL <address>": the dialog's address
// with its access key, on 127.0.0.1 (the key lives in a temporary folder of the host's own, so
// no real key is touched). A line "new-key" on its standard input makes a new key, as the dialog's
// button does, and prints the new "URL" line. Runs until its standard input closes.
//
// Two scenes are listed, "Lunch" (in force at start) and "Night <i>late</i>"; recalling Night
// sets zone 1's volume to 0.55 and Lunch sets it to 0.8, as the window's recall would.
//
// Two zone sources are offered, the speaker "velmora_cable_2" ("Cable 2 <b>") and the
// microphone "mic:usb_mic" ("USB Mic" with a non-ASCII letter); zone 3 plays "mic:line_gone",
// which is not offered.
//
// usage: remote_test_host [port [logo [open]]]   (port 0, the default: any free port; logo: an
// image file for the page, empty for the program's logo lookup; "open": no access key)
#include "audio/engine/zone_player.h"
#include "remote/remote_controller.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    const QString logo = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const bool open = argc > 3 && QByteArray(argv[3]) == "open";
    QTemporaryDir key_dir;

    // Names that must show literally on the phone, one non-ASCII.
    const QString names[] = {QStringLiteral("Bar <b>Main</b> & Co"), QStringLiteral("Terrace"),
                             QString::fromUtf8("Caf\u00e9 \u2615"), QStringLiteral("Zone 4")};
    std::vector<std::unique_ptr<ZonePlayer>> zones;
    std::vector<ZonePlayer *> list;
    for (int i = 0; i < 4; ++i) {
        zones.push_back(std::make_unique<ZonePlayer>(i, names[i]));
        list.push_back(zones.back().get());
    }
    zones[2]->volume = 0.125f;
    zones[3]->muted = true;
    zones[3]->set_max_volume(0.6f); // the page's slider stops at 60 %
    zones[2]->set_source_id(QStringLiteral("mic:line_gone"));

    remote::detail::ServeOptions options;
    options.loopback_only = true;
    RemoteController remote(list, nullptr, logo, port, options,
                            remote::RemoteAccess {open, key_dir.filePath(QStringLiteral("key"))});
    remote._on_remote_btn_clicked();
    if (!remote.server_running()) {
        std::fprintf(stderr, "remote_test_host: the server could not start on port %d\n", port);
        return 1;
    }
    const QStringList scenes {QStringLiteral("Lunch"), QStringLiteral("Night <i>late</i>")};
    remote.publish_scenes(scenes, scenes[0]);
    remote.set_sources({{QStringLiteral("velmora_cable_2"), QStringLiteral("Cable 2 <b>")},
                        {QStringLiteral("mic:usb_mic"), QString::fromUtf8("USB Mic \u00e9")}});
    QObject::connect(&remote, &RemoteController::scene_recall_requested, [&](const QString &name) {
        if (!scenes.contains(name))
            return;
        zones[1]->volume = name == scenes[1] ? 0.55f : 0.8f;
        remote.publish_scenes(scenes, name);
    });
    const auto print_url = [&remote] {
        QUrl url(remote.page_url());
        url.setHost(QStringLiteral("127.0.0.1"));
        std::printf("URL %s\n", url.toString().toUtf8().constData());
        std::fflush(stdout);
    };
    std::printf("PORT %d\n", remote.server_port());
    print_url();
    std::fflush(stdout);

    // The main window's tick, without cards.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&remote] { remote.apply_pending_changes(); });
    tick.start(300);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QApplication::quit();
        } else if (QByteArray(buffer, int(got)).contains("new-key")) {
            remote._on_new_key();
            print_url();
        }
    });
    return app.exec();
}
