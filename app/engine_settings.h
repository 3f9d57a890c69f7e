#pragma once

class AudioEngine;

// Gives a new engine the values that settings.ini holds for it (the AUX inputs' delay), before
// any route is made. GUI thread.
void apply_engine_settings(AudioEngine &engine);
