#include "guide/first_run.h"

#include "guide/user_guide.h"
#include "platform/app_settings.h"
#include "platform/setup_flag.h"

#include <QDesktopServices>
#include <QUrl>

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
    QObject::connect(g, &UserGuide::finished, g, std::move(open_main_window));
    g->show();
    return g;
}

} // namespace guide
