#pragma once

#include "app/config/config_loader.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <vector>

class AudioEngine;
class ConfigAutosave;
class QObject;

// The configuration of one run, shared by the window and the headless mode: reads config.json
// into the engine in the two steps of start-up, writes it back (never over an unusable file that
// could not be kept aside first) and, once loaded, saves about 2 s after the last change of a
// stored setting. GUI thread.
class ConfigSession
{
public:
    // engine: outlives the session. parent: owns the autosave's timers.
    ConfigSession(AudioEngine &engine, QObject *parent);

    // Before the engine starts: the plain fields of config.json (see ConfigLoader::pre_load).
    void load_before_start();
    // After the engine's start: capture, AUX inputs and routes (ConfigLoader::post_load), then
    // the autosave starts watching.
    void load_after_start(const ConfigLoader::RefreshZoneBtn &refresh_zone_btn = {});
    // Writes the current state now (the exit, the session's end, a signal).
    void save();

    // A part of config.json kept outside the engine (the scenes and the schedule): `read` gets
    // the loaded document (not called when there is none), `write` adds its keys to every
    // document written, the autosave's included. Added before load_before_start.
    struct Section
    {
        std::function<void(const nlohmann::json &doc)> read;
        std::function<void(nlohmann::ordered_json &doc)> write;
    };
    void add_section(Section section);

private:
    bool write(const std::string &text);
    // The text of the current state: the engine's settings and every section's.
    std::string text() const;

    AudioEngine &_engine;
    QObject *_parent;
    ConfigAutosave *_autosave = nullptr;
    // False while an unusable config.json could not be copied aside: nothing replaces it.
    bool _may_replace = true;
    // The AUX entries of config.json, kept from the first load step for the second.
    std::vector<ConfigLoader::PendingMic> _pending_mics;
    std::vector<Section> _sections;
};
