/*
 * Rebuilds the page address from the settings, the key file and this computer's network address,
 * and prints it.
 */
#include "app/remote_address_command.h"

#include "platform/app_settings.h"
#include "remote/remote_controller.h"
#include "remote/remote_key.h"
#include "remote/remote_support.h"

#include <QDir>

#include <cstdio>

namespace remote_address_command {

int print()
{
    const remote::RemoteAccess access = remote::RemoteAccess::from_settings();
    const remote::RemoteKey file(access.key_file);
    // Only read: a missing or damaged key is the running remote control's to replace.
    const QString key = access.open_lan ? QString() : file.load();
    // An empty key has two meanings here. With open_lan it is intended and the address is printed
    // without one; otherwise the file gave no key, and the command ends with 1 rather than print
    // an address that lacks it.
    if (!access.open_lan && key.isEmpty()) {
        std::fprintf(stderr,
                     "No remote control key in %s yet: it is made when the remote control first "
                     "starts (velmora --headless, or the Remote button).\n",
                     qPrintable(QDir::toNativeSeparators(file.path())));
        return 1;
    }
    const QString url = remote::page_address(remote::_local_ip(), app_settings::remote_port(), key);
    std::printf("%s\n", qPrintable(url));
    std::fflush(stdout);
    return 0;
}

} // namespace remote_address_command
