#pragma once

#include "scenes/scheduler.h"

#include <QObject>
#include <QPointer>
#include <QTimeZone>

class AudioEngine;
class ConfigSession;
class RemoteController;
class SceneManager;

// The scenes of one run, shared by the window and the headless mode: the SceneManager, its
// "scenes" and "schedule" in config.json (loaded with the rest, saved with every save), and the
// phone's side (the listed scenes follow every change; a recall from the phone recalls).
// GUI thread.
class SceneSession : public QObject
{
    Q_OBJECT

public:
    // Registers the config.json section with `config`: made before config's load_before_start.
    // clock and zone: the schedule's (defaults: the system's).
    SceneSession(AudioEngine &engine, ConfigSession &config, QObject *parent,
                 Scheduler::Clock clock = {}, const QTimeZone &zone = QTimeZone::systemTimeZone());

    SceneManager *manager() const { return _manager; }

    // The phone lists the scenes and may recall them. `remote` outlives this session's use of it.
    void attach_remote(RemoteController &remote);
    // After the configuration's post-load: the schedule starts, recalling what it puts in force.
    void start();

private:
    void publish();

    SceneManager *_manager = nullptr;
    QPointer<RemoteController> _remote; // ends before the session in both hosts
};
