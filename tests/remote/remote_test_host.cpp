// A stand-in for the main window's remote side, for browser and load tests: four zone players
// (no devices), the real remote controller and server on a loopback port, and the 300 ms sync
// tick. Prints "PORT <n>" once the server listens; runs until its standard input closes.
//
// usage: remote_test_host [port [logo]]   (port 0, the default: any free port; logo: an image
// file for the page, default the program's logo lookup)
#include "audio/zone_player.h"
#include "remote/remote_controller.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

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

    remote::detail::ServeOptions options;
    options.loopback_only = true;
    RemoteController remote(list, nullptr, logo, port, options);
    remote._on_remote_btn_clicked();
    if (!remote.server_running()) {
        std::fprintf(stderr, "remote_test_host: the server could not start on port %d\n", port);
        return 1;
    }
    std::printf("PORT %d\n", remote.server_port());
    std::fflush(stdout);

    // The main window's tick, without cards.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&remote] { remote.apply_pending_changes(); });
    tick.start(300);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QApplication::quit();
        }
    });
    return app.exec();
}
