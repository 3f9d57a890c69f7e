#include "app/config/config_file.h"
#include "app/config/config_loader.h"
#include "app/config/config_saver.h"
#include "app/config/config_writer.h"
#include "audio/base/zone_source.h"
#include "audio/engine/audio_engine.h"
#include "config_test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <vector>

using config_test::read_file;
using config_test::write_file;
using nlohmann::ordered_json;

namespace {

// Loads `text` as config.json into `engine` the way the main window does; returns what the
// loader printed.
std::string load_text(AudioEngine &engine, const std::string &text,
                      std::vector<ConfigLoader::PendingMic> *pending = nullptr)
{
    // The folder disappears when this function returns, so the engine can hold only what was
    // loaded, not the file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    write_file(path, text);
    // Capturing starts after the file is written and covers both reading and loading.
    testing::internal::CaptureStdout();
    if (const auto doc = ConfigFile::read(path)) {
        auto mics = ConfigLoader::pre_load(engine, *doc);
        if (pending)
            *pending = std::move(mics);
    }
    return testing::internal::GetCapturedStdout();
}

// The state that the golden file holds.
void set_golden_state(AudioEngine &engine)
{
    // Zones 0 and 1 share this device on purpose. They play the left and the right channel, so the
    // duplicate check must leave both alone when the golden file is loaded.
    const QString bar = QStringLiteral("alsa_output.usb-Bar_Speakers");
    ZonePlayer &z0 = engine.zone(0);
    z0.set_name(QStringLiteral("Café Terrasse"));
    z0.load_device_id(bar);
    // Lies below the limit of 0.6 set further down, so the limit does not alter it.
    z0.volume = 0.57f;
    z0.set_channel(QStringLiteral("left"));
    z0.eq_bass = -3.0f;
    z0.eq_treble = 2.5f;
    z0.set_max_volume(0.6f);
    z0.set_delay_ms(120);
    ZonePlayer &z1 = engine.zone(1);
    // The emoji needs a surrogate pair and the quotes need a backslash, so this name covers two
    // kinds of escape.
    z1.set_name(QStringLiteral("Bar 🎵 \"Main\""));
    z1.load_device_id(bar);
    z1.muted = true;
    z1.set_channel(QStringLiteral("right"));
    ZonePlayer &z2 = engine.zone(2);
    z2.set_name(QString());
    z2.volume = 1.0f;
    // The two ends of the equalizer range, which must load without being changed.
    z2.eq_bass = 12.0f;
    z2.eq_mid = -12.0f;
    ZonePlayer &z3 = engine.zone(3);
    z3.load_device_id(QStringLiteral("hdmi-output-0"));
    z3.volume = 0.0f;
    z3.eq_mid = 1.0f;
    engine.mic(0).set_device_id(QStringLiteral("alsa_input.usb-Mic"));
    engine.mic(0).volume = 0.33f;
    engine.mic(0).load_active_zones({0, 3});
    engine.mic(0).duck = true;
    engine.mic(0).duck_db = -21.0f;
    engine.mic(1).muted = true;
}

} // namespace

// Values that come from a float are first turned into the double with the shortest matching
// decimal. Widened directly, 0.57f would be about 0.569999993 and would be written with all those
// digits; after from_float it is written as 0.57.
TEST(ConfigWriter, NumbersReadBackAndShowTheyAreNotIntegers)
{
    // Whole numbers keep a ".0" so that they read back as floating point. Exponents begin below
    // 0.0001 and at 1e16: 0.00001 becomes 1e-05, while 123456789012345.0 stays plain. NaN and
    // infinity have no JSON form and are written as null.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.8, "0.8"},
        {ConfigWriter::from_float(0.57f), "0.57"},
        {ConfigWriter::from_float(0.33f), "0.33"},
        {ConfigWriter::from_float(1.0f / 3.0f), "0.33333334"},
        {-3.0, "-3.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {2.5, "2.5"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {123456789012345.0, "123456789012345.0"},
        {1e16, "1e+16"},
        {-1.5e300, "-1.5e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto &[value, expected] : cases) {
        const std::string text = ConfigWriter::number(value);
        EXPECT_EQ(text, expected) << value;
        // The others were written as null, which strtod cannot read, and NaN would not equal
        // itself anyway.
        if (std::isfinite(value)) {
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), value)
                << text; // reads back to the same double
        }
    }
}

TEST(ConfigWriter, TextIsAsciiWithEscapes)
{
    // The last two strings are built with an explicit length; without it "x\0y" would end at its
    // zero byte. The delete character 0x7f is escaped although it is ASCII, and the slash is not
    // escaped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"Caf\xc3\xa9", "\"Caf\\u00e9\""},
        {"\xf0\x9f\x8e\xb5", "\"\\ud83c\\udfb5\""}, // U+1F3B5: a surrogate pair
        {"\xe2\x9c\x96", "\"\\u2716\""},
        {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {std::string("x\0y", 3), "\"x\\u0000y\""},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(ConfigWriter::quoted(value), expected);

    // Empty containers stay on one line, while filled ones put each entry on its own line,
    // indented by two spaces. The ordered type keeps the keys in the order given here, which the
    // expected text relies on.
    const ordered_json doc = {{"empty", ordered_json::array()},
                              {"obj", ordered_json::object()},
                              {"list", {1, true, nullptr}},
                              {"n", -2}};
    EXPECT_EQ(
        ConfigWriter::text(doc),
        "{\n  \"empty\": [],\n  \"obj\": {},\n  \"list\": [\n    1,\n    true,\n    null\n  ],"
        "\n  \"n\": -2\n}");
}

TEST(ConfigSave, TextMatchesTheGoldenFileAndRoundTrips)
{
    const QString golden_path = QStringLiteral(VELMORA_TEST_DATA "/config_golden.json");
    const std::string golden = read_file(golden_path);
    ASSERT_FALSE(golden.empty());

    AudioEngine engine;
    set_golden_state(engine);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    ASSERT_TRUE(ConfigSaver::save(engine, path));
    const std::string saved = read_file(path);
    EXPECT_EQ(saved, golden);
    for (const unsigned char c : saved)
        ASSERT_LT(c, 0x80);

    // Load into a fresh engine: every field comes back, and saving again gives the same bytes.
    AudioEngine loaded;
    std::vector<ConfigLoader::PendingMic> pending;
    EXPECT_EQ(load_text(loaded, saved, &pending), "");
    EXPECT_EQ(loaded.loopback_id(), QString());
    for (int i = 0; i < 4; ++i) {
        ZonePlayer &a = engine.zone(i);
        ZonePlayer &b = loaded.zone(i);
        EXPECT_EQ(a.name(), b.name()) << i;
        EXPECT_EQ(a.device_id(), b.device_id()) << i;
        EXPECT_EQ(b.source_id(), QString()) << i; // a file without "source_id": the main source
        EXPECT_EQ(a.volume.load(), b.volume.load()) << i;
        EXPECT_EQ(a.muted.load(), b.muted.load()) << i;
        EXPECT_EQ(a.channel(), b.channel()) << i;
        EXPECT_EQ(a.eq_bass.load(), b.eq_bass.load()) << i;
        EXPECT_EQ(a.eq_mid.load(), b.eq_mid.load()) << i;
        EXPECT_EQ(a.eq_treble.load(), b.eq_treble.load()) << i;
        EXPECT_EQ(a.max_volume.load(), b.max_volume.load()) << i;
        EXPECT_EQ(a.delay_ms(), b.delay_ms()) << i;
        EXPECT_EQ(b.state(), ZonePlayer::State::Idle) << "the loader starts no player thread";
    }
    EXPECT_EQ(loaded.zone(2).name(), QString()); // an empty name stays empty
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(engine.mic(i).device_id(), loaded.mic(i).device_id()) << i;
        EXPECT_EQ(engine.mic(i).volume.load(), loaded.mic(i).volume.load()) << i;
        EXPECT_EQ(engine.mic(i).muted.load(), loaded.mic(i).muted.load()) << i;
        EXPECT_EQ(engine.mic(i).active_zones(), loaded.mic(i).active_zones()) << i;
        EXPECT_EQ(engine.mic(i).duck.load(), loaded.mic(i).duck.load()) << i;
        EXPECT_EQ(engine.mic(i).duck_db.load(), loaded.mic(i).duck_db.load()) << i;
    }
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].active_zones, (std::vector<int> {0, 3}));
    EXPECT_TRUE(pending[1].active_zones.empty());

    const QString again = dir.filePath(QStringLiteral("again.json"));
    ASSERT_TRUE(ConfigSaver::save(loaded, again));
    EXPECT_EQ(read_file(again), golden);

    // A capture source is written as text.
    loaded.load_loopback_source(QStringLiteral("cable"));
    EXPECT_EQ(ConfigSaver::build(loaded).at("loopback_id"), "cable");
}

// A zone's own source is saved after its device and comes back; a zone on the main source is
// saved without the key, as before zones had sources.
TEST(ConfigSave, ZoneSourcesRoundTrip)
{
    AudioEngine engine;
    engine.load_loopback_source(QStringLiteral("cable"));
    engine.zone(1).set_source_id(QStringLiteral("cable_b"));
    engine.zone(2).set_source_id(zone_source::microphone(QStringLiteral("usb-mic")));
    engine.zone(3).set_source_id(QStringLiteral("cable")); // the main speaker, chosen by name
    const ordered_json doc = ConfigSaver::build(engine);
    const ordered_json &zones = doc.at("zones");
    EXPECT_FALSE(zones.at(0).contains("source_id"));
    EXPECT_EQ(zones.at(1).at("source_id"), "cable_b");
    EXPECT_EQ(zones.at(2).at("source_id"), "mic:usb-mic");
    EXPECT_EQ(zones.at(3).at("source_id"), "cable");
    const auto key_after_device = [](const ordered_json &entry) {
        auto it = entry.find("device_id");
        return ++it != entry.end() && it.key() == "source_id";
    };
    EXPECT_TRUE(key_after_device(zones.at(1)));

    const std::string text = ConfigWriter::text(doc);
    AudioEngine loaded;
    EXPECT_EQ(load_text(loaded, text), "");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(loaded.zone(i).source_id(), engine.zone(i).source_id()) << i;
    EXPECT_EQ(ConfigWriter::text(ConfigSaver::build(loaded)), text);
}

TEST(ConfigLoad, SourceIdIsATextOrTheMainSource)
{
    const std::pair<const char *, QString> cases[] = {
        {"", QString()}, // a file from before zones had sources
        {R"(, "source_id": null)", QString()},
        {R"(, "source_id": "")", QString()},
        {R"(, "source_id": 7)", QString()},
        {R"(, "source_id": ["cable_b"])", QString()},
        {R"(, "source_id": {"id": "cable_b"})", QString()},
        {R"(, "source_id": "cable_b")", QStringLiteral("cable_b")},
        {R"(, "source_id": "mic:usb-mic")", QStringLiteral("mic:usb-mic")},
    };
    for (const auto &[keys, expected] : cases) {
        AudioEngine engine;
        engine.zone(0).set_source_id(QStringLiteral("before"));
        const std::string text = std::string(R"({"zones": [{"idx": 0)") + keys + "}]}";
        EXPECT_EQ(load_text(engine, text), "") << text;
        EXPECT_EQ(engine.zone(0).source_id(), expected) << text;
    }
}

// The volume limit, the ducking keys and the zone delay: old files, good values, and values that
// keep the default.
TEST(ConfigLoad, VolumeLimitAndDuckingKeys)
{
    struct Case
    {
        const char *zone_keys; // added to the zone entry with idx 0, volume 0.9
        const char *mic_keys; // added to the mic entry with idx 0
        float max_volume, volume;
        bool duck;
        float duck_db;
    };
    // A limit or ducking depth outside its range is ignored, not clamped: 0.05 is accepted, but
    // 0.04 leaves the limit at 1.0 and so the volume at 0.9. A valid limit lowers the volume, as
    // 0.5 turns 0.9 into 0.5. Depths of -31 and -5 fall back to -15, and a value of the wrong type
    // also counts as absent.
    const Case cases[] = {
        {"", "", 1.0f, 0.9f, false, -15.0f}, // a file from before these keys
        {R"(, "max_volume": 0.95)", R"(, "duck": true, "duck_db": -6.0)", 0.95f, 0.9f, true, -6.0f},
        {R"(, "max_volume": 0.5)", R"(, "duck": false, "duck_db": -30)", 0.5f, 0.5f, false, -30.0f},
        {R"(, "max_volume": 0.05)", R"(, "duck_db": -12.5)", 0.05f, 0.05f, false, -12.5f},
        {R"(, "max_volume": 0.04)", R"(, "duck_db": -31)", 1.0f, 0.9f, false, -15.0f},
        {R"(, "max_volume": 1.5)", R"(, "duck_db": -5)", 1.0f, 0.9f, false, -15.0f},
        {R"(, "max_volume": "0.5")", R"(, "duck": "yes", "duck_db": "-20")", 1.0f, 0.9f, false,
         -15.0f},
        {R"(, "max_volume": null)", R"(, "duck": 1, "duck_db": null)", 1.0f, 0.9f, false, -15.0f},
    };
    for (const Case &c : cases) {
        AudioEngine engine;
        // The extra keys begin with a comma because they are inserted after the pairs that are
        // already in the entry.
        const std::string text = std::string(R"({"zones": [{"idx": 0, "volume": 0.9)") + c.zone_keys
            + R"(}], "mics": [{"idx": 0)" + c.mic_keys + "}]}";
        EXPECT_EQ(load_text(engine, text), "") << text;
        EXPECT_FLOAT_EQ(engine.zone(0).max_volume.load(), c.max_volume) << text;
        EXPECT_FLOAT_EQ(engine.zone(0).volume.load(), c.volume) << text;
        EXPECT_EQ(engine.mic(0).duck.load(), c.duck) << text;
        EXPECT_FLOAT_EQ(engine.mic(0).duck_db.load(), c.duck_db) << text;
    }
    // The zone's extra delay: an old file keeps 0; out of range is clamped; another type keeps 0.
    const std::pair<const char *, int> delays[] = {
        {"", 0},
        {R"(, "delay_ms": 40)", 40},
        {R"(, "delay_ms": 12.7)", 12},
        {R"(, "delay_ms": 500)", 500},
        {R"(, "delay_ms": 9000)", 500},
        {R"(, "delay_ms": -5)", 0},
        {R"(, "delay_ms": "40")", 0},
        {R"(, "delay_ms": null)", 0},
    };
    // Unlike the volume limit, a delay out of range is moved to the nearest end: 9000 gives 500
    // and -5 gives 0. A fraction is cut off, so 12.7 gives 12.
    for (const auto &[keys, expected] : delays) {
        AudioEngine delayed;
        const std::string text = std::string(R"({"zones": [{"idx": 0)") + keys + "}]}";
        EXPECT_EQ(load_text(delayed, text), "") << text;
        EXPECT_EQ(delayed.zone(0).delay_ms(), expected) << text;
    }
    // A zone listed twice: the limit of the first entry holds for the volume of the second.
    AudioEngine engine;
    // The second entry names no limit, so the 0.4 from the first stays in force and its volume of
    // 0.9 is lowered to 0.4.
    load_text(engine, R"({"zones": [{"idx": 1, "max_volume": 0.4}, {"idx": 1, "volume": 0.9}]})");
    EXPECT_FLOAT_EQ(engine.zone(1).volume.load(), 0.4f);
}

// A missing file is a normal start, not an error, so reading yields nothing and prints nothing.
TEST(ConfigLoad, NoFileIsSilentAndKeepsInitialValues)
{
    QTemporaryDir dir;
    AudioEngine engine;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ConfigFile::read(dir.filePath(QStringLiteral("config.json"))));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    config_test::expect_initial(engine);
}

// Two zones clash only when device and channel are both the same. Left beside right is allowed,
// and so is stereo beside left.
TEST(ConfigLoad, DuplicateDeviceAndChannelIsCleared)
{
    struct Case
    {
        const char *channel_a, *channel_c; // channels of the entries with idx 0 and 2
        bool zone2_keeps;
    };
    const Case cases[] = {
        {"stereo", "stereo", false}, {"left", "left", false},
        {nullptr, "stereo", false}, // no "channel" loads as "stereo"
        {"left", "right", true},     {"stereo", "left", true},
    };
    for (const Case &c : cases) {
        ordered_json a = {{"idx", 0}, {"device_id", "dev-a"}};
        ordered_json b = {{"idx", 2}, {"device_id", "dev-a"}};
        // The key is left out altogether, not written as null, because the case is about an entry
        // that has no channel.
        if (c.channel_a)
            a["channel"] = c.channel_a;
        b["channel"] = c.channel_c;
        // The braces around the two entries make a JSON array, since the entries are objects and
        // not key and value pairs.
        const ordered_json doc = {{"zones", {a, b}}};
        AudioEngine engine;
        const std::string out = load_text(engine, doc.dump());
        // The earlier entry keeps its device in each of the cases; only the later one can lose it.
        EXPECT_EQ(engine.zone(0).device_id(), QStringLiteral("dev-a"));
        EXPECT_EQ(engine.zone(2).device_id(), c.zone2_keeps ? QStringLiteral("dev-a") : QString());
        EXPECT_EQ(out, c.zone2_keeps ? "" : "[Config] Zone 2: duplicate device+channel cleared.\n")
            << (c.channel_a ? c.channel_a : "(none)") << "/" << c.channel_c;
    }

    // Only the loser is cleared, in file order: a later entry loses even with a lower idx.
    AudioEngine engine;
    // Zone 3 comes first in the file and so keeps dev-a, although zone 1 has the lower number.
    // Zone 2 uses another device and is not affected.
    const std::string out = load_text(engine, R"({"zones": [
        {"idx": 3, "device_id": "dev-a"}, {"idx": 1, "device_id": "dev-a"},
        {"idx": 2, "device_id": "dev-b"}]})");
    EXPECT_EQ(out, "[Config] Zone 1: duplicate device+channel cleared.\n");
    EXPECT_EQ(engine.zone(3).device_id(), QStringLiteral("dev-a"));
    EXPECT_EQ(engine.zone(1).device_id(), QString());
    EXPECT_EQ(engine.zone(2).device_id(), QStringLiteral("dev-b"));

    // A zone listed twice is checked with what it holds at the end: the second entry of zone 2
    // keeps its device but sets "stereo", which zone 0 holds already; a zone repeated with its
    // own device is no duplicate of itself.
    AudioEngine repeated;
    const std::string out2 = load_text(repeated, R"({"zones": [
        {"idx": 0, "device_id": "dev-a"}, {"idx": 2, "device_id": "dev-a", "channel": "left"},
        {"idx": 2, "name": "Again"}, {"idx": 1, "device_id": "dev-c"},
        {"idx": 1, "device_id": "dev-c"}]})");
    EXPECT_EQ(out2, "[Config] Zone 2: duplicate device+channel cleared.\n");
    EXPECT_EQ(repeated.zone(2).device_id(), QString());
    EXPECT_EQ(repeated.zone(1).device_id(), QStringLiteral("dev-c"));
}

// Two zones on one device and channel clash only when they play the same source; a source id
// naming the main capture speaker is the main source.
TEST(ConfigLoad, DuplicateDeviceAndChannelWithinOneSource)
{
    struct Case
    {
        const char *loopback; // "loopback_id", or nullptr for none
        const char *source_a, *source_c; // "source_id" JSON of the entries with idx 0 and 2
        bool zone2_keeps;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false}, // both main, as in a file without sources
        {nullptr, "null", "\"\"", false}, // null and "" are the main source
        {nullptr, "7", nullptr, false}, // not a text: main
        {nullptr, "\"cable_b\"", "\"cable_b\"", false},
        {nullptr, "\"mic:usb\"", "\"mic:usb\"", false},
        {nullptr, "\"cable_b\"", nullptr, true},
        {nullptr, nullptr, "\"mic:usb\"", true},
        {nullptr, "\"cable_b\"", "\"mic:usb\"", true},
        {nullptr, "\"usb\"", "\"mic:usb\"", true}, // a speaker and a microphone of one name
        {"\"cable\"", "\"cable\"", nullptr, false},
        {"\"cable\"", nullptr, "\"cable\"", false},
        {"\"cable\"", "\"cable\"", "\"cable_b\"", true},
        {nullptr, "\"cable\"", nullptr, true}, // no main speaker: "cable" is a source of its own
    };
    for (const Case &c : cases) {
        const auto source = [](const char *json) {
            return json ? std::string(R"(, "source_id": )") + json : std::string();
        };
        const std::string text = std::string("{")
            + (c.loopback ? std::string(R"("loopback_id": )") + c.loopback + ", " : "")
            + R"("zones": [{"idx": 0, "device_id": "dev-a")" + source(c.source_a)
            + R"(}, {"idx": 2, "device_id": "dev-a")" + source(c.source_c) + "}]}";
        AudioEngine engine;
        const std::string out = load_text(engine, text);
        EXPECT_EQ(engine.zone(0).device_id(), QStringLiteral("dev-a")) << text;
        EXPECT_EQ(engine.zone(2).device_id(), c.zone2_keeps ? QStringLiteral("dev-a") : QString())
            << text;
        EXPECT_EQ(out, c.zone2_keeps ? "" : "[Config] Zone 2: duplicate device+channel cleared.\n")
            << text;
    }
}

TEST(ConfigLoad, EntriesWithoutAValidIdxChangeNothing)
{
    // The index must be a JSON integer within range. 1.0, true and "1" could all be converted to 1
    // but are refused, and the largest unsigned 64-bit value must not wrap around to a small or
    // negative index.
    for (const char *entry :
         {R"({"idx": 7, "name": "X", "volume": 0.1})",
          R"({"name": "X", "volume": 0.1, "device_id": "d"})", R"({"idx": -1, "name": "X"})",
          R"({"idx": "1", "name": "X"})", R"({"idx": 1.0, "name": "X"})",
          R"({"idx": true, "name": "X"})", R"({"idx": 18446744073709551615, "name": "X"})"}) {
        AudioEngine engine;
        // The same entry also serves as a mic entry. Replacing zero characters at position 1
        // inserts a route just behind the opening brace, so a mic entry accepted by mistake would
        // be noticed by its active zones.
        const std::string text = std::string(R"({"zones": [)") + entry + R"(], "mics": [)"
            + std::string(entry).replace(1, 0, R"("active_zones": [0], )") + "]}";
        EXPECT_EQ(load_text(engine, text), "") << entry;
        // The whole engine is checked, since a bad index could also have changed a different zone
        // or mic.
        config_test::expect_initial(engine);
    }
}

TEST(ConfigLoad, LegacyDeviceIds)
{
    // The first text in the old list wins even over a device_id in the same entry. An empty list,
    // or one that starts with a number, falls back to device_id, and a plain text in place of the
    // list is ignored.
    const std::vector<std::tuple<const char *, QString>> cases = {
        {R"({"idx": 0, "device_ids": ["old-a", "old-b"]})", QStringLiteral("old-a")},
        {R"({"idx": 0, "device_id": "new", "device_ids": ["old-a"]})", QStringLiteral("old-a")},
        {R"({"idx": 0, "device_id": "new", "device_ids": []})", QStringLiteral("new")},
        {R"({"idx": 0, "device_id": "new", "device_ids": [5]})", QStringLiteral("new")},
        {R"({"idx": 0, "device_ids": []})", QString()},
        {R"({"idx": 0, "device_ids": "old-a"})", QString()},
    };
    for (const auto &[entry, expected] : cases) {
        AudioEngine engine;
        load_text(engine, std::string(R"({"zones": [)") + entry + "]}");
        EXPECT_EQ(engine.zone(0).device_id(), expected) << entry;
    }
}

// A route to a zone without a device stays stored (silent, no output player) and is saved
// again, so it survives restarts until the zone gets a device.
TEST(ConfigLoad, StoredRouteToAZoneWithoutDeviceIsKept)
{
    // No sound server: the route's AUX output player fails quietly in its own thread.
    qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-test-socket");
    AudioEngine engine;
    std::vector<ConfigLoader::PendingMic> pending;
    // Of the four stored routes only 0 and 2 are kept: 9 is no zone, and "3" is a text and not a
    // number. Zone 2 has no device, which makes it the silent route of this test.
    load_text(engine,
              R"({"zones": [{"idx": 0, "device_id": "dev-a"}],
                  "mics": [{"idx": 0, "device_id": null, "active_zones": [0, 2, 9, "3"]}]})",
              &pending);
    EXPECT_EQ(engine.mic(0).active_zones(), (std::set<int> {0, 2}));

    std::vector<std::tuple<int, int, bool>> refreshed;
    // Whatever is printed while the routes are started is collected and dropped, because it is not
    // what this test checks.
    testing::internal::CaptureStdout();
    ConfigLoader::post_load(engine, pending, [&](int aux, int zone, bool on) {
        refreshed.emplace_back(aux, zone, on);
    });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(engine.mic(0).active_zones(), (std::set<int> {0, 2}));
    // Only zone 0 gets an output player, although both routes remain stored.
    EXPECT_EQ(engine.mic(0).output_zones(), (std::vector<int> {0}));
    // The callback hears of both routes, the silent one included, in ascending zone order.
    EXPECT_EQ(refreshed, (std::vector<std::tuple<int, int, bool>> {{0, 0, true}, {0, 2, true}}));
    EXPECT_EQ(ConfigSaver::build(engine).at("mics").at(0).at("active_zones"), ordered_json({0, 2}));
    // Ends what post_load started before the engine is destroyed.
    engine.stop();
}

// An ordinary file stands where the folder should be, so the save fails for every user. A folder
// without write permission would not stop the administrator account.
TEST(ConfigSave, WriteFailureIsReportedAndLeavesNoFile)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    write_file(blocker, "x");
    AudioEngine engine;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ConfigSaver::save(engine, blocker + QStringLiteral("/config.json")));
    const std::string out = testing::internal::GetCapturedStdout();
    // Finding the prefix at position 0 means that the output starts with it; the system's own
    // error text after it is left open.
    EXPECT_EQ(out.rfind("[Config] Save error: ", 0), 0u) << out;
    // The report must be a single line, whatever the error text holds.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(ConfigSave, ReplacesAnExistingFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    // Filler that is not JSON: if any of it were left behind the new text, the parse below would
    // fail.
    write_file(path, std::string(5000, 'x'));
    AudioEngine engine;
    ASSERT_TRUE(ConfigSaver::save(engine, path));
    const auto doc = ConfigFile::parse(QByteArray::fromStdString(read_file(path)));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->at("zones").size(), 4u);
    EXPECT_EQ(doc->at("mics").size(), 2u);
    // The saved file must be the only one in the folder, so a temporary file used while saving may
    // not stay behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("config.json")});
}
