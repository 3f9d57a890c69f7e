#include "scenes/scene_manager.h"

#include "audio/base/log_line.h"
#include "scenes/scene_codec.h"
#include "scenes/scene_engine.h"
#include "scenes/schedule_runner.h"

#include <algorithm>

namespace {

// An entry due within a day is named by its time alone; a later one by its day too.
constexpr qint64 TIME_ONLY_WITHIN_MS = 24 * 60 * 60 * 1000;

} // namespace

SceneManager::SceneManager(AudioEngine &engine, Scheduler::Clock clock, const QTimeZone &zone,
                           QObject *parent)
    : QObject(parent), _engine(engine)
{
    _runner = new ScheduleRunner(
        std::move(clock), zone, [this](const Scheduler::Occurrence &due) { on_due(due); },
        [this] { after_look(); }, this);
}

SceneManager::~SceneManager() = default;

int SceneManager::index_of(const QString &name) const
{
    const auto it = std::find_if(_scenes.begin(), _scenes.end(),
                                 [&](const Scene &s) { return s.name == name; });
    return it == _scenes.end() ? -1 : int(it - _scenes.begin());
}

const std::vector<ScheduleEntry> &SceneManager::schedule() const
{
    return _runner->scheduler().entries();
}

float SceneManager::ceiling(int zone) const
{
    const int at = index_of(_in_force);
    if (at < 0)
        return 1.0f;
    for (const SceneZone &part : _scenes[std::size_t(at)].zones)
        if (part.idx == zone && part.max_volume)
            return *part.max_volume;
    return 1.0f;
}

std::optional<Scheduler::Occurrence> SceneManager::next_entry() const
{
    return _runner->scheduler().next();
}

QString SceneManager::next_text() const
{
    const auto next = next_entry();
    if (!next)
        return {};
    const Scheduler &scheduler = _runner->scheduler();
    if (next->at_ms - scheduler.now_ms() < TIME_ONLY_WITHIN_MS)
        return QStringLiteral("%1 at %2").arg(next->scene, next->time_text());
    const QDate date = next->at().toTimeZone(scheduler.zone()).date();
    return QStringLiteral("%1 on %2 %3")
        .arg(next->scene, ScheduleEntry::day_name(date.dayOfWeek()), next->time_text());
}

void SceneManager::load(std::vector<Scene> scenes, std::vector<ScheduleEntry> schedule)
{
    _scenes = std::move(scenes);
    _runner->set_entries(std::move(schedule));
    emit changed();
}

void SceneManager::start()
{
    _runner->start();
}

bool SceneManager::save_current(const QString &name)
{
    const QString clean = SceneCodec::clean_name(name);
    if (clean.isEmpty())
        return false;
    Scene scene = SceneEngine::capture(_engine, clean);
    if (const int at = index_of(clean); at >= 0) {
        _scenes[std::size_t(at)] = std::move(scene);
    } else {
        if (int(_scenes.size()) >= SceneCodec::MAX_SCENES)
            return false;
        _scenes.push_back(std::move(scene));
    }
    log_line(QStringLiteral("[Scene] Saved %1").arg(clean));
    emit changed();
    return true;
}

bool SceneManager::rename(const QString &from, const QString &to)
{
    const QString clean = SceneCodec::clean_name(to);
    const int at = index_of(from);
    if (at < 0 || clean.isEmpty() || (clean != from && index_of(clean) >= 0))
        return false;
    _scenes[std::size_t(at)].name = clean;
    std::vector<ScheduleEntry> entries = schedule();
    for (ScheduleEntry &entry : entries)
        if (entry.scene == from)
            entry.scene = clean;
    _runner->set_entries(std::move(entries));
    if (_in_force == from)
        _in_force = clean;
    emit changed();
    return true;
}

bool SceneManager::remove(const QString &name)
{
    const int at = index_of(name);
    if (at < 0)
        return false;
    _scenes.erase(_scenes.begin() + at);
    std::vector<ScheduleEntry> entries = schedule();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const ScheduleEntry &e) { return e.scene == name; }),
                  entries.end());
    _runner->set_entries(std::move(entries));
    if (_in_force == name)
        _in_force.clear();
    emit changed();
    return true;
}

int SceneManager::schedule_uses(const QString &name) const
{
    const auto &entries = schedule();
    return int(std::count_if(entries.begin(), entries.end(),
                             [&](const ScheduleEntry &e) { return e.scene == name; }));
}

void SceneManager::set_schedule(std::vector<ScheduleEntry> entries)
{
    if (int(entries.size()) > SceneCodec::MAX_ENTRIES)
        entries.resize(std::size_t(SceneCodec::MAX_ENTRIES));
    _runner->set_entries(std::move(entries));
    _shown_next = next_text();
    emit changed();
}

bool SceneManager::recall(const QString &name, const QString &how)
{
    if (!apply(name))
        return false;
    log_line(QStringLiteral("[Scene] Recalled %1 (%2)").arg(name, how));
    return true;
}

void SceneManager::release()
{
    if (_in_force.isEmpty())
        return;
    _in_force.clear();
    emit changed();
}

bool SceneManager::apply(const QString &name)
{
    const int at = index_of(name);
    if (at < 0)
        return false;
    SceneEngine::apply(_engine, _scenes[std::size_t(at)]);
    _in_force = name;
    emit recalled(name);
    emit changed();
    return true;
}

void SceneManager::on_due(const Scheduler::Occurrence &due)
{
    // The schedule may name a scene that does not exist; the scene in force then stays in force.
    if (index_of(due.scene) < 0) {
        log_line(QStringLiteral("[Schedule] %1 %2: no such scene; nothing recalled")
                     .arg(due.time_text(), due.scene));
        return;
    }
    apply(due.scene);
    // After the recall: once the line is out, the zones, the phone's list and the window show it.
    log_line(QStringLiteral("[Schedule] %1 %2").arg(due.time_text(), due.scene));
}

void SceneManager::after_look()
{
    // "Late on Fri 23:30" turns into "Late at 23:30" once it is a day away, so the text counts.
    const QString text = next_text();
    if (text == _shown_next)
        return;
    _shown_next = text;
    emit changed();
}
