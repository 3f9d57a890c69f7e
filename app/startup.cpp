#include "app/startup.h"

#include "app/cable_gate.h"
#include "app/headless_host.h"
#include "app/main_window.h"
#include "app/network_speaker_command.h"
#include "app/remote_address_command.h"
#include "app/sound_server_gate.h"
#include "audio/backend/audio_devices.h"
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/network/network_speaker_keeper.h"
#include "guide/first_run.h"
#include "platform/app_paths.h"
#include "platform/app_settings.h"
#include "platform/log_text.h"
#include "ui/resources.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>

#include <cstdio>
#include <memory>

namespace {

const QString APP_NAME = QStringLiteral("Velmora");
const QString APP_VERSION = QStringLiteral(VELMORA_VERSION);

// --list-devices: the endpoint layer's speakers and microphones, without a display.
int list_devices()
{
    // One device per line: two spaces, the identifier, a tab, the friendly name (control
    // characters in names escaped, so a name cannot break the format).
    const auto print = [](const char *title, const DeviceList &list) {
        // This goes through stdout while the note about a missing server goes to stderr, so a
        // script reading the list does not have to filter it.
        std::fputs(title, stdout);
        if (list.isEmpty())
            std::fputs("  (none)\n", stdout);
        for (const DeviceInfo &d : list)
            std::fputs(QStringLiteral("  %1\t%2\n")
                           .arg(log_text::escaped(d.id), log_text::escaped(d.name))
                           .toUtf8()
                           .constData(),
                       stdout);
    };
    PulseEndpointLayer layer;
    const devices::DeviceSources sources = devices::live_sources(layer);
    if (!layer.available())
        std::fputs("No sound server could be reached.\n", stderr);
    print("Speakers:\n", devices::speakers(sources));
    print("Microphones:\n", devices::microphones(sources));
    std::fflush(stdout);
    // The exit code tells a script apart an empty list from a server that could not be reached: 0
    // with a server, 1 without.
    return layer.available() ? 0 : 1;
}

// The options and the parser that knows them, made twice in a run: once to look at the raw
// arguments before any application object exists, and once to check what QApplication left over.
// `parser` has to stay the first member, because the initialisers of `help` and `version` already
// call it and members are initialised in the order of their declaration.
struct CommandLine
{
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption list_devices {
        QStringLiteral("list-devices"),
        QStringLiteral("Print the speakers and microphones the sound server offers, and exit.")};
    QCommandLineOption headless {
        QStringLiteral("headless"),
        QStringLiteral("Run without a window (no display needed): play the zones and serve the "
                       "remote control. Its address is printed with its key only on a terminal; "
                       "otherwise see --remote-address.")};
    QCommandLineOption remote_address {
        QStringLiteral("remote-address"),
        QStringLiteral("Print the remote control's address with its key (what its QR code "
                       "holds), and exit. Run it as the user the remote control runs as.")};
    QCommandLineOption add_speaker {
        QStringLiteral("add-network-speaker"),
        QStringLiteral("Add the speaker SINK (default: its default speaker) of the sound server "
                       "on another computer, HOST[:PORT] (port 4713 unless given), as a speaker "
                       "of this computer, and exit."),
        QStringLiteral("HOST[:PORT]")};
    QCommandLineOption remove_speaker {
        QStringLiteral("remove-network-speaker"),
        QStringLiteral("Remove a speaker added with --add-network-speaker (the same HOST[:PORT] "
                       "and SINK), and exit."),
        QStringLiteral("HOST[:PORT]")};
    QCommandLineOption persistent {
        QStringLiteral("persistent"),
        QStringLiteral("With --add-network-speaker: load the speaker again at every start of "
                       "the sound server.")};

    // The help and version options are made by the parser and kept so that isSet() can ask for
    // them. With parse() they have no effect of their own; velmora_main() acts on them.
    CommandLine() : help(parser.addHelpOption()), version(parser.addVersionOption())
    {
        parser.setApplicationDescription(
            QStringLiteral("Sends the audio of a virtual cable to up to four output zones."));
        parser.addOption(list_devices);
        parser.addOption(headless);
        parser.addOption(remote_address);
        parser.addOption(add_speaker);
        parser.addOption(remove_speaker);
        parser.addOption(persistent);
        parser.addPositionalArgument(QStringLiteral("SINK"),
                                     QStringLiteral("With --add-network-speaker or "
                                                    "--remove-network-speaker: the speaker's "
                                                    "name on the other computer."),
                                     QStringLiteral("[SINK]"));
    }

    // The network speaker commands: the exit code, or nullopt when none was asked for.
    std::optional<int> network_speaker()
    {
        const QStringList rest = parser.positionalArguments();
        // The first positional argument is the sink; an empty string stands for none given.
        const QString sink = rest.isEmpty() ? QString() : rest.constFirst();
        // Adding is tested first, so it wins when both options are present. The persistent flag
        // matters only here.
        if (parser.isSet(add_speaker))
            return network_speaker_command::add(parser.value(add_speaker), sink,
                                                parser.isSet(persistent));
        if (parser.isSet(remove_speaker))
            return network_speaker_command::remove(parser.value(remove_speaker), sink);
        return std::nullopt;
    }
};

// The unknown option names that are not QApplication's own command-line options.
QStringList ours_unknown(const QStringList &unknown)
{
    // Names are listed without their dashes, as the parser reports them. QApplication has not run
    // yet at this point, so its options look unknown to the parser: from "style" and "foo" only
    // "foo" is returned. A Qt option absent from this list is refused before QApplication can see
    // it.
    static const QStringList qt_options = {
        QStringLiteral("platform"),
        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),
        QStringLiteral("qmljsdebugger"),
        QStringLiteral("qwindowgeometry"),
        QStringLiteral("geometry"),
        QStringLiteral("qwindowicon"),
        QStringLiteral("icon"),
        QStringLiteral("qwindowtitle"),
        QStringLiteral("title"),
        QStringLiteral("reverse"),
        QStringLiteral("session"),
        QStringLiteral("display"),
        QStringLiteral("name"),
        QStringLiteral("style"),
        QStringLiteral("stylesheet"),
        QStringLiteral("widgetcount"),
        QStringLiteral("nograb"),
        QStringLiteral("dograb"),
        QStringLiteral("sync"),
        QStringLiteral("visual"),
        QStringLiteral("fn"),
        QStringLiteral("font"),
        QStringLiteral("bg"),
        QStringLiteral("background"),
        QStringLiteral("fg"),
        QStringLiteral("foreground"),
        QStringLiteral("btn"),
        QStringLiteral("button"),
        QStringLiteral("im"),
        QStringLiteral("inputstyle"),
        QStringLiteral("dialogs"),
        QStringLiteral("fontengine"),
        QStringLiteral("testability"),
    };
    QStringList ours;
    for (const QString &name : unknown)
        if (!qt_options.contains(name))
            ours << name;
    return ours;
}

// --headless: the engine and the remote control on a QCoreApplication, with no display.
int run_headless(int argc, char *argv[])
{
    // Unbuffered, so that lines show up at once even when stdout is a pipe or a log file. It has
    // to come before the first output on the stream.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(APP_NAME);
    QCoreApplication::setApplicationVersion(APP_VERSION);
    qInstallMessageHandler(startup::_qt_message_handler);
    // A folder that cannot be made is reported, and the run goes on without it.
    if (!ensure_app_dir())
        std::printf("[Config] Cannot create the application folder %s\n", qPrintable(app_dir()));
    // Network speakers whose tunnel the sound server dropped come back while this runs.
    NetworkSpeakerKeeper network_speakers;
    network_speakers.start();
    // Made after the keeper and therefore destroyed before it, when the event loop has ended.
    HeadlessHost host;
    host.start();
    return QCoreApplication::exec();
}

// The first window: the setup guide on the first start (the main window follows when the
// guide finishes), else the main window at once. The main window is held for the rest of the run.
void open_first_window(std::unique_ptr<MainWindow> &main_window)
{
    // The callback may run long after this function has returned, when the guide finishes. It
    // captures the caller's pointer by reference, so that variable must live until the event loop
    // ends.
    guide::run_first_run_handover([&main_window] {
        main_window = std::make_unique<MainWindow>();
        main_window->show();
    });
}

} // namespace

namespace startup {

// Decides what is shown, apart from the writing, so it can be checked without capturing stderr.
// The two texts are tested before the type, so a match is dropped at any level; "CoInitialize
// failed" matches "coinit" because case is ignored. Debug and info messages are dropped, and a
// warning "x" becomes "[Qt] x".
std::optional<QString> _qt_message_line(QtMsgType type, const QString &message)
{
    if (message.contains(QLatin1String("OleInitialize"))
        || message.contains(QLatin1String("coinit"), Qt::CaseInsensitive))
        return std::nullopt;
    // Fatal messages are shown too: Qt aborts right after them, and without the line the
    // process would end without a reason.
    if (type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg)
        return std::nullopt;
    return QStringLiteral("[Qt] ") + message;
}

void _qt_message_handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (const auto line = _qt_message_line(type, message)) {
        // Converted to the local encoding for the terminal and written with its length in one
        // call, line end included.
        const QByteArray bytes = line->toLocal8Bit() + '\n';
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
        // After a fatal message Qt aborts the process, so the line must leave the buffer now.
        std::fflush(stderr);
    }
}

} // namespace startup

int velmora_main(int argc, char *argv[])
{
    // Options that need no display are handled before any GUI exists.
    bool headless = false;
    {
        CommandLine cli;
        QStringList args;
        // The program name in argv[0] goes in too, because parse() takes the first item as that
        // and skips it.
        for (int i = 0; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        // Qt's own options (-platform, -style ...) are taken by QApplication later; anything
        // else unknown is refused here, where no display is needed for the message.
        cli.parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        // parse() only records what it finds, whereas process() would print a message and end the
        // program itself. That leaves the unknown names to be sorted into Qt's and the rest.
        cli.parser.parse(args);
        const QStringList unknown = ours_unknown(cli.parser.unknownOptionNames());
        if (!unknown.isEmpty()) {
            std::fprintf(stderr, "Unknown option '%s'. Try --help.\n",
                         qPrintable(unknown.constFirst()));
            return 1;
        }
        // The parser adds "help-all" along with the help option but returns just the latter, so it
        // is asked for by name.
        const bool help
            = cli.parser.isSet(cli.help) || cli.parser.isSet(QStringLiteral("help-all"));
        const bool speaker_command
            = cli.parser.isSet(cli.add_speaker) || cli.parser.isSet(cli.remove_speaker);
        const bool remote_address = cli.parser.isSet(cli.remote_address);
        // The one-shot commands share a QCoreApplication, which needs no display. Their order
        // below sets the priority: "--version --list-devices" prints the version and exits, and
        // "--headless" has no effect next to any of them.
        if (help || cli.parser.isSet(cli.version) || cli.parser.isSet(cli.list_devices)
            || speaker_command || remote_address) {
            QCoreApplication core(argc, argv);
            QCoreApplication::setApplicationName(APP_NAME);
            QCoreApplication::setApplicationVersion(APP_VERSION);
            if (help) {
                std::fputs(qPrintable(cli.parser.helpText()), stdout);
                return 0;
            }
            if (cli.parser.isSet(cli.version)) {
                std::printf("%s %s\n", qPrintable(APP_NAME), qPrintable(APP_VERSION));
                return 0;
            }
            // The dereference relies on speaker_command being true exactly when one of the two
            // options is set; network_speaker() returns a code for both. A new speaker option has
            // to be added in both places.
            if (speaker_command)
                return *cli.network_speaker();
            if (remote_address)
                return remote_address_command::print();
            // The one command left once the others have been ruled out.
            return list_devices();
        }
        // Copied out because the parser ends with this block.
        headless = cli.parser.isSet(cli.headless);
    }

    // Branches off before anything that belongs to the window is set up; run_headless() makes its
    // own application object, and a process may have just one at a time.
    if (headless)
        return run_headless(argc, argv);

    // A value set by the user is kept. It has to be in the environment before QApplication is
    // made, since Qt reads its logging rules while starting.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.qpa.windows=false");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!ensure_app_dir())
        std::printf("[Config] Cannot create the application folder %s\n", qPrintable(app_dir()));

    // Installed before QApplication, so that messages from its construction go through the filter
    // as well.
    qInstallMessageHandler(startup::_qt_message_handler);
    // Qt 6 always scales by the screen's device pixel ratio; AA_EnableHighDpiScaling is gone.

    QApplication app(argc, argv);
    theme::_init_scale();
    QApplication::setApplicationName(APP_NAME);
    QApplication::setApplicationVersion(APP_VERSION);
    {
        // Arguments QApplication did not take as its own must be ours.
        CommandLine cli;
        // QApplication has removed the options it knows from its argument list. An option it did
        // not take, even one let through by ours_unknown(), makes process() print an error and end
        // the program here.
        cli.parser.process(app);
    }
    theme::install_app_style();

    const QString icon = resources::_resource(QStringLiteral("Logos/") + resources::ICON_FILE);
    // Without the file the window keeps the default icon.
    if (QFileInfo(icon).isFile())
        QApplication::setWindowIcon(QIcon(icon));

#ifdef Q_OS_LINUX
    // A value is the exit code and ends the run; nullopt means that a server answered.
    if (const auto code = sound_server_gate::run())
        return *code;
#endif
    bool cable = false;
    {
        PulseEndpointLayer layer; // only for this look; the window makes its own
        cable = devices::_detect_vbaudio(devices::live_sources(layer));
    }
    // Called whether or not a cable was found; as with the gate above, a returned code ends the
    // run.
    if (const auto code
        = cable_gate::run(cable, cable_gate::installer_path(), app_settings::cable_download_url()))
        return *code;

    NetworkSpeakerKeeper network_speakers;
    network_speakers.start();
    // Declared after the application and the keeper, so the window is destroyed before both;
    // widgets must not outlive QApplication. It may still be null when the event loop starts,
    // while the setup guide is open.
    std::unique_ptr<MainWindow> main_window;
    open_first_window(main_window);
    return QApplication::exec();
}
