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
    m_exit_watcher = new ConfigExitWatcher(this);
    connect(m_exit_watcher, &ConfigExitWatcher::termination_requested, this, &HeadlessHost::quit);
    m_retry = new QTimer(this);
    m_retry->setInterval(RETRY_MS);
    connect(m_retry, &QTimer::timeout, this, &HeadlessHost::check);
}

HeadlessHost::~HeadlessHost()
{
    m_remote.reset();
    if (m_engine)
        m_engine->stop();
}

void HeadlessHost::start()
{
    check();
    if (!engine_running())
        m_retry->start();
}

bool HeadlessHost::engine_running() const
{
    return m_engine && m_engine->running();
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
        if (missing != m_waiting_for)
            log_line(missing);
        m_waiting_for = missing;
        return;
    }
    m_retry->stop();
    if (!m_waiting_for.isEmpty())
        log_line(QStringLiteral("[Startup] Sound server and virtual cable found; starting"));
    m_waiting_for.clear();
    start_engine();
}

void HeadlessHost::start_engine()
{
    m_engine = new AudioEngine(std::make_shared<PulseEndpointLayer>(), this);
    m_config = std::make_unique<ConfigSession>(*m_engine, this);
    m_scenes = new SceneSession(*m_engine, *m_config, this);
    m_config->load_before_start();
    m_engine->start();
    m_config->load_after_start();
    connect(m_exit_watcher, &ConfigExitWatcher::session_ending, this, [this] { m_config->save(); });

    m_remote = std::make_unique<RemoteController>(m_engine->zone_list(), nullptr, QString(),
                                                  app_settings::remote_port());
    m_remote_sync = new QTimer(this);
    m_remote_sync->setInterval(REMOTE_SYNC_MS);
    connect(m_remote_sync, &QTimer::timeout, this, [this] { m_remote->apply_pending_changes(); });
    m_scenes->attach_remote(*m_remote);
    start_remote();
    m_scenes->start();

    // Spotify only reconnects from an earlier sign-in: there is no browser to sign in with.
    if (QFileInfo::exists(SpotifyManager::cache_path())) {
        m_spotify = new SpotifyManager(this);
        m_spotify->try_reconnect();
    }
}

void HeadlessHost::start_remote()
{
    QString reason;
    if (!m_remote->start_server(&reason)) {
        log_line(QStringLiteral("[Remote] Port %1 could not be opened (%2); trying again in 5 s")
                     .arg(app_settings::remote_port())
                     .arg(reason));
        QTimer::singleShot(RETRY_MS, this, &HeadlessHost::start_remote);
        return;
    }
    // Owned by the controller it reads, so it never outlives it.
    (new RemoteAnnouncer(*m_remote, {}, m_remote.get()))->start();
    m_remote_sync->start();
}

void HeadlessHost::quit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    m_retry->stop();
    if (m_config)
        m_config->save();
    m_remote.reset();
    if (m_engine)
        m_engine->stop();
    QCoreApplication::exit(0);
}
