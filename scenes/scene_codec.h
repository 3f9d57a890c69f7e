#pragma once

#include "scenes/scene.h"
#include "scenes/schedule_entry.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

// The text form of the scenes and the schedule in config.json, both ways.
//
//   "scenes": [{"name": "Night",
//               "zones": [{"idx": 1, "volume": 0.3, "muted": false, "max_volume": 0.3}],
//               "mics": [{"idx": 0, "volume": 0.8, "muted": true, "active_zones": [0]}]}]
//   "schedule": [{"days": ["Mon", "Tue"], "time": "22:00", "scene": "Night"}]
//
// Reading never fails: an entry that cannot be used is left out and the rest is kept; a setting
// of the wrong type or out of range is left out of its part (the recall then leaves that setting
// alone); a zone or AUX index that does not exist drops that part. Names are trimmed, lose their
// control characters (they appear in log lines and menus) and are cut to MAX_NAME_LENGTH; a
// name already taken is not loaded twice. Pure functions; any thread.
class SceneCodec
{
public:
    static constexpr int MAX_SCENES = 64;
    static constexpr int MAX_ENTRIES = 128;
    static constexpr int MAX_NAME_LENGTH = 40;
    static constexpr int ZONE_COUNT = 4;
    static constexpr int MIC_COUNT = 2;

    // The scenes of a "scenes" value (anything else: none).
    static std::vector<Scene> read_scenes(const nlohmann::json &value);
    // The entries of a "schedule" value (anything else: none). Entries without a day, with a
    // time other than "H:MM"/"HH:MM" or without a scene name are left out.
    static std::vector<ScheduleEntry> read_schedule(const nlohmann::json &value);

    // Keys in the order shown above; float settings as the decimal they mean.
    static nlohmann::ordered_json write_scenes(const std::vector<Scene> &scenes);
    static nlohmann::ordered_json write_schedule(const std::vector<ScheduleEntry> &entries);

    // A scene name as it may be stored: trimmed, without control characters, at most
    // MAX_NAME_LENGTH characters (empty: not a usable name).
    static QString clean_name(const QString &name);
};
