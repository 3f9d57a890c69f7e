#pragma once

#include <QPushButton>

class SpotifyManager;

// The main window's header Spotify button. Disconnected it reads "  Spotify  " and runs the
// set-up check (show_spotify_setup) on a click; connected it reads "  ▶ Open Spotify  " and
// opens the Spotify app through the "spotify:" URI. Follows the manager's auth_changed.
// Build it before the SpotifyPanel so that its handler runs before the panel's. GUI thread.
class SpotifyButton : public QPushButton
{
    Q_OBJECT
public:
    SpotifyButton(SpotifyManager *manager, QWidget *parent = nullptr);

    bool is_connected() const { return _spotify_connected; }

    // The connected or disconnected look (text, tooltip, style sheet) on any push button, for
    // a window that keeps a plain QPushButton of its own.
    static void apply_look(QPushButton *button, bool connected);

    void _on_spotify_auth_ui(bool connected);
    void _on_spotify_btn_clicked();

private:
    SpotifyManager *_manager;
    bool _spotify_connected = false;
};
