/*
 * Checks that a sign-in can work before starting one, and explains in a message box what is
 * missing otherwise.
 */
#include "spotify/spotify_setup.h"

#include "platform/app_settings.h"
#include "spotify/spotify_manager.h"

#include <QMessageBox>

// These are the two conditions of the manager's _ready(), without which connect_async would do
// nothing and the click would seem dead. TLS is checked first, so one box appears at most. The
// manager is not touched until both checks pass.
void show_spotify_setup(QWidget *parent, SpotifyManager *manager)
{
    if (!SpotifyManager::client_available()) {
        QMessageBox::warning(
            parent, QStringLiteral("Missing dependency"),
            QStringLiteral("The Spotify client cannot run: the TLS library it needs for "
                           "secure connections (OpenSSL) is not installed.\n\n"
                           "Install it by running this command in a terminal:\n\n"
                           "    sudo apt install libssl3\n\n"
                           "Then restart Velmora."));
        return;
    }
    if (app_settings::spotify_client_id().isEmpty()) {
        QMessageBox::information(
            parent, QStringLiteral("Spotify not configured"),
            QStringLiteral("Spotify integration is not yet enabled in this build.\n\n"
                           "Check for an updated version at %1.")
                .arg(app_settings::product_site()));
        return;
    }
    manager->connect_async();
}
