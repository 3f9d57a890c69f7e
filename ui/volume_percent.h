#pragma once

#include <cmath>

// A volume (0-1) as a slider's whole percent: volume × 100 to the nearest, exact halves to the
// even neighbour (0.125 gives 12, 0.375 gives 38). Showing a value set elsewhere this way never
// writes the rounded value back.
inline int volume_percent(double volume)
{
    return int(std::nearbyint(volume * 100.0));
}
