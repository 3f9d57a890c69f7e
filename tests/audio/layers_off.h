#pragma once

#include <cstdlib>

// Logic tests run without the stream layer (PortAudio, a process-wide library), so zone players
// use the endpoint layer they are given: none (they never play, and push() fills their queue
// for the test to read) or a FakeEndpointLayer.
inline const bool layers_off = [] {
    ::setenv("VELMORA_STREAM_LAYER", "off", 1);
    return true;
}();
