#include "audio/audio_format.h"

#include <algorithm>
#include <cstring>

int chunk_for_rate(int rate)
{
    const long long frames = static_cast<long long>(CHUNK) * rate / SAMPLE_RATE;
    return static_cast<int>(std::max<long long>(256, frames));
}

void resample_linear(const float *in, std::size_t in_frames, float *out, std::size_t out_frames)
{
    if (out_frames == 0)
        return;
    if (in_frames == out_frames) {
        std::memcpy(out, in, out_frames * 2 * sizeof(float));
        return;
    }
    if (in_frames == 0) {
        std::fill(out, out + out_frames * 2, 0.0f);
        return;
    }
    if (in_frames == 1 || out_frames == 1) {
        // One sample has no slope; the first input frame stands for all.
        for (std::size_t j = 0; j < out_frames; ++j) {
            out[2 * j] = in[0];
            out[2 * j + 1] = in[1];
        }
        return;
    }
    const double step = double(in_frames - 1) / double(out_frames - 1);
    const std::size_t last = in_frames - 1;
    for (std::size_t j = 0; j < out_frames; ++j) {
        const double pos = double(j) * step;
        std::size_t i = static_cast<std::size_t>(pos);
        if (i >= last)
            i = last - 1;
        const float frac = static_cast<float>(pos - double(i));
        const float *a = in + 2 * i;
        out[2 * j] = a[0] + (a[2] - a[0]) * frac;
        out[2 * j + 1] = a[1] + (a[3] - a[1]) * frac;
    }
}
