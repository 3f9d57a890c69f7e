#include "app/config/config_file.h"
#include "app/config/config_loader.h"
#include "app/config/config_saver.h"
#include "app/config/config_writer.h"
#include "audio/engine/audio_engine.h"
#include "config_test_support.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>

using config_test::expect_initial;

namespace {

// The low byte of each draw fills the string, so NUL and bytes above 0x7f occur too. The same seed
// gives the same bytes on every run, which keeps a failure repeatable.
std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char &c : out)
        c = char(gen() & 0xff);
    return out;
}

// Several cases are derived from this text by cutting it, appending to it or putting a byte order
// mark in front, so changing it changes them as well. It fills zone 0 and mic 1 and leaves the
// rest at initial values.
const std::string VALID = R"({"loopback_id": "cable", "zones": [{"idx": 0, "name": "Bar",
    "device_id": "dev-a", "volume": 0.5}], "mics": [{"idx": 1, "volume": 0.2}]})";

struct Hostile
{
    const char *what;
    std::string text;
    // When false, loading must print nothing at all: wrong values inside a readable object are
    // passed over silently.
    bool error_line; // a "[Config] " line is expected
    std::function<void(AudioEngine &)> check; // null: everything keeps its initial value
};

} // namespace

// Whatever config.json holds, loading never crashes or throws, and the program starts with
// initial values wherever the file gives no usable value.
TEST(ConfigHostile, EveryFileLoadsOrIsIgnored)
{
    // The 50 MB text is well-formed JSON, so it is its size that gets it refused. The deeply
    // nested texts could exhaust the stack of a reader that recursed without a limit. A last
    // member of {} leaves check empty, which selects the comparison with the initial values.
    const std::vector<Hostile> cases = {
        {"empty", "", true, {}},
        {"whitespace", " \n\t ", true, {}},
        {"truncated", VALID.substr(0, VALID.size() / 2), true, {}},
        {"trailing garbage", VALID + "}", true, {}},
        {"binary", random_bytes(4096, 1), true, {}},
        {"NUL bytes", std::string(64, '\0'), true, {}},
        // Not UTF-8: read as Windows-1252, the code page of older writers.
        {"invalid UTF-8 in a string", "{\"loopback_id\": \"\xff\xfe\"}", false,
         [](AudioEngine &e) { EXPECT_EQ(e.loopback_id(), QStringLiteral("\u00ff\u00fe")); }},
        {"top level array", "[1, 2]", true, {}},
        {"top level null", "null", true, {}},
        {"top level string", "\"zones\"", true, {}},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), true, {}},
        {"deep nesting inside zones",
         "{\"zones\": " + std::string(5000, '[') + std::string(5000, ']') + "}",
         true,
         {}},
        {"unclosed nesting", std::string(1000000, '{'), true, {}},
        {"50 MB file",
         R"({"zones": [{"idx": 0, "name": ")" + std::string(50 * 1024 * 1024, 'a') + "\"}]}",
         true,
         {}},
        {"wrong container types",
         R"({"loopback_id": 5, "zones": {"idx": 0}, "mics": "x"})",
         false,
         {}},
        {"entries of the wrong kind",
         R"({"zones": [null, 1, "a", [], true], "mics": [[0], {}]})",
         false,
         {}},
        {"wrong types in every field",
         R"({"zones": [{"idx": 0, "name": 5, "device_id": [1], "volume": "loud", "muted": "yes",
             "channel": 3, "eq_bass": {}, "eq_mid": null, "eq_treble": true, "device_ids": {}}],
             "mics": [{"idx": 1, "device_id": 7, "volume": [], "muted": 1,
             "active_zones": "0,1"}]})",
         false,
         {}},
        {"huge and out-of-range numbers",
         R"({"zones": [{"idx": 0, "volume": 1e-400, "eq_bass": "-1e999", "eq_mid": 1e308,
             "eq_treble": "1e400"}, {"idx": 1, "volume": 1e308, "eq_bass": -1e308},
             {"idx": 2, "volume": -5}, {"idx": 1e20, "name": "X"},
             {"idx": -9223372036854775808, "name": "X"}],
             "mics": [{"idx": 0, "volume": 123456789, "active_zones":
             [18446744073709551615, -1, 4, 1e3]}]})",
         false,
         [](AudioEngine &e) {
             // 1e-400 is too small for a double and reads as 0, so unlike 1e999 it does not cost
             // the whole file.
             EXPECT_EQ(e.zone(0).volume.load(), 0.0f);
             EXPECT_EQ(e.zone(0).eq_bass.load(), 0.0f); // infinite: ignored
             // 1e308 is huge but finite, so it is clamped to the upper gain limit instead of being
             // ignored like the infinite text values around it.
             EXPECT_EQ(e.zone(0).eq_mid.load(), 12.0f);
             EXPECT_EQ(e.zone(0).eq_treble.load(), 0.0f);
             EXPECT_EQ(e.zone(1).volume.load(), 1.0f);
             EXPECT_EQ(e.zone(1).eq_bass.load(), -12.0f);
             EXPECT_EQ(e.zone(2).volume.load(), 0.0f);
             // Neither 1e20 nor the lowest 64-bit integer may be narrowed into a valid index, so
             // no zone gets the name "X". Indexes count from 0 and default names from 1, hence
             // "Zone 4" for zone 3.
             EXPECT_EQ(e.zone(3).name(), QStringLiteral("Zone 4"));
             EXPECT_EQ(e.mic(0).volume.load(), 1.0f);
             // The list holds 2^64-1, -1, 4 and 1000, all outside the zone indexes 0 to 3, so each
             // entry is dropped and nothing remains.
             EXPECT_TRUE(e.mic(0).active_zones().empty());
         }},
        // The JSON reader refuses numbers beyond the double range, and with them the file.
        {"number overflow", R"({"zones": [{"idx": 0, "name": "X", "volume": 1e999}]})", true, {}},
        {"unknown channel mode and text gains",
         R"({"zones": [{"idx": 0, "channel": "mono", "eq_bass": "3", "eq_mid": "-2.5",
             "eq_treble": "loud"}]})",
         false,
         [](AudioEngine &e) {
             // "mono" is not one of the known modes, so the initial "stereo" stays.
             EXPECT_EQ(e.zone(0).channel(), QStringLiteral("stereo"));
             // Gains may be stored as text: "3" and "-2.5" are converted, while "loud" is no
             // number and leaves 0.
             EXPECT_EQ(e.zone(0).eq_bass.load(), 3.0f);
             EXPECT_EQ(e.zone(0).eq_mid.load(), -2.5f);
             EXPECT_EQ(e.zone(0).eq_treble.load(), 0.0f);
         }},
        {"valid after a byte order mark", "\xef\xbb\xbf" + VALID, false,
         [](AudioEngine &e) {
             EXPECT_EQ(e.loopback_id(), QStringLiteral("cable"));
             EXPECT_EQ(e.zone(0).name(), QStringLiteral("Bar"));
             EXPECT_EQ(e.zone(0).device_id(), QStringLiteral("dev-a"));
             EXPECT_EQ(e.mic(1).volume.load(), 0.2f);
         }},
    };

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    for (const Hostile &c : cases) {
        SCOPED_TRACE(c.what);
        config_test::write_file(path, c.text);
        // A new engine for each case keeps values loaded by an earlier one from hiding a failure.
        AudioEngine engine;
        testing::internal::CaptureStdout();
        // The macro catches an exception and lets the test go on, so the capture opened above is
        // closed in any case.
        EXPECT_NO_THROW({
            if (const auto doc = ConfigFile::read(path))
                ConfigLoader::pre_load(engine, *doc);
        });
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.error_line) {
            // rfind with position 0 can match only at the very start, which makes it a prefix
            // test. Together with the newline count it demands exactly one message.
            EXPECT_EQ(out.rfind("[Config] ", 0), 0u) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        } else {
            EXPECT_EQ(out, "");
        }
        if (c.check)
            c.check(engine);
        else
            expect_initial(engine);
        // Whatever was loaded can be saved and loaded again.
        const auto saved = ConfigFile::parse(
            QByteArray::fromStdString(ConfigWriter::text(ConfigSaver::build(engine))));
        ASSERT_TRUE(saved);
    }
}

TEST(ConfigHostile, FolderInPlaceOfTheFile)
{
    // A directory named config.json exists but can be neither read nor replaced as a file, so both
    // directions have to fail with a message and a false result.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    ASSERT_TRUE(QDir().mkpath(path));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ConfigFile::read(path));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[Config] ", 0), 0u) << out;
    AudioEngine engine;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ConfigSaver::save(engine, path));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("[Config] Save error: ", 0), 0u);
}

// Random damage to a real file (flipped bytes, cuts, repeated or swapped pieces): loading never
// throws, and whatever loads stays within what the controls can show.
TEST(ConfigHostile, DamagedCopiesOfARealFile)
{
    const std::string golden
        = config_test::read_file(QStringLiteral(VELMORA_TEST_DATA "/config_golden.json"));
    // An empty text would skip the edit loop below, and all rounds would pass without testing any
    // damage.
    ASSERT_FALSE(golden.empty());
    const std::string tokens[] = {"null",   "true",        "-1e308",
                                  "1e-320", "\"left\"",    "[]",
                                  "{}",     "\"\\ud83c\"", "18446744073709551616",
                                  "-0",     "\"\\u0000\""};
    // One generator serves all rounds, so an added or removed draw changes the damage in every
    // later round.
    std::mt19937 gen(20261215);
    for (int round = 0; round < 3000; ++round) {
        std::string text = golden;
        const int edits = 1 + int(gen() % 4);
        // An edit can leave nothing, for example a cut at position 0. The emptiness test then ends
        // the loop before the modulo below would divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = gen() % text.size();
            switch (gen() % 5) {
            case 0:
                text[at] = char(gen() & 0xff);
                break;
            case 1:
                // Removes 1 to 40 bytes; erase stops at the end of the text if fewer are left.
                text.erase(at, 1 + gen() % 40);
                break;
            case 2:
                // substr returns a copy, so inserting a piece of the text into itself is well
                // defined.
                text.insert(at, text.substr(gen() % text.size(), 1 + gen() % 60));
                break;
            case 3:
                text.insert(at, tokens[gen() % std::size(tokens)]);
                break;
            default:
                text.resize(at);
                break;
            }
        }
        AudioEngine engine;
        testing::internal::CaptureStdout();
        std::optional<nlohmann::json> doc;
        EXPECT_NO_THROW({
            doc = ConfigFile::parse(QByteArray::fromStdString(text));
            if (doc)
                ConfigLoader::pre_load(engine, *doc);
        }) << text;
        // Whether a message appears depends on the damage, so the output is dropped unchecked.
        testing::internal::GetCapturedStdout();
        for (int i = 0; i < 4; ++i) {
            const ZonePlayer &z = engine.zone(i);
            // Written as a condition that must hold, because every comparison with NaN is false
            // and a NaN volume therefore fails here too. A round in which nothing loaded checks
            // the initial values.
            ASSERT_TRUE(z.volume >= 0.0f && z.volume <= 1.0f) << text;
            for (const float gain : {z.eq_bass.load(), z.eq_mid.load(), z.eq_treble.load()})
                ASSERT_TRUE(gain >= -12.0f && gain <= 12.0f) << text;
            ASSERT_TRUE(QStringList({"stereo", "left", "right"}).contains(z.channel())) << text;
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(engine.mic(i).volume >= 0.0f && engine.mic(i).volume <= 1.0f) << text;
            // These numbers refer to zones, so one outside 0 to 3 would point to a zone that does
            // not exist.
            for (const int z : engine.mic(i).active_zones())
                ASSERT_TRUE(z >= 0 && z < 4) << text;
        }
        // What loaded saves as valid JSON again.
        ASSERT_TRUE(ConfigFile::parse(
            QByteArray::fromStdString(ConfigWriter::text(ConfigSaver::build(engine)))));
    }
}

// What loads from each kind of stored file, and what is kept aside byte for byte before
// anything may replace it.
TEST(ConfigHostile, UnusableFilesAreKeptAsideBeforeAnythingReplacesThem)
{
    struct Stored
    {
        const char *what;
        std::string bytes;
        const char *zone_name; // loaded into zone 1; null: nothing loads
        bool kept_aside;
    };
    // Drops the final ` 1, "volume": 0.2}]}`, so the text ends right after the mic's "idx": while
    // the zone entry before it is still complete.
    const std::string cut = VALID.substr(0, VALID.size() - 20);
    // The Windows-1252 literal is split before the A because A is a hex digit and would otherwise
    // be read as part of the escape \x93. The empty file neither loads nor leaves a copy, as it
    // holds nothing to keep.
    const std::vector<Stored> cases = {
        {"UTF-8 as written (ASCII)", R"({"zones": [{"idx": 0, "name": "Caf\u00e9 Terrasse"}]})",
         "Café Terrasse", false},
        {"UTF-8 accents", "{\"zones\": [{\"idx\": 0, \"name\": \"Caf\xc3\xa9 Terrasse\"}]}",
         "Café Terrasse", false},
        {"Windows-1252 accents",
         "{\"zones\": [{\"idx\": 0, \"name\": \"Caf\xe9 Terrasse \x80 \x93"
         "A\x94\"}]}",
         "Café Terrasse € “A”", false},
        {"cut short", cut, nullptr, true},
        {"cut inside a character", "{\"zones\": [{\"idx\": 0, \"name\": \"Caf\xc3", nullptr, true},
        {"binary", random_bytes(2048, 7), nullptr, true},
        {"not an object", "[1, 2, 3]", nullptr, true},
        {"empty", "", nullptr, false},
    };
    for (const Stored &c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own for each case means that any copy found below was made by this case.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.json"));
        config_test::write_file(path, c.bytes);
        testing::internal::CaptureStdout();
        const ConfigFile::Loaded loaded = ConfigFile::load(path);
        const std::string out = testing::internal::GetCapturedStdout();

        AudioEngine engine;
        if (loaded.doc)
            ConfigLoader::pre_load(engine, *loaded.doc);
        if (c.zone_name) {
            EXPECT_EQ(engine.zone(0).name(), QString::fromUtf8(c.zone_name));
        }
        // Holds in every case here: the file was usable, was empty, or has been copied first.
        EXPECT_TRUE(loaded.may_replace);

        const QStringList copies
            = QDir(dir.path()).entryList({QStringLiteral("config.unreadable-*")}, QDir::Files);
        if (!c.kept_aside) {
            EXPECT_TRUE(copies.isEmpty());
            EXPECT_TRUE(loaded.kept_as.isEmpty());
            continue;
        }
        // Has to stop the test on failure, since copies[0] is read next.
        ASSERT_EQ(copies.size(), 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^config\\.unreadable-\\d{8}-\\d{6}\\.json$"))
                        .match(copies[0])
                        .hasMatch())
            << copies[0].toStdString();
        EXPECT_EQ(loaded.kept_as, dir.filePath(copies[0]));
        EXPECT_EQ(config_test::read_file(loaded.kept_as), c.bytes);
        EXPECT_NE(out.find("[Config] The unusable file is kept as " + loaded.kept_as.toStdString()
                           + "\n"),
                  std::string::npos)
            << out;
        // Now a save may replace config.json; the copy stays as it was.
        AudioEngine fresh;
        ASSERT_TRUE(ConfigSaver::save(fresh, path));
        EXPECT_EQ(config_test::read_file(loaded.kept_as), c.bytes);
    }
}

// A copy is never written over: a second one made in the same second gets its own name.
TEST(ConfigHostile, CopiesAsideNeverOverwriteEachOther)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    // A fixed time gives both copies the same stamp, 20261215-090507 with padded zeros, so the
    // second call must find the name taken and add "-2".
    const QDateTime at(QDate(2026, 12, 15), QTime(9, 5, 7));
    config_test::write_file(path, "first");
    const QString first = ConfigFile::keep_aside(path, at);
    config_test::write_file(path, "second");
    const QString second = ConfigFile::keep_aside(path, at);
    EXPECT_EQ(first, dir.filePath(QStringLiteral("config.unreadable-20261215-090507.json")));
    EXPECT_EQ(second, dir.filePath(QStringLiteral("config.unreadable-20261215-090507-2.json")));
    EXPECT_EQ(config_test::read_file(first), "first");
    EXPECT_EQ(config_test::read_file(second), "second");

    // A file that cannot be copied (here a folder in its place) must not be replaced.
    const QString folder = dir.filePath(QStringLiteral("sub/config.json"));
    // mkpath creates config.json itself as a directory, along with sub above it.
    ASSERT_TRUE(QDir().mkpath(folder));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ConfigFile::load(folder).may_replace);
    testing::internal::GetCapturedStdout();
}
