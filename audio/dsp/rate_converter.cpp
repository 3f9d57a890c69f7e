#include "audio/dsp/rate_converter.h"

#include <speex/speex_resampler.h>

namespace {

// Quality 5 of 10: the library's own choice for desktop audio; about 1 ms of filter delay.
constexpr int CONVERTER_QUALITY = 5;

} // namespace

RateConverter::RateConverter(int in_rate, int out_rate) : _in_rate(in_rate), _out_rate(out_rate)
{
    int err = 0;
    if (in_rate > 0 && out_rate > 0)
        _state = speex_resampler_init(2, spx_uint32_t(in_rate), spx_uint32_t(out_rate),
                                      CONVERTER_QUALITY, &err);
    if (_state)
        speex_resampler_skip_zeros(_state);
}

RateConverter::~RateConverter()
{
    if (_state)
        speex_resampler_destroy(_state);
}

std::size_t RateConverter::max_out(std::size_t in_frames) const
{
    return _in_rate > 0 ? in_frames * std::size_t(_out_rate) / std::size_t(_in_rate) + 2 : 0;
}

std::size_t RateConverter::process(const float *in, std::size_t frames, float *out)
{
    if (!_state)
        return 0;
    std::size_t done = 0;
    const std::size_t room = max_out(frames);
    while (frames > 0 && done < room) {
        spx_uint32_t in_len = spx_uint32_t(frames);
        spx_uint32_t out_len = spx_uint32_t(room - done);
        speex_resampler_process_interleaved_float(_state, in, &in_len, out + 2 * done, &out_len);
        if (in_len == 0 && out_len == 0)
            break;
        in += 2 * in_len;
        frames -= in_len;
        done += out_len;
    }
    return done;
}
