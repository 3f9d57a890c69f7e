#include "app/scene_session.h"

#include "app/config/config_session.h"
#include "remote/remote_controller.h"
#include "scenes/scene_codec.h"
#include "scenes/scene_manager.h"

#include <QStringList>

#include <nlohmann/json.hpp>

SceneSession::SceneSession(AudioEngine &engine, ConfigSession &config, QObject *parent,
                           Scheduler::Clock clock, const QTimeZone &zone)
    : QObject(parent)
{
    _manager = new SceneManager(engine, std::move(clock), zone, this);
    ConfigSession::Section section;
    section.read = [this](const nlohmann::json &doc) {
        if (!doc.is_object())
            return;
        const auto scenes = doc.find("scenes");
        const auto schedule = doc.find("schedule");
        _manager->load(
            SceneCodec::read_scenes(scenes == doc.end() ? nlohmann::json() : *scenes),
            SceneCodec::read_schedule(schedule == doc.end() ? nlohmann::json() : *schedule));
    };
    section.write = [this](nlohmann::ordered_json &doc) {
        doc["scenes"] = SceneCodec::write_scenes(_manager->scenes());
        doc["schedule"] = SceneCodec::write_schedule(_manager->schedule());
    };
    config.add_section(std::move(section));
    connect(_manager, &SceneManager::changed, this, &SceneSession::publish);
}

void SceneSession::attach_remote(RemoteController &remote)
{
    _remote = &remote;
    connect(&remote, &RemoteController::scene_recall_requested, _manager,
            [this](const QString &name) { _manager->recall(name, QStringLiteral("phone")); });
    publish();
}

void SceneSession::start()
{
    _manager->start();
}

void SceneSession::publish()
{
    if (!_remote)
        return;
    QStringList names;
    for (const Scene &scene : _manager->scenes())
        names << scene.name;
    _remote->publish_scenes(names, _manager->in_force());
}
