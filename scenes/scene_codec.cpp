#include "scenes/scene_codec.h"

#include "audio/engine/zone_player.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The pointer refers into `object` and is valid as long as that is neither changed nor destroyed.
// A key holding JSON null still gives a non-null pointer; the type tests in the getters below turn
// it away.
const json *member(const json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An integer within 0..count-1, else -1.
int index_of(const json *value, int count)
{
    if (!value || !value->is_number_integer())
        return -1;
    // The range is tested at full width before narrowing to int: 4294967297 cut to 32 bits first
    // would pass as index 1. A float such as 1.0 has already been refused above.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() < std::uint64_t(count) ? int(value->get<std::uint64_t>())
                                                                  : -1;
    const std::int64_t idx = value->get<std::int64_t>();
    return idx >= 0 && idx < count ? int(idx) : -1;
}

// Out of range means dropped, not clamped: a volume of 1.2 gives nullopt, not 1.0. JSON integers
// are accepted too, so 1 reads as 1.0f.
std::optional<float> number_in(const json *value, float low, float high)
{
    if (!value || !value->is_number())
        return std::nullopt;
    // Compared as the float it becomes, so a stored 0.05 meets a limit of 0.05f.
    const double number = value->get<double>();
    // Must come before the cast, because converting a double beyond float's range is undefined.
    // NaN has to be caught here as well, since both range comparisons below are false for it.
    if (!std::isfinite(number) || std::fabs(number) > 1e30)
        return std::nullopt;
    const float f = float(number);
    if (f < low || f > high)
        return std::nullopt;
    return f;
}

std::optional<bool> flag_of(const json *value)
{
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// Missing and non-string values both come back as an empty string, which clean_name, parse_time
// and day_from_name in turn report as unusable.
QString text_of(const json *value)
{
    if (!value || !value->is_string())
        return {};
    return QString::fromStdString(value->get_ref<const std::string &>());
}

// The decimal that a float means (0.3f is written 0.3, not 0.30000001192092896).
double decimal(float value)
{
    char buf[32];
    // Without a precision, to_chars gives the shortest digits that read back as the same float.
    // Reading those digits as a double yields a number the JSON writer can print equally short.
    // The buffer has no terminator, hence res.ptr as the end.
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    double out = 0.0;
    std::from_chars(buf, res.ptr, out);
    return out;
}

std::optional<SceneZone> read_zone(const json &entry)
{
    SceneZone zone;
    zone.idx = index_of(member(entry, "idx"), SceneCodec::ZONE_COUNT);
    if (zone.idx < 0)
        return std::nullopt;
    zone.volume = number_in(member(entry, "volume"), 0.0f, 1.0f);
    zone.muted = flag_of(member(entry, "muted"));
    zone.max_volume = number_in(member(entry, "max_volume"), ZonePlayer::MIN_MAX_VOLUME, 1.0f);
    return zone;
}

std::optional<SceneMic> read_mic(const json &entry)
{
    SceneMic mic;
    mic.idx = index_of(member(entry, "idx"), SceneCodec::MIC_COUNT);
    if (mic.idx < 0)
        return std::nullopt;
    mic.volume = number_in(member(entry, "volume"), 0.0f, 1.0f);
    mic.muted = flag_of(member(entry, "muted"));
    // An array without a usable index still sets active_zones, to an empty set, and a recall then
    // unroutes the input everywhere; a missing key leaves the routes alone. Bad indexes are
    // skipped one by one and repeats collapse, so [0, 9, 0] becomes {0}.
    if (const json *zones = member(entry, "active_zones"); zones && zones->is_array()) {
        std::set<int> routes;
        for (const json &z : *zones)
            if (const int zone = index_of(&z, SceneCodec::ZONE_COUNT); zone >= 0)
                routes.insert(zone);
        mic.active_zones = routes;
    }
    return mic;
}

// Parts of the same index: the later one's settings win where it has them.
template<class Part> void merge_into(std::vector<Part> &parts, Part part)
{
    const auto same = std::find_if(parts.begin(), parts.end(),
                                   [&](const Part &p) { return p.idx == part.idx; });
    if (same == parts.end()) {
        parts.push_back(std::move(part));
        return;
    }
    // Settings are merged one at a time: {idx 1, volume 0.3} followed by {idx 1, muted true} ends
    // as one part with both. A later active_zones replaces the earlier set, it is not united with
    // it.
    if (part.volume)
        same->volume = part.volume;
    if (part.muted)
        same->muted = part.muted;
    // Has to be `if constexpr`: SceneMic has no max_volume and SceneZone no active_zones, so the
    // branch not taken must not be instantiated.
    if constexpr (std::is_same_v<Part, SceneZone>) {
        if (part.max_volume)
            same->max_volume = part.max_volume;
    } else {
        if (part.active_zones)
            same->active_zones = part.active_zones;
    }
}

std::optional<Scene> read_scene(const json &entry)
{
    if (!entry.is_object())
        return std::nullopt;
    Scene scene;
    scene.name = SceneCodec::clean_name(text_of(member(entry, "name")));
    if (scene.name.isEmpty())
        return std::nullopt;
    if (const json *zones = member(entry, "zones"); zones && zones->is_array())
        for (const json &z : *zones)
            if (z.is_object())
                if (auto zone = read_zone(z))
                    merge_into(scene.zones, std::move(*zone));
    if (const json *mics = member(entry, "mics"); mics && mics->is_array())
        for (const json &m : *mics)
            if (m.is_object())
                if (auto mic = read_mic(m))
                    merge_into(scene.mics, std::move(*mic));
    // Scene equality compares the vectors in order, so sorting makes two texts that list the same
    // parts differently read as equal scenes. Merging has already left one part per index.
    std::sort(scene.zones.begin(), scene.zones.end(),
              [](const SceneZone &a, const SceneZone &b) { return a.idx < b.idx; });
    std::sort(scene.mics.begin(), scene.mics.end(),
              [](const SceneMic &a, const SceneMic &b) { return a.idx < b.idx; });
    return scene;
}

std::optional<ScheduleEntry> read_entry(const json &value)
{
    if (!value.is_object())
        return std::nullopt;
    ScheduleEntry entry;
    // Monday is bit 0, so ["Mon", "Wed"] gives 1 | 4 = 5. Unknown or non-string days are skipped,
    // and the entry is lost only if no day remains.
    if (const json *days = member(value, "days"); days && days->is_array())
        for (const json &day : *days)
            if (const int d = ScheduleEntry::day_from_name(text_of(&day)); d > 0)
                entry.days |= 1 << (d - 1);
    const auto minute = ScheduleEntry::parse_time(text_of(member(value, "time")));
    // Cleaned exactly as scene names are, so that the two still match by plain comparison. Whether
    // such a scene exists is not checked here.
    entry.scene = SceneCodec::clean_name(text_of(member(value, "scene")));
    if (entry.days == 0 || !minute || entry.scene.isEmpty())
        return std::nullopt;
    entry.minute = *minute;
    return entry;
}

} // namespace

QString SceneCodec::clean_name(const QString &name)
{
    QString out;
    out.reserve(name.size());
    // Control characters and line separators become spaces instead of vanishing, so "Late\nNight"
    // turns into "Late Night", not "LateNight". simplified() then collapses runs of spaces and
    // trims the ends.
    for (const QChar c : name)
        out += c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
                || c.category() == QChar::Separator_Paragraph
            ? QLatin1Char(' ')
            : c;
    out = out.simplified();
    if (out.size() > MAX_NAME_LENGTH) {
        // The length counts UTF-16 units, so the cut can split a surrogate pair; the orphaned
        // first half is removed. The cut can also land just after a space, which is why the name
        // is trimmed again.
        out.truncate(MAX_NAME_LENGTH);
        if (out.back().isHighSurrogate())
            out.chop(1);
        out = out.trimmed();
    }
    return out;
}

std::vector<Scene> SceneCodec::read_scenes(const json &value)
{
    std::vector<Scene> scenes;
    if (!value.is_array())
        return scenes;
    QSet<QString> taken;
    for (const json &entry : value) {
        // Counts the scenes kept so far, so unusable or repeated ones do not use up the limit.
        if (int(scenes.size()) >= MAX_SCENES)
            break;
        auto scene = read_scene(entry);
        // Here the first of two equal names wins, unlike parts within a scene, where the later one
        // does. Names are compared after cleaning and with case: "Night" and "night" are two
        // scenes.
        if (!scene || taken.contains(scene->name))
            continue;
        // Must precede the push_back, which moves the name out of `scene`.
        taken.insert(scene->name);
        scenes.push_back(std::move(*scene));
    }
    return scenes;
}

std::vector<ScheduleEntry> SceneCodec::read_schedule(const json &value)
{
    std::vector<ScheduleEntry> entries;
    if (!value.is_array())
        return entries;
    for (const json &item : value) {
        if (int(entries.size()) >= MAX_ENTRIES)
            break;
        if (auto entry = read_entry(item))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

ojson SceneCodec::write_scenes(const std::vector<Scene> &scenes)
{
    ojson out = ojson::array();
    for (const Scene &scene : scenes) {
        // ordered_json keeps insertion order, so the order of these assignments is the key order
        // in the text.
        ojson entry = ojson::object();
        entry["name"] = scene.name.toStdString();
        ojson zones = ojson::array();
        for (const SceneZone &zone : scene.zones) {
            ojson z = ojson::object();
            z["idx"] = zone.idx;
            if (zone.volume)
                z["volume"] = decimal(*zone.volume);
            if (zone.muted)
                z["muted"] = *zone.muted;
            if (zone.max_volume)
                z["max_volume"] = decimal(*zone.max_volume);
            zones.push_back(std::move(z));
        }
        entry["zones"] = std::move(zones);
        ojson mics = ojson::array();
        for (const SceneMic &mic : scene.mics) {
            ojson m = ojson::object();
            m["idx"] = mic.idx;
            if (mic.volume)
                m["volume"] = decimal(*mic.volume);
            if (mic.muted)
                m["muted"] = *mic.muted;
            // An empty set is written as [], which keeps "routed nowhere" distinct from "routes
            // not set".
            if (mic.active_zones) {
                ojson routes = ojson::array();
                for (const int z : *mic.active_zones)
                    routes.push_back(z);
                m["active_zones"] = std::move(routes);
            }
            mics.push_back(std::move(m));
        }
        entry["mics"] = std::move(mics);
        out.push_back(std::move(entry));
    }
    return out;
}

ojson SceneCodec::write_schedule(const std::vector<ScheduleEntry> &entries)
{
    ojson out = ojson::array();
    for (const ScheduleEntry &entry : entries) {
        ojson e = ojson::object();
        ojson days = ojson::array();
        // Days come out from Monday to Sunday whatever order they were read in, and a time read as
        // "7:05" is written as "07:05".
        for (int d = 1; d <= 7; ++d)
            if (entry.on(d))
                days.push_back(ScheduleEntry::day_name(d).toStdString());
        e["days"] = std::move(days);
        e["time"] = entry.time_text().toStdString();
        e["scene"] = entry.scene.toStdString();
        out.push_back(std::move(e));
    }
    return out;
}
