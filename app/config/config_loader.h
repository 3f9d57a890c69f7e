#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <vector>

class AudioEngine;

// Puts a parsed config.json into the engine in two steps, the way the main window is built:
// pre_load writes plain fields before any control reads them and before the engine starts;
// post_load starts capture and AUX inputs and restores AUX routes once the engine runs.
//
// Nothing in the document can stop the program: an entry without a valid "idx" is ignored, and
// a value of the wrong type keeps that field's initial value. Numbers are kept within what the
// controls offer (volumes 0.0-1.0, equaliser gains -12 to +12 dB; non-finite numbers are
// ignored), and a channel mode other than "stereo", "left" or "right" loads as "stereo", so the
// audio threads never see a value the interface cannot show. GUI thread.
class ConfigLoader
{
public:
    // One AUX entry kept for the post-load: its index and its "active_zones" in file order.
    struct PendingMic
    {
        int idx = -1;
        std::vector<int> active_zones;
    };

    // Stores the capture source, the zones and the AUX inputs of `doc` into the engine (plain
    // field writes: no thread starts). A zone's "source_id" is its source when it is a text;
    // absent, null or another type is the main source. Of two zone entries with the same source,
    // device and channel mode the later one loses its device, with "[Config] Zone {idx}: duplicate
    // device+channel cleared." (a source id naming the "loopback_id" speaker counts as the main
    // source). A document that is not an object prints one "[Config] " line and changes nothing.
    // Returns the AUX entries for post_load.
    static std::vector<PendingMic> pre_load(AudioEngine &engine, const nlohmann::json &doc);

    // The AUX bar's refresh_zone_btn(aux, zone, on).
    using RefreshZoneBtn = std::function<void(int aux, int zone, bool on)>;

    // After the engine's start: restarts capture when a source is set; for each pending entry,
    // restarts that AUX capture when the channel has a device and switches on each stored route
    // with the zone's current device, then tells the AUX bar. A route to a zone without a device
    // stays stored (silent) and plays once the zone gets one.
    static void post_load(AudioEngine &engine, const std::vector<PendingMic> &pending,
                          const RefreshZoneBtn &refresh_zone_btn = {});

    // Limits applied while loading.
    static constexpr float EQ_LIMIT_DB = 12.0f;
};
