#include "app/startup.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int velmora_main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sends the audio of a virtual cable to up to four output zones."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption list_devices(
        QStringLiteral("list-devices"),
        QStringLiteral("Print the speakers and microphones the endpoint layer sees, and exit."));
    parser.addOption(list_devices);
    parser.process(app);

    if (parser.isSet(list_devices)) {
        std::fputs("Speakers:\nMicrophones:\n", stdout);
        return 0;
    }
    return 0;
}
