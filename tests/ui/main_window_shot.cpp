// Screenshot helper for the README: shows the program's main window as start-up does, opens the
// settings popup of zone 2, picks the device that zone 1 plays (so the conflict message shows)
// and saves the screen area of the window, the popup included, as PNG:
//   main_window_shot OUTPUT.png [RESOURCE_DIR]
// With VELMORA_SHOT_POPUP=0 in the environment the window is taken without the popup.
// RESOURCE_DIR is where the program's "Logos" folder lies (the program's own folder).
// Run it where the program would run (an X display, a sound server, a config.json); the
// screenshot script does that under Xvfb with a private PulseAudio server.
#include "app/main_window.h"
#include "audio/engine/audio_engine.h"
#include "ui/resources.h"
#include "ui/theme.h"
#include "ui/zone_card.h"
#include "ui/zone_settings_popup.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int SETTLE_MS = 3000; // meters moving, the window laid out and painted
constexpr int POPUP_MS = 800;

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [RESOURCE_DIR]\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QApplication app(argc, argv);
    if (argc > 2)
        resources::detail::set_resource_dir(QString::fromLocal8Bit(argv[2]));
    theme::_init_scale();
    theme::install_app_style();

    MainWindow window;
    window.show();
    int result = 1;
    QTimer::singleShot(SETTLE_MS, &window, [&] {
        // Zone 2's card: its gear is in sight on any screen, and its popup leaves the AUX bar
        // in view where the screen allows.
        ZoneCard *card = qEnvironmentVariable("VELMORA_SHOT_POPUP") == QLatin1String("0")
            ? nullptr
            : window.zone_cards.value(1);
        if (card) {
            card->gear_btn->click();
            if (ZoneSettingsPopup *popup = card->_popup) {
                const int taken = popup->dev_combo->findData(window.engine->zone(0).device_id());
                if (taken > 0)
                    popup->dev_combo->setCurrentIndex(taken);
            }
        }
        QTimer::singleShot(POPUP_MS, &window, [&, card] {
            // The window and the popup, which may reach below the window (it is placed under
            // the gear and not moved to fit), within the screen.
            QRect area = window.frameGeometry();
            if (card && card->_popup)
                area |= card->_popup->frameGeometry();
            area &= window.screen()->geometry();
            const QPixmap shot
                = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
            result = shot.save(output) ? 0 : 1;
            std::printf("%s %s (%dx%d, scale %.2f)\n", result == 0 ? "Saved" : "Could not save",
                        qPrintable(output), shot.width(), shot.height(), theme::scale());
            if (card && card->_popup)
                card->_popup->close();
            app.quit();
        });
    });
    app.exec();
    return result;
}
