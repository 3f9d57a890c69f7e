// The virtual-cable gate: which box, which buttons, exit code 0, and the set-up program started
// (detached, for real) only on "Install Driver".
#include "app/cable_gate.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// What the box showed, copied while it was open so the test can compare it after the gate has
// returned. The defaults for modality, parent and icon are the opposite of what the tests expect,
// so a value that was never recorded cannot pass.
struct SeenBox
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons; // "text:role"
    QString style;
    bool modal = false;
    bool has_parent = true;
};

// Once the gate's box is up: records what it shows, then `act` answers it.
void answer_box(SeenBox &seen, std::function<void(QMessageBox &)> act)
{
    // Has to be queued before the gate is run: the gate blocks while its box is open, and the
    // timer fires inside the box's event loop. `seen` is held by reference and must outlive that,
    // while `act` is copied.
    QTimer::singleShot(0, [&seen, act] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no modal message box";
            return;
        }
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.style = box->styleSheet();
        seen.modal = box->isModal();
        seen.has_parent = box->parentWidget() != nullptr;
        // The role is stored as its number, so an accept button labelled "OK" is recorded as
        // "OK:0".
        for (QAbstractButton *b : box->buttons())
            seen.buttons << b->text() + QLatin1Char(':') + QString::number(box->buttonRole(b));
        // Answering comes last because it may close the box, and by then everything has been read
        // from it.
        act(*box);
    });
}

// Looks for the exact label; a missing button is recorded as a failure.
void click(QMessageBox &box, const QString &text)
{
    for (QAbstractButton *b : box.buttons())
        if (b->text() == text) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
}

// Puts a small executable shell script where the installer is expected, so the launch can be
// tested without installing anything.
QString make_installer(const QTemporaryDir &dir, const QString &marker)
{
    const QString path = dir.filePath(QStringLiteral("VBCable/") + cable_gate::INSTALLER_NAME);
    // Opening a file for writing does not create its folders, so the folder has to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // Records its working directory, proving it ran from its own folder.
    f.write(QStringLiteral("#!/bin/sh\npwd > '%1'\n").arg(marker).toUtf8());
    // Closed before anyone runs it: the text must have reached the file, and Linux refuses to
    // execute a file that is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// An empty result means that the program may go on starting, in contrast to exit code 0 in the
// other cases. No answer is queued here, because no box may appear.
TEST(CableGate, CablePresentShowsNothing)
{
    int launches = 0;
    const auto code = cable_gate::run(true, QStringLiteral("/nonexistent"), QStringLiteral("x"),
                                      [&](const QString &) { ++launches; });
    EXPECT_FALSE(code.has_value());
    EXPECT_EQ(launches, 0);
}

// Goes through four ways of answering the same box. They all end the program with code 0, but only
// the install button hands the installer's path to the launcher.
TEST(CableGate, InstallerBesideTheProgramOffersInstallOrExit)
{
    QTemporaryDir dir;
    const QString installer = make_installer(dir, dir.filePath(QStringLiteral("ran")));

    struct Answer
    {
        const char *name;
        std::function<void(QMessageBox &)> act;
        bool launches;
    };
    // Escape and closing the window have to act like Exit, so neither may start the installer.
    const Answer answers[] = {
        {"Install Driver", [](QMessageBox &b) { click(b, QStringLiteral("Install Driver")); },
         true},
        {"Exit", [](QMessageBox &b) { click(b, QStringLiteral("Exit")); }, false},
        {"Escape", [](QMessageBox &b) { QTest::keyClick(&b, Qt::Key_Escape); }, false},
        {"closed", [](QMessageBox &b) { b.close(); }, false},
    };
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.name);
        QStringList launched;
        SeenBox seen;
        answer_box(seen, a.act);
        const auto code = cable_gate::run(false, installer, QStringLiteral("https://example.test/"),
                                          [&](const QString &p) { launched << p; });
        // Stops here if no box was seen, as the remaining fields would then hold only their
        // defaults.
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(code, std::optional<int>(0));
        EXPECT_EQ(launched, a.launches ? QStringList {installer} : QStringList {});

        EXPECT_EQ(seen.title, QStringLiteral("Velmora — Audio Driver Required"));
        EXPECT_EQ(seen.icon, QMessageBox::Information);
        EXPECT_EQ(seen.text, cable_gate::install_text());
        EXPECT_EQ(seen.buttons,
                  (QStringList {QStringLiteral("Install Driver:%1").arg(QMessageBox::AcceptRole),
                                QStringLiteral("Exit:%1").arg(QMessageBox::RejectRole)}));
        EXPECT_TRUE(seen.modal);
        EXPECT_FALSE(seen.has_parent);
        // Two colour values are enough to show that the style sheet is set on the box itself.
        EXPECT_TRUE(seen.style.contains(QStringLiteral("#111120")));
        EXPECT_TRUE(seen.style.contains(QStringLiteral("#dde1f0")));
    }
    // The loop compared the box only with this function's result; the wording itself is fixed
    // here, once.
    EXPECT_EQ(cable_gate::install_text(),
              QStringLiteral("<b style='font-size:14px'>One-time audio driver setup</b><br><br>"
                             "Velmora needs <b>VB-Audio Cable</b> to capture audio.<br><br>"
                             "Click <b>Install Driver</b> to install it now — this only happens "
                             "once.<br>After installing, restart Velmora."));
}

// The path handed over does not exist in the new folder, so the box has a single button and shows
// the address, and the launcher is not called.
TEST(CableGate, NoInstallerPointsToTheDownloadPage)
{
    QTemporaryDir dir;
    QStringList launched;
    SeenBox seen;
    answer_box(seen, [](QMessageBox &b) { click(b, QStringLiteral("OK")); });
    const auto code = cable_gate::run(false, dir.filePath(QStringLiteral("VBCable/missing")),
                                      QStringLiteral("https://vb-audio.com/Cable/"),
                                      [&](const QString &p) { launched << p; });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(code, std::optional<int>(0));
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(seen.buttons, QStringList {QStringLiteral("OK:%1").arg(QMessageBox::AcceptRole)});
    EXPECT_EQ(seen.text,
              QStringLiteral("<b style='font-size:14px'>VB-Audio Cable not found</b><br><br>"
                             "Please download and install VB-Audio Cable from:<br>"
                             "<b>https://vb-audio.com/Cable/</b><br><br>Then restart Velmora."));
    // The address is a setting: shown as text, never as markup.
    EXPECT_EQ(cable_gate::download_text(QStringLiteral("<i>x</i>")).count(QStringLiteral("<i>")),
              0);
}

// No launcher is passed, so the gate's own default one runs and starts a real process.
TEST(CableGate, InstallDriverStartsTheSetUpProgramDetached)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QString installer = make_installer(dir, marker);
    SeenBox seen;
    answer_box(seen, [](QMessageBox &b) { click(b, QStringLiteral("Install Driver")); });
    EXPECT_EQ(cable_gate::run(false, installer, QStringLiteral("x")), std::optional<int>(0));

    // The process is detached and leaves no handle to wait on, so the test polls for its result
    // for up to 10 seconds. It looks at the size and not at mere existence, because the shell
    // creates the file for the redirection before pwd has written to it.
    QDeadlineTimer deadline(10000);
    while (!QFileInfo(marker).size() && !deadline.hasExpired())
        QTest::qWait(20);
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the set-up program did not run";
    // Trimming removes the line break that pwd adds.
    EXPECT_EQ(QString::fromLocal8Bit(f.readAll()).trimmed(), QFileInfo(installer).absolutePath());
}

TEST(CableGate, InstallerPathIsBesideTheExecutable)
{
    EXPECT_EQ(cable_gate::installer_path(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/VBCable/")
                  + cable_gate::INSTALLER_NAME);
}

} // namespace
