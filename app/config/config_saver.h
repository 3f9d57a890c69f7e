#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

class AudioEngine;

// Writes the engine's current state to config.json: "loopback_id", the four "zones" and the two
// "mics", in index order and in the text form of ConfigWriter. GUI thread (it reads fields that
// only the GUI thread writes).
class ConfigSaver
{
public:
    // The document for the current state, keys in the order they are written. Float fields are
    // written as the decimal they mean (0.57, not 0.5699999928474426); a missing device or
    // capture source as null; a zone's "source_id" after its "device_id", only when the zone
    // plays a source of its own.
    static nlohmann::ordered_json build(const AudioEngine &engine);

    // build() written atomically to `path`. On failure prints "[Config] Save error: {error}" and
    // returns false; the caller goes on regardless.
    static bool save(const AudioEngine &engine, const QString &path);
};
