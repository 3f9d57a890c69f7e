#pragma once

#include "app/config/config_session.h"
#include "audio/base/device_info.h"

#include <QList>
#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class AudioEngine;
class ConfigExitWatcher;
class HeaderFit;
class MicBar;
class RemoteController;
class SceneBadge;
class SceneMenu;
class SceneSession;
class SecondCableSetup;
class SpotifyButton;
class SpotifyManager;
class SpotifyPanel;
class StatusIndicator;
class TrayController;
class ZoneCard;
class QAction;
class QCloseEvent;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QVBoxLayout;

// The program's one long-lived window: header, now-playing panel, zone cards and AUX bar. It
// owns the audio engine and routes its level and spectrum signals to the widgets.
//
// The window is a frame of named slots that other parts fill; each works while empty:
//   Spotify connection `spotify` (made before the controls, try_reconnect once the tray is up),
//   now-playing panel `spotify_panel` (inserted under the header, gets _on_spectrum's bands),
//   header Spotify button (SpotifyButton), Spotify set-up (_show_spotify_setup),
//   Remote button (_on_remote_btn_clicked) and remote sync (_sync_remote_state, every 300 ms),
//   Help button (_show_guide), zone cards `zone_cards` (into _zone_grid, name_changed to
//   _on_zone_name_changed), AUX bar `mic_bar` (appended to _root_layout, mic_device_changed to
//   _on_mic_device_change), tray (_setup_tray, _tray_first_hide, closeEvent), configuration
//   (_pre_load_config, _post_load_config, _save_config) and zone sources (`sources`, handed on
//   by _set_sources; listed again after "Add a second cable…").
//
// GUI thread only; the engine emits its levels and spectrum on this thread, from its timers.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the whole window: sizes, engine, Spotify, pre-load, controls, engine start,
    // post-load, saving after changes, timers, tray, Spotify reconnect, and the
    // missing-components warning 400 ms later when no audio layer serves.
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The initial size for a primary screen with this available area (device-independent
    // pixels), or for an unreadable screen (nullopt): at most px(1280) × px(860), and at most
    // 82 % of the width and 88 % of the height.
    static QSize initial_size(std::optional<QSize> available);
    // px(900) × px(620).
    static QSize minimum_size();

    // The style of a header button in one colour set (background, text, border, and the three
    // on hover); the Remote and Help buttons (SpotifyButton styles itself alike).
    static QString header_button_style(const QString &bg, const QString &fg, const QString &border,
                                       const QString &hover_bg, const QString &hover_fg,
                                       const QString &hover_border);

    // The one-line command that installs the audio layers (shown by _show_install_warning);
    // `pipewire`: for a system whose sound server is PipeWire, which it must not replace.
    static QString install_command(bool pipewire);

    AudioEngine *engine = nullptr;
    SpotifyManager *spotify = nullptr;
    QComboBox *src_combo = nullptr;
    StatusIndicator *_status_dot = nullptr;
    // Switches the header to its compact form on a narrow window.
    HeaderFit *_header_fit = nullptr;
    SpotifyButton *_spotify_btn = nullptr;
    QPushButton *_remote_btn = nullptr;
    QPushButton *_help_btn = nullptr;
    SpotifyPanel *spotify_panel = nullptr;
    QList<ZoneCard *> zone_cards; // in zone order once the cards exist
    MicBar *mic_bar = nullptr;
    QTimer *_status_timer = nullptr;
    QTimer *_remote_sync_timer = nullptr;
    bool _tray_first_hide = true;
    // The tray icon, its menu and the "Launch at startup" entry (made by _setup_tray).
    TrayController *_tray_ctl = nullptr;
    QSystemTrayIcon *_tray = nullptr;
    QAction *_autostart_act = nullptr;
    // SIGTERM/SIGINT/SIGHUP and the session's end, delivered on the GUI thread.
    ConfigExitWatcher *_exit_watcher = nullptr;
    // config.json: loaded in two steps around the engine's start, saved after changes and at
    // the exit.
    std::unique_ptr<ConfigSession> _config;
    // The remote control (server and dialog). A member rather than a Qt child: its serving
    // thread reads the zone players, so it must end before the engine does.
    std::unique_ptr<RemoteController> _remote;

    // Scenes and the schedule (main_window_scenes.cpp): the session, the header's button and
    // menu, and the tray's menu.
    SceneSession *_scenes = nullptr;
    SceneBadge *_scene_badge = nullptr;
    SceneMenu *_scene_menu = nullptr;
    SceneMenu *_tray_scene_menu = nullptr;

    // The device lists, taken once while the window is built and kept for its life.
    DeviceList speakers;
    DeviceList microphones;
    // What a zone may play besides the main source (AudioEngine::get_sources' form): made from
    // the two lists above, and listed again once a second cable has been added.
    DeviceList sources;
    // "Add a second cable…" in the zone settings (main_window_sources.cpp). A member rather
    // than a Qt child: its listing thread reads the engine's layer, so it ends first.
    std::unique_ptr<SecondCableSetup> _second_cable;

    void _build_ui();
    void _refresh_status_dot();
    void _on_level(int index, float level);
    void _on_spectrum(const QVector<float> &bands);
    void _on_zone_name_changed(int zone, const QString &name);
    void _on_mic_device_change(int aux, const QString &device_id);
    void _show_install_warning();

    void _pre_load_config();
    void _post_load_config();
    void _save_config();
    void _setup_tray();
    // The exit: hide the tray icon, save the configuration, stop the engine, quit the event
    // loop. Runs once; later calls do nothing.
    void _quit_app();
    void _show_spotify_setup();
    void _on_remote_btn_clicked();
    // The remote tick: applies the phone's changes; the cards follow through _sync_zone_cards.
    void _sync_remote_state();
    // Shows every zone's volume, limit and mute on its card without writing back.
    void _sync_zone_cards();
    void _show_guide();

    // Scenes (main_window_scenes.cpp). Made before the pre-load, which reads them from
    // config.json; started after the tray exists (the schedule's catch-up recall).
    void _setup_scenes();
    void _start_scenes();
    // The header's scenes button with its menu.
    QWidget *_build_scene_badge();
    // The header and the tray show the scene in force and the next entry; the cards take its
    // limits as ceilings.
    void _on_scenes_changed();
    // A recall wrote into the engine: the cards and the AUX bar show it.
    void _on_scene_recalled();
    void _show_schedule_dialog();

    // Sources (main_window_sources.cpp): the cards' lists and the second cable, once the cards
    // exist.
    void _setup_sources();
    // Hands `list` to everything that offers or names sources (the cards and their popups).
    void _set_sources(const DeviceList &list);
    // The second cable could not be added: a box with `message`, without waiting for it.
    void _show_cable_error(const QString &message);
    // The sources of these speakers and microphones (microphone ids through
    // zone_source::microphone), as AudioEngine::get_sources lists them.
    static DeviceList sources_from(const DeviceList &speakers, const DeviceList &microphones);

    // The texts of the status indicator.
    static inline const QString STATUS_OK = QStringLiteral("● All systems running");
    static inline const QString STATUS_INCOMPLETE = QStringLiteral("● Setup incomplete");
    static inline const QString STATUS_NO_SERVER
        = QStringLiteral("● Sound server not answering — retrying");
    static inline const QString NO_SOURCE = QStringLiteral("🔊  No source");

    // The central widget's vertical layout: header, now-playing panel, zone area, AUX bar.
    QVBoxLayout *_root_layout = nullptr;
    // The zone cards' grid: card i at row i / 2, column i % 2.
    QGridLayout *_zone_grid = nullptr;

protected:
    // Hides the window in the tray instead of closing (the balloon on the first hide of a run);
    // without a tray on the desktop, exits through _quit_app.
    void closeEvent(QCloseEvent *event) override;

private:
    bool _quitting = false;
    QWidget *_build_header();
    QWidget *_build_zone_area();
    void _on_source_selected(int index);
    // `server`: the sound server answers; when it does not, that is what the status says.
    void _set_status(bool complete, bool server = true);
};
