#pragma once

#include "scenes/scene.h"

#include <QString>

class AudioEngine;

// Takes a scene from the engine's zones and AUX inputs, and puts one back. GUI thread (it writes
// the fields that only the GUI thread writes, and routes AUX inputs).
class SceneEngine
{
public:
    // Every zone's volume, mute and limit and every AUX input's volume, mute and routes now.
    static Scene capture(const AudioEngine &engine, const QString &name);

    // Writes what the scene holds into the engine; settings it lacks stay as they are, and parts
    // for a zone or AUX index that does not exist are ignored. A zone's limit goes first, so the
    // volume is kept within the new limit. No step in the sound: the zones and AUX inputs glide
    // to new gains and fade mutes and routes (their own ramps), so the recall fades. An AUX route
    // to a zone without a device is kept, silent, as the AUX bar keeps it. Returns whether
    // anything changed.
    static bool apply(AudioEngine &engine, const Scene &scene);
};
