#pragma once

#include <cstddef>

struct SpeexResamplerState_;

// Converts one interleaved stereo stream from `in_rate` to `out_rate` block by block, as one
// stream: the filter's memory and the fractional position carry over from block to block, so
// block edges leave no step and no fraction of a frame is lost (libspeexdsp). Output blocks vary
// by a frame (1881 frames at 44100 Hz give 2047 or 2048 at 48000 Hz).
//
// Threads: one thread at a time. Everything is allocated in the constructor; process() never
// allocates, locks or waits.
class RateConverter
{
public:
    RateConverter(int in_rate, int out_rate);
    ~RateConverter();
    RateConverter(const RateConverter &) = delete;
    RateConverter &operator=(const RateConverter &) = delete;

    // The most frames process() writes for `in_frames` input frames.
    std::size_t max_out(std::size_t in_frames) const;
    // Converts `frames` frames of `in` into `out`, which holds at least max_out(frames) frames;
    // returns the frames written. Without a converter (it could not be made) it writes none.
    std::size_t process(const float *in, std::size_t frames, float *out);

private:
    const int _in_rate;
    const int _out_rate;
    SpeexResamplerState_ *_state = nullptr;
};
