#pragma once

class QWidget;
class SpotifyManager;

// The set-up check behind the header Spotify button and the panel's "Connect Spotify →":
// a "Missing dependency" warning when the Spotify client cannot run here, a "Spotify not
// configured" note when no client ID is set, otherwise a sign-in (which opens the browser).
// The boxes are modal, parented to `parent`. GUI thread.
void show_spotify_setup(QWidget *parent, SpotifyManager *manager);
