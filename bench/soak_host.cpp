// The program's main window as start-up shows it, with the remote control started (as a click
// on the header's Remote button does, the dialog then closed), running until SIGTERM or SIGINT,
// which save and quit as in the program. Used by bench/soak.sh to watch a long run:
//   velmora_soak_host RESOURCE_DIR
// RESOURCE_DIR is where the program's "Logos" folder lies (the program's own folder).
#include "app/main_window.h"
#include "ui/resources.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int REMOTE_AFTER_MS = 1000;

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
    QApplication::setStyle(QStringLiteral("Fusion"));
    app.setStyleSheet(theme::_build_app_style());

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
    return app.exec();
}
