// MicChannel's block path without sound: what each AUX output player queues for a given AUX
// volume, mute and input. The players have no sound server (an address that leads nowhere), so
// their threads end at once and their queues keep what push() put there.
#include "audio/mic_channel.h"

#include "audio/zone_ring.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

constexpr std::size_t FRAMES = 64;

// The first block queued for `zone`, or an empty block.
AudioBlock take(const MicChannel &channel, int zone)
{
    AudioBlock out;
    const ZonePlayer *player = channel.output(zone);
    if (!player || !player->_q() || player->_q()->try_pop(out) != ZoneRing::Pop::Block)
        return {};
    return out;
}

struct GainCase
{
    float volume;
    float input;
    float expected; // at the device: clip(clip(input x volume) x 0.8)
};

void PrintTo(const GainCase &c, std::ostream *os)
{
    *os << "volume " << c.volume << ", input " << c.input;
}

class MicChannelGain : public ::testing::TestWithParam<GainCase>
{
};

TEST_P(MicChannelGain, EveryRouteQueuesTheBlockAtAuxVolumeTimesOutputGain)
{
    const GainCase c = GetParam();
    MicChannel channel(1);
    channel.volume.store(c.volume);
    channel.set_zone(0, true, QStringLiteral("a"));
    channel.set_zone(3, true, QStringLiteral("b"));
    ASSERT_EQ(channel.output(3)->idx, 213);

    const std::vector<float> block(FRAMES * 2, c.input);
    channel.push(block.data(), FRAMES);

    EXPECT_EQ(block, std::vector<float>(FRAMES * 2, c.input)); // the caller's block is untouched
    for (int zone : {0, 3}) {
        const AudioBlock got = take(channel, zone);
        ASSERT_EQ(got.size(), FRAMES * 2) << "zone " << zone;
        for (float v : got)
            ASSERT_FLOAT_EQ(v, c.expected) << "zone " << zone;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MicChannelGain,
                         ::testing::Values(GainCase {1.0f, 1.0f, 0.8f}, // full scale -> 0.8
                                           GainCase {0.5f, 0.6f, 0.24f},
                                           GainCase {0.0f, 0.9f, 0.0f},
                                           // a hand-edited volume above 1 is clipped first
                                           GainCase {2.0f, 0.9f, 0.8f},
                                           GainCase {1.0f, -1.5f, -0.8f}));

TEST(MicChannel, DefaultNamesMuteAndStoredRouteList)
{
    MicChannel channel(0);
    EXPECT_EQ(channel.name(), QStringLiteral("AUX 1"));
    EXPECT_EQ(MicChannel(1).name(), QStringLiteral("AUX 2"));
    channel.set_zone(2, true, QStringLiteral("a"));
    channel.muted.store(true);
    const std::vector<float> block(FRAMES * 2, 0.5f);
    channel.push(block.data(), FRAMES);
    EXPECT_TRUE(take(channel, 2).empty());
    EXPECT_EQ(channel.output(2)->_q()->size(), 0u);

    // The loader's stored list is kept unchecked until the routes are made.
    channel.load_active_zones({1, 7});
    EXPECT_EQ(channel.active_zones(), (std::set<int> {1, 7}));
    channel.stop_all();
    EXPECT_TRUE(channel.active_zones().empty());
    EXPECT_TRUE(channel.output_zones().empty());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-test/native");
    qputenv("VELMORA_STREAM_LAYER", "off");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
