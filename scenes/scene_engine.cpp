#include "scenes/scene_engine.h"

#include "audio/engine/audio_engine.h"
#include "audio/engine/mic_channel.h"
#include "audio/engine/zone_player.h"

namespace {

bool apply_zone(ZonePlayer &zone, const SceneZone &part)
{
    bool changed = false;
    if (part.max_volume && zone.max_volume.load() != *part.max_volume) {
        zone.set_max_volume(*part.max_volume);
        changed = true;
    }
    if (part.volume) {
        // The limited value is what gets stored, so it is also what is compared. Comparing the
        // scene's raw volume would report a change on each recall whenever the limit lowers it.
        const float volume = zone.limited_volume(*part.volume);
        changed = changed || zone.volume.load() != volume;
        zone.volume.store(volume);
    }
    if (part.muted) {
        changed = changed || zone.muted.load() != *part.muted;
        zone.muted.store(*part.muted);
    }
    return changed;
}

// Routes AUX input `mic` to exactly `routes`, the way the AUX bar's buttons do.
bool apply_routes(AudioEngine &engine, MicChannel &mic, const std::set<int> &routes)
{
    bool changed = false;
    for (int z = 0; z < int(engine.zones.size()); ++z) {
        const bool want = routes.count(z) > 0;
        // Fetched anew on each pass because an earlier pass may have changed the routes, and
        // load_active_zones below is handed the whole set, not one zone.
        std::set<int> active = mic.active_zones();
        if (want == (active.count(z) > 0))
            continue;
        changed = true;
        const QString device = engine.zone(z).device_id();
        if (want && device.isEmpty()) {
            active.insert(z); // kept, silent, until the zone gets a device
            mic.load_active_zones(active);
        } else {
            mic.set_zone(z, want, device);
        }
    }
    return changed;
}

bool apply_mic(AudioEngine &engine, MicChannel &mic, const SceneMic &part)
{
    bool changed = false;
    if (part.volume) {
        changed = changed || mic.volume.load() != *part.volume;
        mic.volume.store(*part.volume);
    }
    if (part.muted) {
        changed = changed || mic.muted.load() != *part.muted;
        mic.muted.store(*part.muted);
    }
    // The call stands left of || so that it runs even when `changed` is already true; the other
    // way round, short-circuiting would skip the routing.
    if (part.active_zones)
        changed = apply_routes(engine, mic, *part.active_zones) || changed;
    return changed;
}

} // namespace

// Stores `name` as given, so the caller has to clean it first.
Scene SceneEngine::capture(const AudioEngine &engine, const QString &name)
{
    Scene scene;
    scene.name = name;
    for (const auto &zone : engine.zones)
        scene.zones.push_back(
            {zone->idx, zone->volume.load(), zone->muted.load(), zone->max_volume.load()});
    for (const MicChannel &mic : engine.mic_channels)
        scene.mics.push_back({mic.idx, mic.volume.load(), mic.muted.load(), mic.active_zones()});
    return scene;
}

bool SceneEngine::apply(AudioEngine &engine, const Scene &scene)
{
    // As in apply_mic, the calls below come before `|| changed`, so one changed part does not stop
    // the later ones from being applied.
    bool changed = false;
    for (const SceneZone &part : scene.zones)
        if (part.idx >= 0 && part.idx < int(engine.zones.size()))
            changed = apply_zone(engine.zone(part.idx), part) || changed;
    for (const SceneMic &part : scene.mics)
        if (part.idx >= 0 && part.idx < int(engine.mic_channels.size()))
            changed = apply_mic(engine, engine.mic(part.idx), part) || changed;
    return changed;
}
