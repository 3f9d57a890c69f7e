/*
 * Lets start-up go on or ends it, depending on whether the cable is present. When it is missing,
 * run() picks one of two message boxes by looking for the installer file, and the installer is
 * started only through the launcher passed in. Nothing checks for the cable again afterwards, so a
 * fresh start of the program has to find it.
 */
#include "app/cable_gate.h"

#include "app/message_box_look.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

namespace cable_gate {

QString installer_path()
{
    return QDir(data_dir()).filePath(QStringLiteral("VBCable/") + QLatin1String(INSTALLER_NAME));
}

QString install_text()
{
    return QStringLiteral(
        "<b style='font-size:14px'>One-time audio driver setup</b><br><br>"
        "Velmora needs <b>VB-Audio Cable</b> to capture audio.<br><br>"
        "Click <b>Install Driver</b> to install it now — this only happens once.<br>"
        "After installing, restart Velmora.");
}

QString download_text(const QString &download_url)
{
    // The address is a setting: escaped so that it shows as text and cannot add markup.
    return QStringLiteral("<b style='font-size:14px'>VB-Audio Cable not found</b><br><br>"
                          "Please download and install VB-Audio Cable from:<br><b>")
        + download_url.toHtmlEscaped() + QStringLiteral("</b><br><br>Then restart Velmora.");
}

void launch_detached(const QString &path)
{
    // The path goes in as the program with an empty argument list, so spaces in it need no
    // quoting.
    QProcess::startDetached(path, {}, QFileInfo(path).absolutePath());
}

std::optional<int> run(bool cable_present, const QString &installer, const QString &download_url,
                       const Launcher &launch)
{
    if (cable_present)
        return std::nullopt;

    QMessageBox box;
    prepare_message_box(box, QStringLiteral("Velmora — Audio Driver Required"),
                        QMessageBox::Information);

    // A missing file and a folder of that name both lead to the download text.
    if (QFileInfo(installer).isFile()) {
        box.setText(install_text());
        QPushButton *install
            = box.addButton(QStringLiteral("Install Driver"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Exit"), QMessageBox::RejectRole);
        box.exec();
        // An empty Launcher would throw when called, so it is tested first.
        if (box.clickedButton() == install && launch)
            launch(installer);
    } else {
        box.setText(download_text(download_url));
        box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.exec();
    }
    // Also 0 after a launch, as the installer may still be running.
    return 0;
}

} // namespace cable_gate
