#pragma once

#include <cstdlib>

// Logic tests run without any sound layer: no stream layer, and an endpoint layer that finds no
// server. A zone given a device then starts a player thread that ends at once (Silent), while its
// queue stays for push() to fill: exactly what these tests read.
inline const bool layers_off = [] {
    ::setenv("VELMORA_STREAM_LAYER", "off", 1);
    ::setenv("PULSE_SERVER", "unix:/nonexistent/velmora-test", 1);
    return true;
}();
