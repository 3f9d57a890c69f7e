// Screenshot helper for the scenes (run under X11 by scripts/screenshot_scenes.sh): shows the
// main window as start-up does, then saves
//   OUT_DIR/scenes-menu.png      the header with its scenes menu open,
//   OUT_DIR/schedule-dialog.png  the schedule dialog,
// starts the remote control and writes its address (host 127.0.0.1, key included) to the file
// named by VELMORA_SHOT_URL_FILE, and waits until a file of that name with ".done" appended
// exists (the script takes the phone page meanwhile), at most 60 s.
//   scenes_shot OUT_DIR [RESOURCE_DIR]
#include "app/main_window.h"
#include "app/scene_badge.h"
#include "app/scene_menu.h"
#include "app/scene_session.h"
#include "app/schedule_dialog.h"
#include "remote/remote_controller.h"
#include "scenes/scene_manager.h"
#include "ui/resources.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int SETTLE_MS = 3000;
constexpr int SHOW_MS = 700;

bool save(const QRect &area, QScreen *screen, const QString &path)
{
    const QRect on_screen = area & screen->geometry();
    const QPixmap shot = screen->grabWindow(0, on_screen.x(), on_screen.y(), on_screen.width(),
                                            on_screen.height());
    const bool ok = shot.save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "Saved" : "Could not save", qPrintable(path), shot.width(),
                shot.height());
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR [RESOURCE_DIR]\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QApplication app(argc, argv);
    if (argc > 2)
        resources::detail::set_resource_dir(QString::fromLocal8Bit(argv[2]));
    theme::_init_scale();
    theme::install_app_style();

    MainWindow window;
    window.show();
    int result = 0;
    QTimer::singleShot(SETTLE_MS, &window, [&] {
        SceneMenu *menu = window._scene_menu;
        menu->rebuild();
        menu->popup(window._scene_badge->mapToGlobal(QPoint(0, window._scene_badge->height())));
        QTimer::singleShot(SHOW_MS, &window, [&, menu] {
            // The top of the window, down to a little below the menu.
            QRect area = window.frameGeometry();
            area.setBottom(menu->frameGeometry().bottom() + 24);
            result |= save(area, window.screen(), out.filePath(QStringLiteral("scenes-menu.png")))
                ? 0
                : 1;
            menu->close();

            SceneManager *manager = window._scenes->manager();
            QStringList names;
            for (const Scene &scene : manager->scenes())
                names << scene.name;
            auto *dialog = new ScheduleDialog(manager->schedule(), names, &window);
            dialog->show();
            QTimer::singleShot(SHOW_MS, &window, [&, dialog] {
                result |= save(dialog->frameGeometry(), window.screen(),
                               out.filePath(QStringLiteral("schedule-dialog.png")))
                    ? 0
                    : 1;
                dialog->close();

                window._remote->start_server();
                QUrl url(window._remote->page_url());
                url.setHost(QStringLiteral("127.0.0.1"));
                const QString url_file = qEnvironmentVariable("VELMORA_SHOT_URL_FILE");
                QFile file(url_file);
                if (url_file.isEmpty() || !file.open(QIODevice::WriteOnly)) {
                    app.exit(result | 1);
                    return;
                }
                file.write(url.toString().toUtf8());
                file.close();
                auto *wait = new QTimer(&window);
                auto *elapsed = new QElapsedTimer;
                elapsed->start();
                QObject::connect(wait, &QTimer::timeout, &window, [&, url_file, elapsed] {
                    if (QFile::exists(url_file + QStringLiteral(".done"))
                        || elapsed->elapsed() > 60000) {
                        delete elapsed;
                        app.exit(result);
                    }
                });
                wait->start(200);
            });
        });
    });
    const int code = app.exec();
    return code;
}
