// Start-up pieces that need no window: Qt's message filter, the window's size rules and the
// command line of the real executable (without a display).
#include "app/main_window.h"
#include "app/startup.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// The filter returns an optional line: a value carries the "[Qt] " prefix, an empty optional means
// the message is swallowed. Both severity and text decide, so the table needs rows that differ in
// only one of them.
TEST(QtMessageFilter, DropsComInitNoiseAndShowsWarnings)
{
    struct Case
    {
        QtMsgType type;
        const char *text;
        const char *expected; // nullptr: dropped
    };
    // The lower-case "oleinitialize" row shows that matching is case-sensitive: it passes, while
    // "OleInitialize" is dropped. A critical message is dropped too when it carries a COM
    // initialisation word, and debug and info rows are dropped although their text is harmless.
    const Case cases[] = {
        {QtWarningMsg, "OleInitialize() failed", nullptr},
        {QtWarningMsg, "oleinitialize is not the exact word",
         "[Qt] oleinitialize is not the exact word"},
        {QtWarningMsg, "CoInitialize has not been called", nullptr},
        {QtCriticalMsg, "COINIT_APARTMENTTHREADED clash", nullptr},
        {QtWarningMsg, "QPixmap: no image", "[Qt] QPixmap: no image"},
        {QtCriticalMsg, "socket failed", "[Qt] socket failed"},
        {QtDebugMsg, "debug chatter", nullptr},
        {QtInfoMsg, "info chatter", nullptr},
    };
    for (const Case &c : cases) {
        const auto line = startup::_qt_message_line(c.type, QString::fromUtf8(c.text));
        // The fallback text makes a wrongly dropped message show up as a readable mismatch,
        // without dereferencing an empty optional.
        if (c.expected)
            EXPECT_EQ(line.value_or(QStringLiteral("<dropped>")).toStdString(), c.expected);
        else
            EXPECT_FALSE(line.has_value()) << c.text;
    }
}

TEST(QtMessageFilter, InstalledHandlerWritesToStandardError)
{
    // The handler is process-wide, so the old one is kept and put back before the expectation;
    // later tests then log as before.
    const QtMessageHandler previous = qInstallMessageHandler(startup::_qt_message_handler);
    testing::internal::CaptureStderr();
    qWarning("disk almost full");
    qWarning("CoInitializeEx failed");
    qDebug("not shown");
    const std::string err = testing::internal::GetCapturedStderr();
    qInstallMessageHandler(previous);
    // Full equality covers three things at once: the newline is added, the CoInitializeEx warning
    // is gone and the debug line is gone.
    EXPECT_EQ(err, "[Qt] disk almost full\n");
}

TEST(MainWindowSize, FollowsTheAvailableAreaAndTheScale)
{
    struct Case
    {
        QSize available;
        QSize initial;
        QSize minimum;
    };
    // Sizes mix rounding and truncation. At 0.82 the width 1049.6 becomes 1050, while the height
    // limit 640.64 becomes 640. The third row has scale 1040 / 1080, so the minimum is 866.67 by
    // 597.04, giving 867 by 597.
    const Case cases[] = {
        // scale 0.82: px(1280) = 1050 < 1120; 0.88 × 728 = 640.64 < px(860) = 705
        {{1366, 728}, {1050, 640}, {738, 508}},
        // scale 1.0
        {{1920, 1080}, {1280, 860}, {900, 620}},
        // a 1080 screen with a task bar: 0.96296…; px(1280) = 1233, 0.88 × 1040 = 915.2
        {{1920, 1040}, {1233, 828}, {867, 597}},
    };
    for (const Case &c : cases) {
        // Both size functions read the shared scale, so it has to be set before either is called.
        theme::detail::set_scale(theme::scale_for_height(c.available.height()));
        EXPECT_EQ(MainWindow::initial_size(c.available), c.initial) << c.available.width();
        EXPECT_EQ(MainWindow::minimum_size(), c.minimum) << c.available.width();
    }
    // Resets the shared scale for later tests; the two checks below also depend on it, since they
    // expect the unscaled 1280 by 860.
    theme::detail::set_scale(1.0);
    EXPECT_EQ(MainWindow::initial_size(std::nullopt), QSize(1280, 860));
    // A default QSize is invalid (-1 by -1) and must be treated like having no screen area at all.
    EXPECT_EQ(MainWindow::initial_size(QSize()), QSize(1280, 860));
}

struct ProcessResult
{
    // Stays -1 when the process failed to start or ran out of time; -2 marks a crash, so neither
    // is mistaken for an ordinary exit code.
    int code = -1;
    QString out;
    QString err;
};

// The real executable, without any display: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset.
ProcessResult run_velmora(const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // Lives until the function returns, so the folder exists for the whole run of the child
    // process.
    QTemporaryDir home;
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("APPDATA"), home.path());
    // Names a socket inside the fresh, empty folder, so no sound server can answer there even if
    // the machine runs one.
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + home.path() + "/none");
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.start(QStringLiteral(VELMORA_EXE), args);
    ProcessResult result;
    if (!proc.waitForFinished(30000)) {
        // Waiting after the kill reaps the child before the QProcess is destroyed.
        proc.kill();
        proc.waitForFinished();
        return result;
    }
    result.code = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -2;
    result.out = QString::fromUtf8(proc.readAllStandardOutput());
    result.err = QString::fromUtf8(proc.readAllStandardError());
    return result;
}

TEST(CommandLine, InformationOptionsNeedNoDisplay)
{
    const ProcessResult version = run_velmora({QStringLiteral("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, QStringLiteral("Velmora 2.0\n"));

    const ProcessResult help = run_velmora({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--list-devices"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--version")));

    // Qt's own options are let through to the information options.
    const ProcessResult with_qt_option = run_velmora(
        {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-v")});
    EXPECT_EQ(with_qt_option.code, 0);
    EXPECT_EQ(with_qt_option.out, QStringLiteral("Velmora 2.0\n"));

    // No sound server here: the listing reports it and still needs no display.
    const ProcessResult list = run_velmora({QStringLiteral("--list-devices")});
    // The exit code itself is left open; only "did not finish" (-1) and "crashed" (-2) are ruled
    // out.
    EXPECT_NE(list.code, -1);
    EXPECT_NE(list.code, -2) << list.err.toStdString();
    EXPECT_TRUE(list.out.startsWith(QStringLiteral("Speakers:"))) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains(QStringLiteral("Microphones:")));
}

TEST(CommandLine, UnknownOptionIsRefusedWithoutADisplay)
{
    const ProcessResult run = run_velmora({QStringLiteral("--no-such-option")});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("no-such-option"))) << run.err.toStdString();
}

} // namespace
