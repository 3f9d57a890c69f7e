// The GoogleTest main of the widget tests: one QApplication for the whole run (offscreen unless
// QT_QPA_PLATFORM says otherwise), with the style and style sheet that start-up installs.
#include "ui/theme.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theme::install_app_style();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
