#include "guide/first_run.h"

#include "guide/user_guide.h"
#include "platform/app_settings.h"
#include "platform/setup_flag.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include <memory>
#include <utility>

namespace guide {

bool _is_first_run()
{
    return !setup_flag::is_done();
}

void _mark_setup_done()
{
    setup_flag::mark_done();
}

void open_help_page()
{
    QDesktopServices::openUrl(QUrl::fromUserInput(app_settings::help_url()));
}

UserGuide *run_first_run_handover(std::function<void()> open_main_window)
{
    if (!_is_first_run()) {
        open_main_window();
        return nullptr;
    }
    auto *g = new UserGuide(true);
    g->setAttribute(Qt::WA_DeleteOnClose);
    auto finished = std::make_shared<bool>(false);
    QObject::connect(g, &UserGuide::finished, g, [finished, open = std::move(open_main_window)] {
        *finished = true;
        open();
    });
    // Closed without finishing: no window is left, so the program ends, also when the
    // application does not quit on its last window by itself.
    QObject::connect(g, &QObject::destroyed, QCoreApplication::instance(), [finished] {
        if (!*finished)
            QCoreApplication::quit();
    });
    g->show();
    return g;
}

} // namespace guide
