#pragma once

#include "spotify/spotify_track.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;
class SpectrumVisualizer;
class SpotifyManager;
namespace spotify::detail {
class ArtWidget;
class ProgressStrip;
class CtrlBtn;
} // namespace spotify::detail

// The now-playing bar under the main window's header. Disconnected: a slim invite row with
// "Connect Spotify →". Connected: cover, track, artist, the spectrum, the transport buttons
// and "Disconnect", with a progress strip along the bottom. Follows the manager's signals,
// fetches covers in the background (each URL once; cached for the panel's life) and passes
// the engine's spectrum bands to its visualiser. GUI thread only.
class SpotifyPanel : public QWidget
{
    Q_OBJECT
public:
    // `connect_cb` runs on "Connect Spotify →" (the main window passes its set-up check,
    // show_spotify_setup); without one the button does nothing.
    SpotifyPanel(SpotifyManager *manager, std::function<void()> connect_cb,
                 QWidget *parent = nullptr);
    explicit SpotifyPanel(SpotifyManager *manager, QWidget *parent = nullptr);
    ~SpotifyPanel() override;

    // 80 bands from the engine's spectrum signal, 0 to 1.
    void set_spectrum(const QList<float> &bands);

    // `text` unchanged up to `n` code points, else its first n − 1 and "…" (n in all).
    static QString _elide(const QString &text, int n);

    double progress_val() const { return _progress_val; }
    bool showing_connected() const;
    SpectrumVisualizer *spectrum() const { return _spec_widget; }

    const int PANEL_H; // height while connected
    const int ART_SIZE; // side of the cover square
    const int DISCONN_H; // height while disconnected
    const int PROG_H; // height of the progress strip

signals:
    // A cover's bytes have arrived (emitted on the GUI thread by the download).
    void _art_downloaded(const QString &url, const QByteArray &bytes);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _build_connected_page();
    void _build_disconnected_page();
    void _show_page(bool connected);
    void _on_track(const SpotifyTrack &track);
    void _on_stopped();
    void _on_auth(bool connected);
    void _load_art(const QString &url);
    void _apply_art(const QString &url, const QByteArray &bytes);

    QPointer<SpotifyManager> _manager; // also the cover downloads' network access
    std::function<void()> _connect_cb;
    QString _art_url;
    QHash<QString, QPixmap> _art_cache;
    double _progress_val = 0.0;

    QStackedLayout *_stack = nullptr;
    QWidget *_connected_w = nullptr;
    QWidget *_disconn_w = nullptr;
    spotify::detail::ArtWidget *_art_lbl = nullptr;
    QLabel *_track_lbl = nullptr;
    QLabel *_artist_lbl = nullptr;
    SpectrumVisualizer *_spec_widget = nullptr;
    spotify::detail::CtrlBtn *_prev_btn = nullptr;
    spotify::detail::CtrlBtn *_play_btn = nullptr;
    spotify::detail::CtrlBtn *_next_btn = nullptr;
    spotify::detail::ProgressStrip *_strip = nullptr;
};
