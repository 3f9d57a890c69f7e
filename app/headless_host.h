#pragma once

#include <QObject>
#include <QString>

#include <memory>

class AudioEngine;
class ConfigExitWatcher;
class ConfigSession;
class RemoteController;
class SceneSession;
class SpotifyManager;
class QTimer;

// The program without a window (velmora --headless), for a venue box with no screen. Loads
// config.json, starts the engine, the AUX inputs, the remote control and the scenes' schedule
// at once, saves changes
// as the window does (about 2 s after the last one) and ends through the same save on SIGTERM,
// SIGINT or SIGHUP with exit code 0. Without a sound server, or without the virtual cable, it
// says so in one line and looks again every 5 s. No setup guide, no tray, no message box: it
// needs only a QCoreApplication and no display. Main thread.
class HeadlessHost : public QObject
{
    Q_OBJECT

public:
    static constexpr int RETRY_MS = 5000;
    static constexpr int REMOTE_SYNC_MS = 300;

    explicit HeadlessHost(QObject *parent = nullptr);
    ~HeadlessHost() override;

    // Takes the first look; the engine starts at once when the server and the cable are there.
    void start();
    bool engine_running() const;

private:
    // One look at the sound server and the cable; starts the engine once both are there.
    void check();
    void start_engine();
    // Starts the remote control and announces its address (RemoteAnnouncer); tried again every
    // RETRY_MS while the port cannot be opened.
    void start_remote();
    void quit();

    AudioEngine *_engine = nullptr;
    std::unique_ptr<ConfigSession> _config;
    // Declared after the engine: its serving thread reads the zone players, so it ends first.
    std::unique_ptr<RemoteController> _remote;
    SceneSession *_scenes = nullptr;
    ConfigExitWatcher *_exit_watcher = nullptr;
    SpotifyManager *_spotify = nullptr;
    QTimer *_retry = nullptr;
    QTimer *_remote_sync = nullptr;
    // What the last look reported, so a wait is said once, not every 5 s.
    QString _waiting_for;
    bool _quitting = false;
};
