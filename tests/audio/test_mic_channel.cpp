// MicChannel's block path without sound: what each AUX output player queues for a given AUX
// volume, mute and input. The players have no sound server (an address that leads nowhere), so
// their threads end at once and their queues keep what push() put there.
#include "audio/engine/mic_channel.h"

#include "audio/backend/no_endpoint_layer.h"
#include "audio/transport/zone_ring.h"
#include "tests/support/wait_until.h"

#include <QByteArray>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t FRAMES = 64;
constexpr std::size_t WARM = 512; // longer than any gain ramp

// Every sample of one channel of `block` is at most the one before it.
bool falls(const AudioBlock &block, int channel)
{
    for (std::size_t i = 2 + std::size_t(channel); i < block.size(); i += 2)
        if (block[i] > block[i - 2])
            return false;
    return true;
}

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

    // The new routes' streams fade in over their first 480 frames; later blocks are steady.
    const std::vector<float> warm(WARM * 2, c.input);
    channel.push(warm.data(), WARM);
    for (int zone : {0, 3})
        take(channel, zone);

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
    const AudioBlock muted = take(channel, 2); // muted from the start: silence, at once
    EXPECT_EQ(muted.size(), FRAMES * 2);
    EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(channel.output(2)->_q()->size(), 0u);

    // The loader's stored list is kept unchecked until the routes are made.
    channel.load_active_zones({1, 7});
    EXPECT_EQ(channel.active_zones(), (std::set<int> {1, 7}));
    channel.stop_all();
    EXPECT_TRUE(channel.active_zones().empty());
    EXPECT_TRUE(channel.output_zones().empty());
}

TEST(MicChannel, MuteAndARouteSwitchedOffFadeOutThenQueueSilenceAndNothing)
{
    MicChannel channel(0);
    channel.volume.store(1.0f);
    channel.set_zone(1, true, QStringLiteral("a"));
    channel.set_zone(2, true, QStringLiteral("b"));
    const std::vector<float> block(WARM * 2, 0.5f);
    channel.push(block.data(), WARM);
    const ZonePlayer *one = channel.output(1);
    ASSERT_NE(one, nullptr);
    take(channel, 1);
    take(channel, 2);

    // Off while AUX sound flows: the route is gone at once, its player plays a fade-out.
    channel.set_zone(1, false, QStringLiteral("a"));
    EXPECT_EQ(channel.output(1), nullptr);
    EXPECT_EQ(channel.active_zones(), std::set<int> {2});
    channel.muted.store(true);
    channel.push(block.data(), WARM);
    for (const ZonePlayer *player : {one, channel.output(2)}) {
        AudioBlock fade;
        ASSERT_EQ(player->_q()->try_pop(fade), ZoneRing::Pop::Block) << player->idx;
        EXPECT_NEAR(fade[0], 0.4f, 0.01f) << player->idx;
        EXPECT_EQ(fade[2 * (WARM - 1)], 0.0f) << player->idx;
        EXPECT_TRUE(falls(fade, 0) && falls(fade, 1)) << player->idx;
    }
    channel.push(block.data(), WARM);
    EXPECT_EQ(one->_q()->size(), 0u) << "a route switched off, after the fade: nothing";
    // A muted route's output is kept fed, with silence, so it never runs dry and lands again.
    AudioBlock quiet;
    ASSERT_EQ(channel.output(2)->_q()->try_pop(quiet), ZoneRing::Pop::Block);
    EXPECT_EQ(quiet.size(), std::size_t(2 * WARM));
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](float v) { return v == 0.0f; }));

    // On again on the same device while it is still fading: the same player comes back.
    channel.set_zone(1, true, QStringLiteral("a"));
    EXPECT_EQ(channel.output(1), one);
    EXPECT_EQ(channel.output_zones(), (std::vector<int> {1, 2}));
}

// Routes changed on the GUI thread while a capture thread pushes: the zone routed throughout
// gets every block, in order, and the players of the routes switched on and off meanwhile
// (faded out, taken back, replaced on another device) are all stopped and freed afterwards by
// the channel's reap timer, with no further call. Each player holds the channel's layer, so the
// layer's count of owners tells when they are gone.
TEST(MicChannel, RoutesChangedWhileBlocksFlowLoseNoBlockAndFreeEveryPlayer)
{
    const auto layer = std::make_shared<NoEndpointLayer>();
    const long owners = layer.use_count() + 1; // the test's and the channel's
    {
        MicChannel channel(0, layer);
        channel.volume.store(1.0f);
        channel.set_zone(0, true, QStringLiteral("a"));
        const std::shared_ptr<ZoneRing> ring = channel.output(0)->_q();
        ASSERT_NE(ring, nullptr);
        const std::vector<float> warm(WARM * 2, 0.5f);
        channel.push(warm.data(), WARM); // past the new stream's fade-in
        AudioBlock out;
        while (ring->try_pop(out) == ZoneRing::Pop::Block) { }

        // The capture thread pushes and, as zone 0's only reader, takes each block back out.
        std::atomic<bool> changing {true};
        std::atomic<int> pushed {0}, wrong {0};
        std::jthread capture([&] {
            std::vector<float> block(FRAMES * 2);
            AudioBlock got;
            for (int i = 0; changing.load() || i < 200; ++i) {
                const float v = 0.1f + 0.001f * float(i % 500);
                std::fill(block.begin(), block.end(), v);
                channel.push(block.data(), FRAMES);
                if (ring->try_pop(got) != ZoneRing::Pop::Block || got.size() != FRAMES * 2
                    || std::abs(got.back() - 0.8f * v) > 1e-6f)
                    wrong.fetch_add(1);
                pushed.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        for (int step = 0; step < 300; ++step) {
            const int zone = 1 + step % 3;
            const QString device = step % 7 < 4 ? QStringLiteral("b") : QStringLiteral("c");
            channel.set_zone(zone, step % 2 == 0, device);
            if (step % 5 == 0) // a routed zone's device moves: its player reopens
                channel.update_zone_device(zone, QStringLiteral("d"));
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int zone : {1, 2, 3})
            channel.set_zone(zone, false, {});
        changing.store(false);
        capture.join();
        EXPECT_GT(pushed.load(), 200);
        EXPECT_EQ(wrong.load(), 0) << "of " << pushed.load() << " blocks";
        EXPECT_EQ(channel.output_zones(), std::vector<int> {0});

        // The last routes' fades end 0.6 s after they were switched off; then only zone 0's
        // player is left.
        channel.set_zone(0, false, {});
        EXPECT_TRUE(test_support::wait_until(
            [&] {
                QCoreApplication::processEvents();
                return layer.use_count() == owners;
            },
            std::chrono::seconds(5)))
            << layer.use_count() - owners << " owners more";
    }
    EXPECT_EQ(layer.use_count(), 1);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-test/native");
    qputenv("VELMORA_STREAM_LAYER", "off");
    QCoreApplication app(argc, argv); // the AUX channels' reap timers
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
