#pragma once

#include <cstddef>
#include <vector>

// The engine's audio format. Every block that passes from the capture side to the zones is
// interleaved stereo (left, right) 32-bit float at SAMPLE_RATE, nominal range -1.0 to 1.0.
inline constexpr int SAMPLE_RATE = 48000;
inline constexpr int CHUNK = 2048; // frames per block: 42.67 ms at SAMPLE_RATE
inline constexpr int CHANNELS = 2;
// Frames per read of an AUX input: 2.67 ms, one fragment of its record stream. Each piece goes to
// the input's outputs as soon as it is read: a microphone is heard live, so its frames wait for
// their piece only, and the AUX path's short delay is spent in the devices' buffers.
inline constexpr int MIC_PIECE = 128;
// Frames per read of the capture source on the endpoint path: 5.33 ms. Each piece goes to the
// zones as soon as it is read, so a frame waits for its piece, not for a whole block, and the
// zones' common delay is spent in the devices' buffers, where it rides out a stalled machine.
// Levels and the spectrum still take 2048-frame windows.
inline constexpr int CAPTURE_PIECE = 256;

// frames x CHANNELS floats, frame by frame with the left sample first. Consumers accept any
// frame count (2047 or 2048 after conversion from a 44100 Hz device, for instance).
using AudioBlock = std::vector<float>;

// Block size of a stream running at `rate` Hz that carries one CHUNK-frame block per call:
// the larger of 256 and floor(CHUNK * rate / SAMPLE_RATE). 44100 -> 1881, 96000 -> 4096.
int chunk_for_rate(int rate);
