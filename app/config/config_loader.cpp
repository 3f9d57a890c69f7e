#include "app/config/config_loader.h"

#include "audio/base/log_line.h"
#include "audio/base/zone_source.h"
#include "audio/engine/audio_engine.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace {

constexpr int ZONE_COUNT = 4;
constexpr int MIC_COUNT = 2;

using json = nlohmann::json;

const json *member(const json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An integer index within 0..count-1, else -1 (absent, wrong type, out of range).
int index_of(const json &object, int count)
{
    const json *value = member(object, "idx");
    if (!value || !value->is_number_integer())
        return -1;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() < std::uint64_t(count) ? int(value->get<int>()) : -1;
    const std::int64_t idx = value->get<std::int64_t>();
    return idx >= 0 && idx < count ? int(idx) : -1;
}

std::optional<QString> text_of(const json *value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string &>());
}

std::optional<float> finite_number(const json *value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return float(std::clamp(number, -1e30, 1e30));
}

std::optional<float> volume_of(const json *value)
{
    const auto number = finite_number(value);
    if (!number)
        return std::nullopt;
    return std::clamp(*number, 0.0f, 1.0f);
}

// Equaliser gains are converted to numbers: a number, or a text that reads as one ("3", "-2.5").
float gain_of(const json *value)
{
    std::optional<float> number = finite_number(value);
    if (!number && value && value->is_string()) {
        const std::string &text = value->get_ref<const std::string &>();
        double parsed = 0.0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(parsed))
            number = float(std::clamp(parsed, -1e30, 1e30));
    }
    if (!number)
        return 0.0f;
    return std::clamp(*number, -ConfigLoader::EQ_LIMIT_DB, ConfigLoader::EQ_LIMIT_DB);
}

// A whole number of milliseconds (a number with a fraction is cut); absent or of another type:
// nullopt. Clamped by the zone.
std::optional<int> delay_of(const json *value)
{
    const auto number = finite_number(value);
    if (!number)
        return std::nullopt;
    return int(std::clamp(*number, -1.0f, float(ZonePlayer::MAX_DELAY_MS + 1)));
}

QString channel_of(const json *value)
{
    const auto text = text_of(value);
    if (text == QLatin1String("left") || text == QLatin1String("right"))
        return *text;
    return QStringLiteral("stereo");
}

// The zone's stored device: "device_id", or the first element of a non-empty legacy
// "device_ids" (which takes precedence, and also serves alone).
QString device_of(const json &entry)
{
    QString id = text_of(member(entry, "device_id")).value_or(QString());
    if (const json *legacy = member(entry, "device_ids");
        legacy && legacy->is_array() && !legacy->empty()) {
        if (const auto first = text_of(&legacy->front()); first && !first->isEmpty())
            id = *first;
    }
    return id;
}

// What each zone holds so far in this file, by zone index: two zones clash on the same device
// and channel mode only when they play the same source (two sources on one device are two
// streams the server mixes).
struct Held
{
    QString source_key; // zone_source::key: empty for the main source
    QString device;
    QString channel;
    bool operator==(const Held &) const = default;
};
using TakenKeys = std::map<int, Held>;

void load_zone(ZonePlayer &zone, const json &entry, TakenKeys &taken, const QString &main_id)
{
    if (const auto name = text_of(member(entry, "name")))
        zone.set_name(*name);
    // Never above the zone's limit, also one set by an earlier entry for the same zone.
    if (const auto volume = volume_of(member(entry, "volume")))
        zone.volume.store(zone.limited_volume(*volume));
    if (const json *muted = member(entry, "muted"); muted && muted->is_boolean())
        zone.muted.store(muted->get<bool>());
    zone.set_channel(channel_of(member(entry, "channel")));
    // Absent, null or not a text: the main source, as in files from before zones had sources.
    zone.set_source_id(text_of(member(entry, "source_id")).value_or(QString()));
    zone.eq_bass.store(gain_of(member(entry, "eq_bass")));
    zone.eq_mid.store(gain_of(member(entry, "eq_mid")));
    zone.eq_treble.store(gain_of(member(entry, "eq_treble")));
    if (const auto delay = delay_of(member(entry, "delay_ms")))
        zone.set_delay_ms(*delay);
    // After the volume: a limit below it lowers it.
    if (const auto limit = finite_number(member(entry, "max_volume"));
        limit && *limit >= ZonePlayer::MIN_MAX_VOLUME && *limit <= 1.0f)
        zone.set_max_volume(*limit);

    // A zone listed again gives up what it held; without a new identifier it keeps its device,
    // which is then checked with its new source and channel mode.
    taken.erase(zone.idx);
    QString id = device_of(entry);
    if (id.isEmpty())
        id = zone.device_id();
    if (id.isEmpty())
        return;
    const Held mine {zone_source::key(zone.source_id(), main_id), id, zone.channel()};
    const bool duplicate = std::any_of(taken.begin(), taken.end(),
                                       [&](const auto &held) { return held.second == mine; });
    if (duplicate) {
        log_line(
            QStringLiteral("[Config] Zone %1: duplicate device+channel cleared.").arg(zone.idx));
        zone.load_device_id(QString());
        return;
    }
    taken[zone.idx] = mine;
    zone.load_device_id(id); // no player thread before the engine starts
}

ConfigLoader::PendingMic load_mic(MicChannel &mic, const json &entry)
{
    if (const auto volume = volume_of(member(entry, "volume")))
        mic.volume.store(*volume);
    if (const json *muted = member(entry, "muted"); muted && muted->is_boolean())
        mic.muted.store(muted->get<bool>());
    mic.set_device_id(text_of(member(entry, "device_id")).value_or(QString()));
    if (const json *duck = member(entry, "duck"); duck && duck->is_boolean())
        mic.duck.store(duck->get<bool>());
    if (const auto depth = finite_number(member(entry, "duck_db"));
        depth && *depth >= MicChannel::DUCK_DB_MIN && *depth <= MicChannel::DUCK_DB_MAX)
        mic.duck_db.store(*depth);

    ConfigLoader::PendingMic pending {mic.idx, {}};
    if (const json *zones = member(entry, "active_zones"); zones && zones->is_array()) {
        for (const json &z : *zones) {
            if (!z.is_number_integer())
                continue;
            const std::int64_t zone = z.is_number_unsigned()
                ? std::int64_t(std::min<std::uint64_t>(z.get<std::uint64_t>(), ZONE_COUNT))
                : z.get<std::int64_t>();
            if (zone >= 0 && zone < ZONE_COUNT)
                pending.active_zones.push_back(int(zone));
        }
    }
    mic.load_active_zones(std::set<int>(pending.active_zones.begin(), pending.active_zones.end()));
    return pending;
}

} // namespace

std::vector<ConfigLoader::PendingMic> ConfigLoader::pre_load(AudioEngine &engine, const json &doc)
{
    std::vector<PendingMic> pending;
    if (!doc.is_object()) {
        log_line(QStringLiteral("[Config] The file does not hold a JSON object; ignored"));
        return pending;
    }

    if (const json *source = member(doc, "loopback_id"); source && source->is_string())
        engine.load_loopback_source(QString::fromStdString(source->get<std::string>()));

    if (const json *zones = member(doc, "zones"); zones && zones->is_array()) {
        TakenKeys taken;
        for (const json &entry : *zones) {
            if (!entry.is_object())
                continue;
            const int idx = index_of(entry, ZONE_COUNT);
            if (idx >= 0)
                load_zone(engine.zone(idx), entry, taken, engine.loopback_id());
        }
    }

    if (const json *mics = member(doc, "mics"); mics && mics->is_array()) {
        for (const json &entry : *mics) {
            if (!entry.is_object())
                continue;
            const int idx = index_of(entry, MIC_COUNT);
            if (idx >= 0)
                pending.push_back(load_mic(engine.mic(idx), entry));
        }
    }
    return pending;
}

void ConfigLoader::post_load(AudioEngine &engine, const std::vector<PendingMic> &pending,
                             const RefreshZoneBtn &refresh_zone_btn)
{
    if (!engine.loopback_id().isEmpty())
        engine._restart_loopback();
    for (const PendingMic &entry : pending) {
        if (entry.idx < 0 || entry.idx >= MIC_COUNT)
            continue;
        MicChannel &mic = engine.mic(entry.idx);
        if (!mic.device_id().isEmpty())
            engine._restart_mic(entry.idx);
        for (const int z : entry.active_zones) {
            if (z < 0 || z >= ZONE_COUNT)
                continue;
            // A zone without a device keeps its route as stored by pre_load: it plays once the
            // zone gets a device.
            const QString device = engine.zone(z).device_id();
            if (!device.isEmpty())
                mic.set_zone(z, true, device);
            if (refresh_zone_btn)
                refresh_zone_btn(entry.idx, z, mic.active_zones().count(z) > 0);
        }
    }
}
