// A zone's per-block processing: ramped gains, channel mode, equaliser and clipping.
#include "audio/dsp/zone_processor.h"
#include "tests/support/continuity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr std::size_t BLOCK = 2048;
// Has to be shorter than BLOCK: the checks below expect a ramp to finish inside its block and look
// at the steady frames after it.
constexpr std::size_t RAMP = GainRamp::DEFAULT_FRAMES;
using Settings = ZoneProcessor::Settings;
using Channels = ZoneProcessor::Channels;

// One processed block of a steady input: 0.5 on both channels.
struct Played
{
    bool played;
    std::vector<float> out;
    float at(std::size_t frame, int channel) const { return out[2 * frame + std::size_t(channel)]; }
};

// The ramp in the result starts from the gains the previous call left in `p`, so the order of
// calls matters.
Played steady(ZoneProcessor &p, const Settings &s)
{
    const std::vector<float> in(BLOCK * 2, 0.5f);
    // -9.0 lies outside the output range, so a frame that was not written fails the range checks.
    Played r {false, std::vector<float>(BLOCK * 2, -9.0f)};
    r.played = p.process(in.data(), r.out.data(), BLOCK, s);
    return r;
}

// The channel glides from `from` to `to` over the ramp without overshoot and then stays on it.
void expect_ramp(const Played &r, int channel, float from, float to, const char *what)
{
    const float lo = std::min(from, to), hi = std::max(from, to);
    for (std::size_t i = 0; i < RAMP; ++i) {
        ASSERT_GE(r.at(i, channel), lo - 1e-6f) << what << ", frame " << i;
        ASSERT_LE(r.at(i, channel), hi + 1e-6f) << what << ", frame " << i;
        // Strictly rising or falling from frame to frame, so a plateau or a jump back fails; a
        // channel that keeps its level is exempt.
        if (i > 0 && from != to) {
            ASSERT_EQ(to > from, r.at(i, channel) > r.at(i - 1, channel))
                << what << ", frame " << i;
        }
    }
    // The first frame may be at most 1 % of the change away from the old level, 0.005 for a fade
    // from 0.0 to 0.5. A gain applied at once would fail here.
    EXPECT_NEAR(r.at(0, channel), from, std::abs(to - from) / 100.0f + 1e-6f) << what;
    // Compared for equality: the ramp must land on the target itself, not merely close to it.
    for (std::size_t i = RAMP; i < BLOCK; ++i)
        ASSERT_EQ(r.at(i, channel), to) << what << ", frame " << i;
}

} // namespace

TEST(ZoneProcessor, EveryGainChangeRampsInsideTheBlock)
{
    ZoneProcessor p;
    Settings s;
    s.volume = 1.0f;
    Played r = steady(p, s);
    ASSERT_TRUE(r.played);
    expect_ramp(r, 0, 0.0f, 0.5f, "a new stream fades in");

    s.volume = 0.5f;
    expect_ramp(steady(p, s), 1, 0.5f, 0.25f, "volume");

    s.channels = Channels::Left;
    r = steady(p, s);
    expect_ramp(r, 1, 0.25f, 0.0f, "left mode silences the right channel");
    expect_ramp(r, 0, 0.25f, 0.25f, "left channel plays on");

    s.muted = true;
    r = steady(p, s);
    ASSERT_TRUE(r.played) << "the fade-out is played";
    expect_ramp(r, 0, 0.25f, 0.0f, "mute");
    EXPECT_FALSE(steady(p, s).played) << "after the fade: nothing to play";

    // Two changes in one block: the left channel was at zero through the mute, the right one
    // through left mode as well, so both rise from 0.0.
    s.muted = false;
    s.channels = Channels::Stereo;
    r = steady(p, s);
    expect_ramp(r, 0, 0.0f, 0.25f, "unmute");
    expect_ramp(r, 1, 0.0f, 0.25f, "unmute, back to stereo");

    // The settings stay the same here; fade_in() alone sends the gain back to zero.
    p.fade_in();
    expect_ramp(steady(p, s), 0, 0.0f, 0.25f, "a new device fades in again");
}

TEST(ZoneProcessor, SilencedChannelIsExactlyZeroAndTheFilterOutputIsClipped)
{
    ZoneProcessor p;
    Settings s;
    s.volume = 3.0f; // a hand-edited volume: amplifies, then clips
    s.channels = Channels::Left;
    s.bass = 12.0f;
    std::vector<float> in(BLOCK * 2), out(BLOCK * 2);
    for (int block = 0; block < 4; ++block) {
        // The phase counts on over the blocks, so the filter gets one unbroken 50 Hz tone.
        for (std::size_t i = 0; i < BLOCK; ++i)
            in[2 * i] = in[2 * i + 1] = float(
                std::sin(2.0 * std::numbers::pi * 50.0 * double(block * BLOCK + i) / 48000.0));
        ASSERT_TRUE(p.process(in.data(), out.data(), BLOCK, s));
        for (std::size_t i = 0; i < BLOCK; ++i) {
            ASSERT_EQ(out[2 * i + 1], 0.0f) << "block " << block << ", frame " << i;
            ASSERT_LE(std::abs(out[2 * i]), 1.0f) << "block " << block << ", frame " << i;
        }
    }
    // `out` holds the last block, 2.1 cycles of the tone and so at least one positive peak.
    // Reaching exactly 1.0 shows that the limit was at work, which the upper bound above would
    // not.
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 1.0f);
}

TEST(ZoneProcessor, ATonePlaysOnWithoutAStepThroughEveryKindOfChange)
{
    // One change per block, as the controls send them while music plays.
    auto change = [](Settings &s, int block) {
        // Changes pile up in `s`, as a case sets only its own fields: the gains from cases 1 and 2
        // stay in force through the mute and the channel changes until case 7 clears them.
        switch (block % 9) {
        case 0:
            s.volume = 0.3f;
            break;
        case 1:
            s.bass = 12.0f;
            break;
        case 2:
            s.mid = -12.0f;
            s.treble = 6.0f;
            break;
        case 3:
            s.muted = true;
            break;
        case 4:
            s.muted = false;
            break;
        case 5:
            s.channels = Channels::Right;
            break;
        case 6:
            // On the second pass (block 15) the left channel comes up from silence while the right
            // one goes from volume 0.3 to 1.0, so the two ramps differ.
            s.channels = Channels::Stereo;
            s.volume = 1.0f;
            break;
        case 7:
            s.bass = s.mid = s.treble = 0.0f;
            break;
        default:
            s.volume = 0.6f;
            break;
        }
    };
    ZoneProcessor p;
    Settings s;
    s.volume = 1.0f;
    const std::size_t blocks = 30;
    std::vector<float> in(BLOCK * 2), out(BLOCK * 2);
    std::vector<float> left, right;
    for (std::size_t b = 0; b < blocks; ++b) {
        // The low peak keeps clipping out of the test: at volume 1.0 with the bass up 12 dB, a
        // tone near 1000 Hz is lifted about 1.18 times, to 0.18.
        for (std::size_t i = 0; i < BLOCK; ++i)
            in[2 * i] = in[2 * i + 1] = float(
                0.15 * std::sin(2.0 * std::numbers::pi * 997.0 * double(b * BLOCK + i) / 48000.0));
        // Block 0 plays with the starting settings, so the first change meets a tone that is
        // already sounding.
        if (b > 0)
            change(s, int(b));
        // A muted zone plays silence between its blocks.
        if (!p.process(in.data(), out.data(), BLOCK, s))
            std::fill(out.begin(), out.end(), 0.0f);
        for (std::size_t i = 0; i < BLOCK; ++i) {
            // Blocks are joined into one signal per channel, so a step at a block edge counts as a
            // click too.
            left.push_back(out[2 * i]);
            right.push_back(out[2 * i + 1]);
        }
    }
    for (const auto *channel : {&left, &right}) {
        const test_support::Continuity c = test_support::continuity_check(*channel, 48000);
        EXPECT_EQ(c.clicks, 0) << "max residual " << c.max_residual << ", first at "
                               << (c.click_at.empty() ? 0 : c.click_at[0]);
        // Without this check, a processor that ignored the settings would pass as well. Silent
        // stretches are expected; only clicks are errors.
        EXPECT_GT(c.gap_windows, 0) << "the mutes and the right-only blocks were heard";
    }
}
