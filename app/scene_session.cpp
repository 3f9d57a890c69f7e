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
    m_manager = new SceneManager(engine, std::move(clock), zone, this);
    ConfigSession::Section section;
    section.read = [this](const nlohmann::json &doc) {
        if (!doc.is_object())
            return;
        const auto scenes = doc.find("scenes");
        const auto schedule = doc.find("schedule");
        m_manager->load(
            SceneCodec::read_scenes(scenes == doc.end() ? nlohmann::json() : *scenes),
            SceneCodec::read_schedule(schedule == doc.end() ? nlohmann::json() : *schedule));
    };
    section.write = [this](nlohmann::ordered_json &doc) {
        doc["scenes"] = SceneCodec::write_scenes(m_manager->scenes());
        doc["schedule"] = SceneCodec::write_schedule(m_manager->schedule());
    };
    config.add_section(std::move(section));
    connect(m_manager, &SceneManager::changed, this, &SceneSession::publish);
}

void SceneSession::attach_remote(RemoteController &remote)
{
    m_remote = &remote;
    connect(&remote, &RemoteController::scene_recall_requested, m_manager,
            [this](const QString &name) { m_manager->recall(name, QStringLiteral("phone")); });
    publish();
}

void SceneSession::start()
{
    m_manager->start();
}

void SceneSession::publish()
{
    if (!m_remote)
        return;
    QStringList names;
    for (const Scene &scene : m_manager->scenes())
        names << scene.name;
    m_remote->publish_scenes(names, m_manager->in_force());
}
