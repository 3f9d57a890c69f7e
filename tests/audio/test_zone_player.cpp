// Zone player logic: block sizes, the ring and push.
#include "audio/base/audio_format.h"
#include "audio/engine/zone_player.h"
#include "audio/transport/zone_ring.h"
#include "tests/audio/layers_off.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;

TEST(ZoneOutput, OutChunkTable)
{
    // The sizes are 2048 frames at 48000 Hz scaled to the rate and cut down to whole frames: 44100
    // * 2048 / 48000 is 1881.6 and gives 1881, not 1882. Below that lies a floor of 256 frames:
    // 5999 Hz works out at 255.96 and 1000 Hz at 42.7, and both give 256.
    const std::pair<int, int> table[]
        = {{44100, 1881},  {48000, 2048}, {88200, 3763}, {96000, 4096},
           {192000, 8192}, {5999, 256},   {1000, 256},   {22050, 940}};
    for (const auto &[rate, chunk] : table)
        EXPECT_EQ(chunk_for_rate(rate), chunk) << rate;
}

namespace {

// A started zone with a device but no layer to play on: its queue collects what push() produces.
void make_collecting(ZonePlayer &z, const QString &device = QStringLiteral("dev"))
{
    // start() without a device leaves the zone waiting with no queue; setting the identifier
    // afterwards creates the queue that take() reads.
    z.start();
    z.set_device_id(device);
}

// Gives an empty block when there is no queue or nothing in it, so callers that need samples check
// the size first.
AudioBlock take(ZonePlayer &z)
{
    AudioBlock out;
    auto q = z._q();
    if (!q || q->try_pop(out) != ZoneRing::Pop::Block)
        return {};
    return out;
}

// Pushes `block` once and throws the result away: a new stream fades in over its first
// milliseconds, and a changed gain ramps; the blocks after that carry the steady values.
void settle(ZonePlayer &z, const std::vector<float> &block)
{
    z.push(block.data(), block.size() / 2);
    // Removing the ramped block leaves the queue empty, so the next take() returns the next block
    // pushed.
    take(z);
}

} // namespace

TEST(ZonePlayer, FieldsStartAsDocumented)
{
    ZonePlayer z(2);
    EXPECT_EQ(z.idx, 2);
    EXPECT_EQ(z.name(), QStringLiteral("Zone 3"));
    EXPECT_EQ(ZonePlayer(0, QStringLiteral("Bar")).name(), QStringLiteral("Bar"));
    EXPECT_FLOAT_EQ(z.volume.load(), 0.8f);
    EXPECT_FALSE(z.muted.load());
    EXPECT_EQ(z.channel(), QStringLiteral("stereo"));
    EXPECT_TRUE(z.device_id().isEmpty());
    EXPECT_EQ(z.state(), ZonePlayer::State::Idle);
    EXPECT_EQ(z._q(), nullptr);
}

TEST(ZonePlayer, PushScalesClipsAndRoutesChannels)
{
    struct Case
    {
        const char *mode;
        float volume;
        float in_l, in_r;
        float out_l, out_r;
    };
    // The expected output is input times volume, limited to -1.0 to 1.0: 0.5 * 3.0 is 1.5 and
    // comes out as 1.0.
    const Case cases[] = {
        {"stereo", 0.5f, 0.4f, -0.6f, 0.2f, -0.3f},
        {"left", 0.5f, 0.4f, -0.6f, 0.2f, 0.0f},
        {"right", 0.5f, 0.4f, -0.6f, 0.0f, -0.3f},
        {"mono?", 1.0f, 0.4f, -0.6f, 0.4f, -0.6f}, // unknown modes play as stereo
        {"stereo", 3.0f, 0.5f, -0.9f, 1.0f, -1.0f}, // above 1.0 amplifies, then clips
        {"left", 1.0f, 0.0f, 0.7f, 0.0f, 0.0f}, // sound only on the right: silence
    };
    for (const Case &c : cases) {
        // A new zone for each case keeps gains and queued blocks of the case before out of the
        // result.
        ZonePlayer z(0);
        make_collecting(z);
        z.set_channel(QString::fromUtf8(c.mode));
        z.volume = c.volume;
        std::vector<float> block(2048 * 2);
        for (std::size_t i = 0; i < 2048; ++i) {
            block[2 * i] = c.in_l;
            block[2 * i + 1] = c.in_r;
        }
        // Mode and volume have to be set before this call, so that the discarded block contains
        // the whole ramp and frame 0 of the next one is already at its final value.
        settle(z, block);
        const std::vector<float> original = block;
        z.push(block.data(), 2048);
        EXPECT_EQ(block, original) << "the caller's block is never changed";
        const AudioBlock got = take(z);
        ASSERT_EQ(got.size(), 2048u * 2) << c.mode;
        // A stride of 511 looks at frames 0, 511, 1022, 1533 and 2044, from the start of the block
        // to nearly its end.
        for (std::size_t i = 0; i < 2048; i += 511) {
            EXPECT_FLOAT_EQ(got[2 * i], c.out_l) << c.mode << " " << c.volume;
            EXPECT_FLOAT_EQ(got[2 * i + 1], c.out_r) << c.mode << " " << c.volume;
        }
    }
}

TEST(ZonePlayer, QueueHoldsItsBlocksAndDropsTheNewOne)
{
    ZonePlayer z(1);
    make_collecting(z);
    // Once the zone's thread has ended, take() is the only reader left, and the counts below
    // cannot change in between.
    EXPECT_TRUE(
        test_support::wait_until([&] { return z.state() == ZonePlayer::State::Silent; }, 5000ms))
        << "the thread ended: no layer";
    z.volume = 1.0f;
    // The fade-in is spent on silence at the final volume, so the numbered blocks below keep their
    // exact values.
    settle(z, std::vector<float>(2 * 2048, 0.0f));
    const int full = int(ZonePlayer::QUEUE_BLOCKS);
    for (int i = 0; i < full + 3; ++i) {
        // Each block carries its number as its sample value, in thousandths. Finding 0 first and
        // full - 1 last proves that the three surplus blocks were dropped and not the oldest ones.
        std::vector<float> block(2 * 16, float(i) / 1000.0f);
        z.push(block.data(), 16);
    }
    EXPECT_EQ(z._q()->size(), ZonePlayer::QUEUE_BLOCKS);
    for (int i = 0; i < full; ++i)
        EXPECT_FLOAT_EQ(take(z)[0], float(i) / 1000.0f);
}

TEST(ZonePlayer, MutedOrWithoutDeviceQueuesNothing)
{
    ZonePlayer muted(0);
    make_collecting(muted);
    // Muted before its first block, the zone has no sound to fade out, so not even a fade-out
    // block is queued.
    muted.muted = true;
    std::vector<float> block(2 * 64, 0.5f);
    muted.push(block.data(), 64);
    EXPECT_EQ(muted._q()->size(), 0u);
    muted.muted = false;
    muted.push(block.data(), 64);
    EXPECT_EQ(muted._q()->size(), 1u) << "unmuting counts from the next block";

    ZonePlayer waiting(1);
    waiting.start();
    EXPECT_EQ(waiting.state(), ZonePlayer::State::Waiting);
    waiting.push(block.data(), 64);
    EXPECT_EQ(waiting._q(), nullptr);
}

TEST(ZonePlayer, DeviceChangesStopStoreAndRestart)
{
    ZonePlayer z(0);
    z.load_device_id(QStringLiteral("a"));
    EXPECT_EQ(z.state(), ZonePlayer::State::Idle) << "loading starts nothing";
    EXPECT_EQ(z._q(), nullptr);

    make_collecting(z, QStringLiteral("a"));
    const auto first = z._q();
    ASSERT_NE(first, nullptr);
    // Setting the same identifier is not a no-op: the old queue is replaced, and code that kept a
    // pointer to it no longer sees new blocks.
    z.set_device_id(QStringLiteral("a")); // same identifier: a new thread and queue
    const auto second = z._q();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    std::vector<float> block(2 * 8, 0.1f);
    for (int i = 0; i < 6; ++i)
        z.push(block.data(), 8);
    z.set_device_id(QString());
    EXPECT_EQ(z.state(), ZonePlayer::State::Waiting);
    EXPECT_EQ(z._q(), nullptr);
    // The test's own pointer keeps the old queue alive. Its six blocks are still there: clearing
    // the device detaches the queue without draining it.
    EXPECT_EQ(second->size(), 6u);

    z.set_device_id(QStringLiteral("b"));
    EXPECT_NE(z._q(), nullptr);
    // stop() drops the queue and returns to Idle but keeps the identifier, unlike clearing the
    // device, which leaves the zone Waiting.
    z.stop();
    EXPECT_EQ(z.state(), ZonePlayer::State::Idle);
    EXPECT_EQ(z._q(), nullptr);
    EXPECT_EQ(z.device_id(), QStringLiteral("b"));
}

TEST(ZonePlayer, EqualiserRunsOnlyWhenAGainIsSet)
{
    ZonePlayer z(0);
    make_collecting(z);
    z.set_channel(QStringLiteral("left"));
    std::vector<float> block(2 * 2048);
    // A 750 Hz square wave (64 frames a cycle), equal on both channels, so the right one has sound
    // that the left mode must remove.
    for (std::size_t i = 0; i < 2048; ++i)
        block[2 * i] = block[2 * i + 1] = 0.3f * float((i % 64) < 32 ? 1 : -1);
    z.push(block.data(), 2048);
    EXPECT_EQ(z.equaliser().design_count(), 0u) << "all gains 0.0: no equaliser";
    z.eq_bass = 6.0f;
    z.push(block.data(), 2048);
    EXPECT_EQ(z.equaliser().design_count(), 1u);
    // The first take() discards the block pushed before the gain was set; the second returns the
    // equalised one.
    take(z);
    const AudioBlock eq = take(z);
    ASSERT_EQ(eq.size(), 2u * 2048);
    // Exact zeros are expected from frame 0, since the mode was set before the first push and the
    // right channel has no audible level to glide down from.
    for (std::size_t i = 0; i < 2048; ++i)
        ASSERT_EQ(eq[2 * i + 1], 0.0f) << "a left zone's right channel stays silent";
}
