// Qt Test main for the zone control widgets: one QApplication on the offscreen platform with
// the application style sheet installed as the program does, then every test class in turn.
#include "tests/ui/zone_controls_tests.h"
#include "ui/theme.h"

#include <QApplication>
#include <QTest>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theme::install_app_style();
    int failures = 0;
    for (auto make : {make_vu_meter_test, make_zone_card_test, make_zone_settings_popup_test,
                      make_mic_bar_test, make_elided_widgets_test, make_zone_source_test})
        failures += QTest::qExec(make().get(), argc, argv);
    return failures == 0 ? 0 : 1;
}
