// The main window as a user runs it, for the autosave test: it loads config.json from APPDATA,
// starts its remote control on a free loopback port and prints "port N" then "ready". Each line
// "card ZONE PERCENT" on standard input moves that zone card's volume slider; "done" follows.
// The test kills it with SIGKILL, so only what the window saved by itself is on disk.
#include "app/main_window.h"
#include "audio/engine/audio_engine.h"
#include "remote/remote_controller.h"
#include "ui/theme.h"
#include "ui/zone_card.h"

#include <QApplication>
#include <QSlider>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>

#include <unistd.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    theme::install_app_style();
    MainWindow window;
    window.show();

    remote::detail::ServeOptions options;
    options.loopback_only = true;
    // Open access: the test is about saving, not about the key, and sends none.
    window._remote
        = std::make_unique<RemoteController>(window.engine->zone_list(), &window, QString(), 0,
                                             options, remote::RemoteAccess {true, {}});
    window._on_remote_btn_clicked();
    std::printf("port %d\nready\n", window._remote->server_port());
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[128] = {};
        if (!std::fgets(line, sizeof line, stdin)) {
            input.setEnabled(false);
            return;
        }
        int zone = -1, percent = -1;
        if (std::sscanf(line, "card %d %d", &zone, &percent) == 2 && zone >= 0
            && zone < window.zone_cards.size())
            window.zone_cards[zone]->vol_slider->setValue(percent);
        std::puts("done");
        std::fflush(stdout);
    });
    return QApplication::exec();
}
