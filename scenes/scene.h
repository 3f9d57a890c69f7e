#pragma once

#include <QString>

#include <optional>
#include <set>
#include <vector>

// One zone's part of a scene. Every setting is optional and a recall changes only the ones the
// scene holds, so a setting added later (the zone's source, say) is one more optional member
// that older scenes simply lack.
struct SceneZone
{
    int idx = -1; // 0-3
    std::optional<float> volume; // linear gain 0.0-1.0
    std::optional<bool> muted;
    // The zone's volume limit (ZonePlayer::MIN_MAX_VOLUME-1.0); while the scene is in force no
    // control may raise the zone above it.
    std::optional<float> max_volume;

    bool operator==(const SceneZone &) const = default;
};

// One AUX input's part of a scene; optional settings as for a zone.
struct SceneMic
{
    int idx = -1; // 0-1
    std::optional<float> volume; // linear gain 0.0-1.0
    std::optional<bool> muted;
    std::optional<std::set<int>> active_zones; // the routed zones (0-3)

    bool operator==(const SceneMic &) const = default;
};

// A named snapshot of the venue's sound set-up: what "Lunch", "Night" or "Closed" sets. Parts
// naming a zone or AUX index that does not exist are ignored by a recall.
struct Scene
{
    QString name; // one line, unique among the scenes
    std::vector<SceneZone> zones;
    std::vector<SceneMic> mics;

    bool operator==(const Scene &) const = default;
};
