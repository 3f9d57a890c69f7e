// The capture's rate converter: block after block, one continuous stream.
#include "audio/base/audio_format.h"
#include "audio/dsp/rate_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

TEST(RateConverter, ConvertsBlockByBlockAsOneStream)
{
    // 50 blocks of a 5 kHz sine at the capture's rate come out as the same sine at 48000 Hz,
    // in phase to the frame: no step at block edges, no fraction of a frame lost per block
    // (converted a block at a time, 44100 Hz lost 0.35 of a frame per block, 0.4 ms over these).
    const std::pair<int, int> cases[] = {{44100, 1881}, {96000, 4096}, {22050, 940}};
    for (const auto &[rate, block] : cases) {
        RateConverter converter(rate, SAMPLE_RATE);
        std::vector<float> in(std::size_t(block) * 2);
        std::vector<float> out;
        std::vector<float> piece(converter.max_out(std::size_t(block)) * 2);
        long n = 0;
        for (int b = 0; b < 50; ++b) {
            for (int i = 0; i < block; ++i, ++n)
                in[2 * i] = in[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 5000.0 * n / rate));
            const std::size_t got = converter.process(in.data(), std::size_t(block), piece.data());
            out.insert(out.end(), piece.begin(), piece.begin() + long(got) * 2);
        }
        SCOPED_TRACE(rate);
        const double expected_frames = double(n) * SAMPLE_RATE / rate;
        ASSERT_GT(double(out.size() / 2), expected_frames - 200) << "only the filter's delay held";
        double worst = 0.0;
        for (std::size_t j = 200; j < out.size() / 2; ++j) {
            const double want = 0.5 * std::sin(2 * M_PI * 5000.0 * double(j) / SAMPLE_RATE);
            worst
                = std::max({worst, std::fabs(out[2 * j] - want), std::fabs(out[2 * j + 1] - want)});
        }
        EXPECT_LT(worst, 0.01);
    }
}
