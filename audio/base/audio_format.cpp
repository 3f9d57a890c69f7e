#include "audio/base/audio_format.h"

#include <algorithm>

int chunk_for_rate(int rate)
{
    const long long frames = static_cast<long long>(CHUNK) * rate / SAMPLE_RATE;
    return static_cast<int>(std::max<long long>(256, frames));
}
