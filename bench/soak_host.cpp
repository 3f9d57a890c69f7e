// The program's main window as start-up shows it, with the remote control started (as a click
// on the header's Remote button does, the dialog then closed), running until SIGTERM or SIGINT,
// which save and quit as in the program. Every few seconds it does what a user does now and
// then: opens and closes zone 2's settings popup, mutes or unmutes zone 4 (which has no device)
// and makes the window narrow or wide. As the program does, it loads the network speakers of its
// list again when the sound server has dropped them. Used by bench/soak.sh to watch a long run:
//   velmora_soak_host RESOURCE_DIR
// RESOURCE_DIR is where the program's "Logos" folder lies (the program's own folder).
#include "app/main_window.h"
#include "audio/network/network_speaker_keeper.h"
#include "ui/resources.h"
#include "ui/theme.h"
#include "ui/zone_card.h"
#include "ui/zone_settings_popup.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int REMOTE_AFTER_MS = 1000;
constexpr int ACTION_MS = 2500;

// One user action per call, in turn.
void act(MainWindow &window, int step)
{
    ZoneCard *card = window.zone_cards.value(1);
    ZoneCard *kitchen = window.zone_cards.value(3);
    switch (step % 4) {
    case 0:
        if (card)
            card->gear_btn->click();
        break;
    case 1:
        if (card && card->_popup)
            card->_popup->close();
        break;
    case 2:
        if (kitchen)
            kitchen->mute_btn->click();
        break;
    case 3: {
        const bool narrow = window.width() > MainWindow::minimum_size().width();
        window.resize(narrow ? MainWindow::minimum_size().width() : theme::px(1280),
                      window.height());
        break;
    }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RESOURCE_DIR\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    resources::detail::set_resource_dir(QString::fromLocal8Bit(argv[1]));
    theme::_init_scale();
    theme::install_app_style();

    NetworkSpeakerKeeper network_speakers;
    network_speakers.start();
    MainWindow window;
    window.show();
    QTimer::singleShot(REMOTE_AFTER_MS, &window, [&window] {
        window._remote_btn->click();
        // The remote dialog has done its part once the server runs.
        for (QDialog *dialog : window.findChildren<QDialog *>())
            dialog->close();
        std::printf("[Soak] remote control started\n");
        std::fflush(stdout);
    });
    int step = 0;
    QTimer actions;
    QObject::connect(&actions, &QTimer::timeout, &window, [&] { act(window, step++); });
    actions.start(ACTION_MS);
    return app.exec();
}
