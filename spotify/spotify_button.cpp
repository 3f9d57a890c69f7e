/*
 * Shows the Spotify connection state on a push button and acts on a click according to it.
 * _on_spotify_auth_ui stores the state that auth_changed reports and restyles the button. The
 * click handler reads that stored state to choose between opening the app and running the set-up.
 */
#include "spotify/spotify_button.h"

#include "spotify/spotify_manager.h"
#include "spotify/spotify_setup.h"
#include "ui/theme.h"

#include <QDesktopServices>
#include <QUrl>

using theme::px;

SpotifyButton::SpotifyButton(SpotifyManager *manager, QWidget *parent)
    : QPushButton(QStringLiteral("  Spotify  "), parent), _manager(manager)
{
    setFixedHeight(px(36));
    setCursor(Qt::PointingHandCursor);
    // Sets the first look by hand, since the manager is not asked for its state; the button must
    // therefore exist before a connection is made.
    _on_spotify_auth_ui(false);
    connect(_manager, &SpotifyManager::auth_changed, this, &SpotifyButton::_on_spotify_auth_ui);
    connect(this, &QPushButton::clicked, this, &SpotifyButton::_on_spotify_btn_clicked);
}

void SpotifyButton::_on_spotify_auth_ui(bool connected)
{
    _spotify_connected = connected;
    apply_look(this, connected);
}

void SpotifyButton::apply_look(QPushButton *button, bool connected)
{
    const int font = px(13);
    if (connected) {
        button->setText(QStringLiteral("  \u25B6 Open Spotify  "));
        button->setToolTip(QStringLiteral("Click to open the Spotify app"));
        // The first arg() fills the lowest marker, %1, with the font size; the second then fills
        // %2 to %4 with the colours in order.
        button->setStyleSheet(
            QStringLiteral("QPushButton { background-color: %2; color: %3; "
                           "border: 2px solid %2; border-radius: 10px; font-size: %1px; "
                           "font-weight: 800; padding: 0 14px; min-height: 0; }"
                           "QPushButton:hover { background-color: %4; "
                           "border-color: %4; }")
                .arg(font)
                .arg(theme::GREEN, theme::GREEN_INK, theme::GREEN_HOVER));
    } else {
        button->setText(QStringLiteral("  Spotify  "));
        button->setToolTip(
            QStringLiteral("Connect Spotify to see what's playing and control playback"));
        // Here %4 is both the normal border and the hover background, while %3 moves from the text
        // to the hover border.
        button->setStyleSheet(
            QStringLiteral("QPushButton { background-color: %2; color: %3; "
                           "border: 2px solid %4; border-radius: 10px; font-size: %1px; "
                           "font-weight: 800; padding: 0 14px; min-height: 0; }"
                           "QPushButton:hover { background-color: %4; color: white; "
                           "border-color: %3; }")
                .arg(font)
                .arg(theme::GREEN_DARK, theme::GREEN, theme::GREEN_EDGE));
    }
}

void SpotifyButton::_on_spotify_btn_clicked()
{
    if (_spotify_connected)
        QDesktopServices::openUrl(QUrl(QStringLiteral("spotify:"))); // failure ignored
    else
        show_spotify_setup(window(), _manager);
}
