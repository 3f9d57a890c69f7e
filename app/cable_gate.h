#pragma once

#include <QString>

#include <functional>
#include <optional>

// The virtual-cable gate of start-up: without the cable the program shows one message box and
// ends with exit code 0. GUI thread, after the QApplication exists and before any window.
namespace cable_gate {

// The cable's set-up program, looked for in the folder "VBCable" of the program's data folder
// (beside the executable in a build tree, PREFIX/share/velmora when installed). On
// Linux it is Velmora's own script that creates the virtual cable for the current user.
#ifdef Q_OS_WIN
inline constexpr char INSTALLER_NAME[] = "VBCABLE_Setup_x64.exe";
#else
inline constexpr char INSTALLER_NAME[] = "velmora-cable-setup.sh";
#endif

// data_dir()/VBCable/INSTALLER_NAME
QString installer_path();

// The box texts (rich text) for an installer beside the program, and for none.
QString install_text();
QString download_text(const QString &download_url);

// Starts `path` detached, with its own folder as working directory; no wait, no result check.
void launch_detached(const QString &path);

using Launcher = std::function<void(const QString &path)>;

// With the cable present: nullopt, start-up goes on. Without it: shows the modal box (with
// "Install Driver"/"Exit" when `installer` exists, else the download text with "OK"), runs
// `launch` with the installer when "Install Driver" was chosen, and returns the exit code 0.
std::optional<int> run(bool cable_present, const QString &installer, const QString &download_url,
                       const Launcher &launch = launch_detached);

} // namespace cable_gate
