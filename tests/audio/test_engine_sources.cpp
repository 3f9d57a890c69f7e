// Zones with sources of their own, on the in-memory layer: one capture per source in use, each
// feeding only its zones and meters; a zone that changes source is faded out by the old one
// before the new one fades it in; a source that goes (the capture source too) silences its zones
// until it returns; a source nobody plays any more ends its capture.
#include "audio/base/zone_source.h"
#include "audio/engine/audio_engine.h"
#include "audio/transport/zone_ring.h"
#include "tests/audio/fake_endpoint_layer.h"
#include "tests/audio/layers_off.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test_support::wait_until;

namespace {

const QString MAIN_CABLE = QStringLiteral("cable");
const QString SECOND_CABLE = QStringLiteral("cable_b");
const QString LINE_IN = QStringLiteral("mic");
constexpr auto WAIT_LIMIT = 5000ms;

// A stereo block of `frames` frames, every sample `value`.
std::vector<float> piece_of(float value, std::size_t frames = CAPTURE_PIECE)
{
    return std::vector<float>(2 * frames, value);
}

// Everything queued in zone `i`'s ring so far, in order, as one interleaved stream.
std::vector<float> drained(AudioEngine &engine, int i)
{
    std::vector<float> all;
    const auto q = engine.zone(i)._q();
    AudioBlock got;
    while (q && q->try_pop(got) == ZoneRing::Pop::Block)
        all.insert(all.end(), got.begin(), got.end());
    return all;
}

} // namespace

TEST(ZoneSources, SharingFollowsTheSourceToo)
{
    const QString st = QStringLiteral("stereo"), a = QStringLiteral("a"), b = QStringLiteral("b");
    struct Case
    {
        const char *what;
        std::array<QString, 4> ids, sources;
        std::array<bool, 4> fed;
    };
    const Case cases[] = {
        {"one device, one source: the lowest zone only",
         {a, a, b, b},
         {},
         {true, false, true, false}},
        {"one device, two sources: two streams",
         {a, a, b, b},
         {QString(), b},
         {true, true, true, false}},
        {"two zones of one other source share",
         {a, a, a, QString()},
         {b, b, QString()},
         {true, false, true, false}},
        {"a microphone and a speaker of one name differ",
         {a, a, QString(), QString()},
         {b, zone_source::microphone(b)},
         {true, true, false, false}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AudioEngine::_feed_plan(c.ids, {st, st, st, st}, c.sources), c.fed) << c.what;
}

TEST(ZoneSources, ASwitchFadesTheOldSourceOutBeforeTheNewOneFadesIn)
{
    auto layer = std::make_shared<FakeEndpointLayer>();
    layer->add_speaker(QStringLiteral("z0"), QStringLiteral("Zone Speakers"));
    AudioEngine engine(layer);
    engine.zone(0).load_device_id(QStringLiteral("z0"));
    engine.zone(0).volume = 1.0f;
    engine.start();
    ASSERT_TRUE(engine.zone(0)._q());
    std::array<std::int64_t, 4> a_wanted {}, b_wanted {};
    SourceFeed a(7, QStringLiteral("a")), b(8, QStringLiteral("b"));
    a.feed_mask = 1;
    std::int64_t t = 1'000'000'000;
    const auto feed = [&](SourceFeed &f, float value, std::int64_t at) {
        engine._feed_source(f, piece_of(value).data(), CAPTURE_PIECE, at,
                            &f == &a ? a_wanted : b_wanted);
    };
    for (int i = 0; i < 4; ++i)
        feed(a, 0.5f, t += 5'000'000);
    ASSERT_FLOAT_EQ(drained(engine, 0).back(), 0.5f) << "a plays the zone";

    // The switch: b waits while a still holds the zone, a fades it out, then b fades it in.
    a.feed_mask = 0;
    b.feed_mask = 1;
    feed(b, 0.25f, t += 5'000'000);
    EXPECT_TRUE(drained(engine, 0).empty()) << "b must not push beside a";
    feed(a, 0.5f, t += 5'000'000);
    const std::vector<float> out = drained(engine, 0);
    ASSERT_EQ(out.size(), 2u * CAPTURE_PIECE);
    EXPECT_NEAR(out.front(), 0.5f, 0.01f);
    EXPECT_FLOAT_EQ(out.back(), 0.0f) << "a's last piece ends in silence";
    for (std::size_t f = 1; f < CAPTURE_PIECE; ++f)
        ASSERT_LE(out[2 * f], out[2 * (f - 1)]) << "a falls without a step at " << f;
    feed(a, 0.5f, t += 5'000'000);
    EXPECT_TRUE(drained(engine, 0).empty()) << "a let the zone go";
    for (int i = 0; i < 8; ++i)
        feed(b, 0.25f, t += 5'000'000);
    const std::vector<float> in = drained(engine, 0);
    ASSERT_FALSE(in.empty());
    EXPECT_LT(in.front(), 0.01f) << "b starts from silence";
    EXPECT_FLOAT_EQ(in.back(), 0.25f);

    // A source whose capture is held up does not keep the zone: the new one takes it over
    // TAKE_OVER_NS after it first wanted it.
    b.feed_mask = 0;
    a.feed_mask = 1;
    feed(a, 0.5f, t += 5'000'000);
    feed(a, 0.5f, t += AudioEngine::TAKE_OVER_NS / 2);
    EXPECT_TRUE(drained(engine, 0).empty()) << "b is silent but holds the zone";
    feed(a, 0.5f, t += AudioEngine::TAKE_OVER_NS / 2);
    EXPECT_FALSE(drained(engine, 0).empty()) << "a took the zone over";
    feed(b, 0.25f, t += 5'000'000);
    EXPECT_EQ(drained(engine, 0).size(), 0u) << "b, back, finds it taken";
    engine.stop();
}

TEST(ZoneSources, EachSourceIsCapturedOnceForItsZonesAndMeters)
{
    auto layer = std::make_shared<FakeEndpointLayer>();
    for (const QString &id : {MAIN_CABLE, SECOND_CABLE, QStringLiteral("z0"), QStringLiteral("z1"),
                              QStringLiteral("z2"), QStringLiteral("z3")})
        layer->add_speaker(id, id);
    layer->add_microphone(LINE_IN, QStringLiteral("Line In"));
    AudioEngine engine(layer);
    for (int i = 0; i < 4; ++i) {
        engine.zone(i).load_device_id(QStringLiteral("z%1").arg(i));
        engine.zone(i).volume = 1.0f;
    }
    engine.set_zone_source(1, SECOND_CABLE);
    engine.set_zone_source(2, SECOND_CABLE);
    engine.set_zone_source(3, zone_source::microphone(LINE_IN));
    std::map<int, float> levels;
    QObject::connect(&engine, &AudioEngine::level_signal,
                     [&](int idx, float level) { levels[idx] = level; });
    engine.start();
    engine.set_loopback_source(MAIN_CABLE);
    ASSERT_TRUE(wait_until(
        [&] {
            return layer->recording(MAIN_CABLE) && layer->recording(SECOND_CABLE)
                && layer->recording(LINE_IN);
        },
        WAIT_LIMIT));

    // A CHUNK of each: the meters report once per CHUNK window.
    layer->recording(MAIN_CABLE)->feed(piece_of(0.05f, CHUNK));
    layer->recording(SECOND_CABLE)->feed(piece_of(0.02f, CHUNK));
    layer->recording(LINE_IN)->feed(piece_of(0.01f, CHUNK));
    ASSERT_TRUE(wait_until(
        [&] {
            engine._report_levels();
            return levels.size() == 4;
        },
        WAIT_LIMIT));
    EXPECT_FLOAT_EQ(levels[0], 0.5f);
    EXPECT_FLOAT_EQ(levels[1], 0.2f) << "a zone's meter shows its own source";
    EXPECT_FLOAT_EQ(levels[2], 0.2f);
    EXPECT_FLOAT_EQ(levels[3], 0.1f);
    const std::array<float, 4> played {0.05f, 0.02f, 0.02f, 0.01f};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(drained(engine, i).back(), played[std::size_t(i)]) << i;
    EXPECT_FALSE(layer->recording(SECOND_CABLE, 1)) << "two zones, one capture";

    // The source goes: its zones are silent and say so; it comes back: they play again.
    ::testing::internal::CaptureStdout();
    layer->remove_device(SECOND_CABLE);
    const bool silent = wait_until(
        [&] {
            return engine.zone(1).state() == ZonePlayer::State::Silent
                && engine.zone(2).state() == ZonePlayer::State::Silent;
        },
        WAIT_LIMIT);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(silent);
    EXPECT_NE(out.find("[Source cable_b] "), std::string::npos) << out;
    EXPECT_EQ(engine.zone(0).state(), ZonePlayer::State::Playing);
    EXPECT_EQ(engine.zone(3).state(), ZonePlayer::State::Playing);
    layer->add_speaker(SECOND_CABLE, SECOND_CABLE);
    ASSERT_TRUE(
        wait_until([&] { return layer->recording(SECOND_CABLE, 1) != nullptr; }, WAIT_LIMIT));
    layer->recording(SECOND_CABLE, 1)->feed(piece_of(0.02f));
    EXPECT_TRUE(wait_until(
        [&] {
            return engine.zone(1).state() == ZonePlayer::State::Playing
                && engine.zone(2).state() == ZonePlayer::State::Playing;
        },
        WAIT_LIMIT));

    // Nobody plays it any more: once it has faded its zones out, its capture ends.
    engine.set_zone_source(1, QString());
    engine.set_zone_source(2, MAIN_CABLE);
    const auto b = layer->recording(SECOND_CABLE, 1);
    b->feed(piece_of(0.02f));
    EXPECT_TRUE(wait_until([&] { return b->waiting() == 0 && b->reads() >= 2; }, WAIT_LIMIT));
    b->feed(piece_of(0.02f));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(b->reads(), 2) << "its capture has ended";
    EXPECT_FALSE(layer->recording(MAIN_CABLE, 1)) << "the zone naming the capture source shares it";

    // The capture source goes too: all its zones say so, the microphone's zone plays on.
    layer->remove_device(MAIN_CABLE);
    EXPECT_TRUE(wait_until(
        [&] {
            for (int i = 0; i < 3; ++i)
                if (engine.zone(i).state() != ZonePlayer::State::Silent)
                    return false;
            return true;
        },
        WAIT_LIMIT));
    EXPECT_EQ(engine.zone(3).state(), ZonePlayer::State::Playing);
    engine.stop();
}
