#include "app/headless_host.h"

#include "app/config/config_exit_watcher.h"
#include "app/config/config_session.h"
#include "app/remote_announcer.h"
#include "app/scene_session.h"
#include "app/sound_server_gate.h"
#include "audio/backend/audio_devices.h"
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/base/log_line.h"
#include "audio/engine/audio_engine.h"
#include "platform/app_settings.h"
#include "remote/remote_controller.h"
#include "spotify/spotify_manager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

HeadlessHost::HeadlessHost(QObject *parent) : QObject(parent)
{
    _exit_watcher = new ConfigExitWatcher(this);
    connect(_exit_watcher, &ConfigExitWatcher::termination_requested, this, &HeadlessHost::quit);
    _retry = new QTimer(this);
    _retry->setInterval(RETRY_MS);
    connect(_retry, &QTimer::timeout, this, &HeadlessHost::check);
}

HeadlessHost::~HeadlessHost()
{
    _remote.reset();
    if (_engine)
        _engine->stop();
}

void HeadlessHost::start()
{
    check();
    if (!engine_running())
        _retry->start();
}

bool HeadlessHost::engine_running() const
{
    return _engine && _engine->running();
}

void HeadlessHost::check()
{
    // The server is asked without touching the sound layers, which look once per process.
    QString missing;
    if (!sound_server_gate::reachable())
        missing = QStringLiteral("[Startup] No sound server answers (start it with: %1); "
                                 "looking again every 5 s")
                      .arg(sound_server_gate::start_command());
    else if (PulseEndpointLayer layer; !devices::_detect_vbaudio(devices::live_sources(layer)))
        missing = QStringLiteral("[Startup] The virtual cable is missing (create it with the "
                                 "cable script velmora-cable-setup.sh); looking again every 5 s");
    if (!missing.isEmpty()) {
        if (missing != _waiting_for)
            log_line(missing);
        _waiting_for = missing;
        return;
    }
    _retry->stop();
    if (!_waiting_for.isEmpty())
        log_line(QStringLiteral("[Startup] Sound server and virtual cable found; starting"));
    _waiting_for.clear();
    start_engine();
}

void HeadlessHost::start_engine()
{
    _engine = new AudioEngine(std::make_shared<PulseEndpointLayer>(), this);
    _config = std::make_unique<ConfigSession>(*_engine, this);
    _scenes = new SceneSession(*_engine, *_config, this);
    _config->load_before_start();
    _engine->start();
    _config->load_after_start();
    connect(_exit_watcher, &ConfigExitWatcher::session_ending, this, [this] { _config->save(); });

    _remote = std::make_unique<RemoteController>(_engine->zone_list(), nullptr, QString(),
                                                 app_settings::remote_port());
    _remote->set_sources(_engine->get_sources());
    _remote_sync = new QTimer(this);
    _remote_sync->setInterval(REMOTE_SYNC_MS);
    connect(_remote_sync, &QTimer::timeout, this, [this] { _remote->apply_pending_changes(); });
    _scenes->attach_remote(*_remote);
    start_remote();
    _scenes->start();

    // Spotify only reconnects from an earlier sign-in: there is no browser to sign in with.
    if (QFileInfo::exists(SpotifyManager::cache_path())) {
        _spotify = new SpotifyManager(this);
        _spotify->try_reconnect();
    }
}

void HeadlessHost::start_remote()
{
    QString reason;
    if (!_remote->start_server(&reason)) {
        log_line(QStringLiteral("[Remote] Port %1 could not be opened (%2); trying again in 5 s")
                     .arg(app_settings::remote_port())
                     .arg(reason));
        QTimer::singleShot(RETRY_MS, this, &HeadlessHost::start_remote);
        return;
    }
    // Owned by the controller it reads, so it never outlives it.
    (new RemoteAnnouncer(*_remote, {}, _remote.get()))->start();
    _remote_sync->start();
}

void HeadlessHost::quit()
{
    if (_quitting)
        return;
    _quitting = true;
    _retry->stop();
    if (_config)
        _config->save();
    _remote.reset();
    if (_engine)
        _engine->stop();
    QCoreApplication::exit(0);
}
