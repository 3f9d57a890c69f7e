// Scenes and the schedule in config.json: saved and recalled through the file, old files, and
// hostile values that are left out without stopping anything.
#include "app/config/config_file.h"
#include "app/config/config_session.h"
#include "app/scene_session.h"
#include "audio/engine/audio_engine.h"
#include "scenes/scene_codec.h"
#include "scenes/scene_manager.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

const QTimeZone CONFIG_ZONE("Europe/Madrid");
const QString BAR = QStringLiteral("bar");
const QString TERRACE = QStringLiteral("terrace");

// One run's configuration over config.json in a temporary APPDATA, with the scenes' section and
// a clock the test sets.
struct SceneRun
{
    explicit SceneRun(const QString &appdata)
    {
        qputenv("APPDATA", appdata.toUtf8());
        config = std::make_unique<ConfigSession>(engine, &owner);
        scenes = new SceneSession(
            engine, *config, &owner, [this] { return now; }, CONFIG_ZONE);
    }
    ~SceneRun() { qunsetenv("APPDATA"); }

    SceneManager &manager() { return *scenes->manager(); }

    QObject owner;
    AudioEngine engine;
    // Declared after the engine it works on, so it is destroyed before it.
    std::unique_ptr<ConfigSession> config;
    SceneSession *scenes = nullptr;
    // A Wednesday, at Madrid's summer offset.
    QDateTime now = QDateTime::fromString(QStringLiteral("2024-06-12T23:15:00+02:00"), Qt::ISODate);
};

// Zone 3, the limits and the microphone volumes are left alone, so Lunch is saved with their
// initial values, and the recall checks rely on that.
void set_lunch(AudioEngine &engine)
{
    engine.zone(0).load_device_id(BAR);
    engine.zone(1).load_device_id(TERRACE);
    engine.zone(0).volume = 0.6f;
    engine.zone(1).volume = 0.9f;
    engine.zone(2).muted = true;
    engine.mic(0).set_zone(0, true, BAR);
}

// Applied on top of set_lunch() on the same engine, so it has to undo what Lunch set and Night
// doesn't want: the mute of zone 2 and the route from mic 0 to zone 0.
void set_night(AudioEngine &engine)
{
    engine.zone(0).volume = 0.25f;
    // Zone 1 still has Lunch's 0.9 here. The limit pulls that down to 0.3, the volume NIGHT_TEXT
    // expects.
    engine.zone(1).set_max_volume(0.3f); // the terrace's noise limit
    engine.zone(2).muted = false;
    engine.zone(3).muted = true;
    engine.mic(0).volume = 0.5f;
    engine.mic(0).muted = true;
    engine.mic(0).set_zone(0, false, BAR);
    engine.mic(0).set_zone(1, true, TERRACE);
    // Zone 3 has no device: the route is kept, silent, as the AUX bar keeps it.
    engine.mic(0).load_active_zones({1, 3});
}

// What set_lunch() followed by set_night() must leave in the file. The 0.8 volumes are initial
// values that neither helper touches. Volumes are floats in the engine, and 0.3f widened to double
// is about 0.3000000119, which would not equal the 0.3 here, so the writer has to give the short
// decimal.
const ordered_json NIGHT_TEXT = ordered_json::parse(R"({
  "name": "Night",
  "zones": [
    {"idx": 0, "volume": 0.25, "muted": false, "max_volume": 1.0},
    {"idx": 1, "volume": 0.3, "muted": false, "max_volume": 0.3},
    {"idx": 2, "volume": 0.8, "muted": false, "max_volume": 1.0},
    {"idx": 3, "volume": 0.8, "muted": true, "max_volume": 1.0}
  ],
  "mics": [
    {"idx": 0, "volume": 0.5, "muted": true, "active_zones": [1, 3]},
    {"idx": 1, "volume": 0.8, "muted": false, "active_zones": []}
  ]
})");

QString config_path(const QString &appdata)
{
    return QDir(appdata).filePath(QStringLiteral("Velmora/config.json"));
}

// A function that returns a value can't use ASSERT, so a file that won't open is reported and the
// parse of the empty text then throws, which ends the test.
json file_json(const QString &appdata)
{
    QFile file(config_path(appdata));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return json::parse(file.readAll().toStdString());
}

TEST(SceneConfig, ScenesAndScheduleRoundTripThroughConfigJsonAndRecall)
{
    // Declared outside the block because the directory has to outlive both runs.
    QTemporaryDir appdata;
    {
        // The block destroys this run before the second one starts. Only the file carries anything
        // over, and the cleared APPDATA is set anew.
        SceneRun first(appdata.path());
        first.config->load_before_start();
        set_lunch(first.engine);
        ASSERT_TRUE(first.manager().save_current(QStringLiteral("Lunch")));
        set_night(first.engine);
        ASSERT_TRUE(first.manager().save_current(QStringLiteral("Night")));
        // Days are a bit mask and times are minutes after midnight: 22 * 60 is 1320, written as
        // "22:00", and 0x1f sets the five lowest bits, written as Mon to Fri.
        first.manager().set_schedule({{ScheduleEntry::ALL_DAYS, 22 * 60, QStringLiteral("Night")},
                                      {0x1f, 11 * 60, QStringLiteral("Lunch")}});
        first.config->save();
    }

    const json saved = file_json(appdata.path());
    EXPECT_EQ(saved.at("scenes").size(), 2u);
    // Converting from ordered_json drops the key order, so the values are compared and not the
    // layout.
    EXPECT_EQ(saved.at("scenes").at(1), json(NIGHT_TEXT));
    EXPECT_EQ(saved.at("schedule"), json::parse(R"([
        {"days": ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"], "time": "22:00",
         "scene": "Night"},
        {"days": ["Mon", "Tue", "Wed", "Thu", "Fri"], "time": "11:00", "scene": "Lunch"}])"));

    // The next run loads them, recalls Lunch by hand, then the schedule's start-up catch-up
    // (Wednesday 23:15, Night since 22:00) recalls Night once.
    SceneRun second(appdata.path());
    second.config->load_before_start();
    ASSERT_EQ(second.manager().scenes().size(), 2u);
    EXPECT_EQ(second.manager().scenes()[1].name, QStringLiteral("Night"));
    EXPECT_EQ(second.manager().schedule().size(), 2u);
    // Recalling Lunch first moves the engine away from both its initial state and Night, so the
    // checks after start() can only pass if Night was really recalled.
    ASSERT_TRUE(second.manager().recall(QStringLiteral("Lunch"), QStringLiteral("menu")));
    AudioEngine &e = second.engine;
    EXPECT_FLOAT_EQ(e.zone(0).volume, 0.6f);
    EXPECT_FLOAT_EQ(e.zone(1).max_volume, 1.0f);
    EXPECT_FLOAT_EQ(e.zone(1).volume, 0.9f);
    EXPECT_TRUE(e.zone(2).muted);
    // Lunch was saved before set_night() ran, so neither zone 3's mute nor the microphone's 0.5
    // and mute may show up in it.
    EXPECT_FALSE(e.zone(3).muted);
    EXPECT_FALSE(e.mic(0).muted);
    EXPECT_FLOAT_EQ(e.mic(0).volume, 0.8f);
    EXPECT_EQ(e.mic(0).active_zones(), (std::set<int> {0}));
    EXPECT_EQ(second.manager().ceiling(1), 1.0f);

    // No ASSERT may stand between this and GetCapturedStdout(): leaving the test early would keep
    // the output captured.
    testing::internal::CaptureStdout();
    // By 23:15 both of Wednesday's entries have passed, Lunch at 11:00 and Night at 22:00. The
    // later one wins.
    second.scenes->start();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("[Schedule] 22:00 Night\n"), std::string::npos) << printed;
    EXPECT_EQ(second.manager().in_force(), QStringLiteral("Night"));
    EXPECT_FLOAT_EQ(e.zone(0).volume, 0.25f);
    EXPECT_FLOAT_EQ(e.zone(1).max_volume, 0.3f);
    // Drops from Lunch's 0.9 together with the limit; a volume left at 0.9 would stand above the
    // new maximum.
    EXPECT_FLOAT_EQ(e.zone(1).volume, 0.3f);
    EXPECT_TRUE(e.zone(3).muted);
    EXPECT_TRUE(e.mic(0).muted);
    EXPECT_EQ(e.mic(0).active_zones(), (std::set<int> {1, 3}));
    // Quiet hours: the terrace's limit is a ceiling while Night is in force.
    EXPECT_FLOAT_EQ(second.manager().ceiling(1), 0.3f);
    EXPECT_FLOAT_EQ(second.manager().ceiling(0), 1.0f);
    // Once no scene is being held in force, zone 1's ceiling goes back from 0.3 to 1.0.
    second.manager().release();
    EXPECT_FLOAT_EQ(second.manager().ceiling(1), 1.0f);
}

TEST(SceneConfig, RenameAndDeleteCarryTheScheduleAlong)
{
    QTemporaryDir appdata;
    SceneRun run(appdata.path());
    SceneManager &m = run.manager();
    // Both scenes hold the same untouched engine state; this test is only about names and the
    // references to them.
    ASSERT_TRUE(m.save_current(QStringLiteral("Night")));
    ASSERT_TRUE(m.save_current(QStringLiteral("Lunch")));
    m.set_schedule({{ScheduleEntry::ALL_DAYS, 22 * 60, QStringLiteral("Night")},
                    {ScheduleEntry::ALL_DAYS, 11 * 60, QStringLiteral("Lunch")}});
    ASSERT_TRUE(m.recall(QStringLiteral("Night"), QStringLiteral("menu")));

    // A refused rename must change nothing: the successful one below still finds the scene under
    // "Night".
    EXPECT_FALSE(m.rename(QStringLiteral("Night"), QStringLiteral("Lunch"))) << "name taken";
    EXPECT_FALSE(m.rename(QStringLiteral("Night"), QStringLiteral(" \t "))) << "no name";
    // The name is cleaned before it is stored: the ends are trimmed and the line break inside
    // becomes one space.
    ASSERT_TRUE(m.rename(QStringLiteral("Night"), QStringLiteral("  Late\nnight ")));
    EXPECT_EQ(m.scenes()[0].name, QStringLiteral("Late night"));
    // The schedule and the scene in force refer to a scene by name, so a rename has to rewrite
    // both. Otherwise the 22:00 entry would point at a scene that no longer exists.
    EXPECT_EQ(m.schedule()[0].scene, QStringLiteral("Late night"));
    EXPECT_EQ(m.in_force(), QStringLiteral("Late night"));

    ASSERT_TRUE(m.remove(QStringLiteral("Late night")));
    // Deleting takes the scene's 22:00 entry with it, so Lunch's entry moves up to position 0.
    ASSERT_EQ(m.schedule().size(), 1u);
    EXPECT_EQ(m.schedule()[0].scene, QStringLiteral("Lunch"));
    EXPECT_EQ(m.in_force(), QString());
    EXPECT_FALSE(m.recall(QStringLiteral("Late night"), QStringLiteral("menu")));
}

TEST(SceneConfig, OldFilesLoadWithoutScenesAndKeepEverythingElse)
{
    QTemporaryDir appdata;
    QFile golden(QStringLiteral(VELMORA_CONFIG_GOLDEN));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QByteArray old_text = golden.readAll();
    // Opening a file for writing doesn't create its directory.
    QDir().mkpath(QDir(appdata.path()).filePath(QStringLiteral("Velmora")));
    QFile file(config_path(appdata.path()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(old_text);
    file.close();
    SceneRun run(appdata.path());
    run.config->load_before_start();
    EXPECT_TRUE(run.manager().scenes().empty());
    EXPECT_TRUE(run.manager().schedule().empty());
    run.scenes->start(); // nothing to catch up
    EXPECT_EQ(run.manager().in_force(), QString());
    run.config->save();

    json saved = file_json(appdata.path());
    // Saving writes both keys even when there is nothing in them, as empty lists and not as null.
    EXPECT_EQ(saved.at("scenes"), json::array());
    EXPECT_EQ(saved.at("schedule"), json::array());
    saved.erase("scenes");
    saved.erase("schedule");
    // With the two new keys taken out, the rest must equal the old file by value; key order and
    // spacing don't count.
    EXPECT_EQ(saved, json::parse(old_text.toStdString()));
}

// What the codec keeps of a hostile "scenes" or "schedule" value, written back.
struct CodecCase
{
    const char *what;
    const char *scenes;
    const char *kept; // write_scenes(read_scenes(scenes))
};

// Has to stay in the namespace of CodecCase for googletest to find it; failures then name the row.
void PrintTo(const CodecCase &c, std::ostream *os)
{
    *os << c.what;
}

class SceneCodecTable : public testing::TestWithParam<CodecCase>
{
};

TEST_P(SceneCodecTable, KeepsWhatIsUsableAndLeavesOutTheRest)
{
    const CodecCase &c = GetParam();
    // Reading and writing back shows which settings were absent: a rejected volume leaves no
    // "volume" key at all and is not replaced by a default. Key order is ignored.
    EXPECT_EQ(json(SceneCodec::write_scenes(SceneCodec::read_scenes(json::parse(c.scenes)))),
              json::parse(c.kept));
}

// clang-format off
const CodecCase CODEC_CASES[] = {
    {"not a list", R"({"name": "x"})", "[]"},
    {"entries that are not objects or have no usable name",
     R"([1, "Night", {"zones": []}, {"name": ""}, {"name": 7}, {"name": " \u0007 "}])", "[]"},
    {"names cleaned, a taken name loaded once",
     R"([{"name": " Late\u000anight "}, {"name": "Late night", "zones": [{"idx": 0, "muted": true}]}])",
     R"([{"name": "Late night", "zones": [], "mics": []}])"},
    {"a name cut to 40 characters",
     R"([{"name": "0123456789012345678901234567890123456789TOO LONG"}])",
     R"([{"name": "0123456789012345678901234567890123456789", "zones": [], "mics": []}])"},
    {"zone and AUX indices that do not exist drop their part",
     R"([{"name": "A", "zones": [{"idx": 4, "volume": 0.5}, {"idx": -1}, {"idx": "1"}, {"idx": 1.5},
         {"idx": 2, "volume": 0.5}], "mics": [{"idx": 2, "muted": true}, {"idx": 1, "muted": true}]}])",
     R"([{"name": "A", "zones": [{"idx": 2, "volume": 0.5}], "mics": [{"idx": 1, "muted": true}]}])"},
    {"settings of the wrong type or out of range are left out of their part",
     R"([{"name": "A", "zones": [{"idx": 0, "volume": 1.5, "muted": "yes", "max_volume": 0.01},
         {"idx": 1, "volume": "0.5", "muted": 1, "max_volume": 0.4}],
         "mics": [{"idx": 0, "volume": -0.1, "active_zones": [3, 9, "x", -1, 0, 3]},
                  {"idx": 1, "active_zones": "all"}]}])",
     R"([{"name": "A", "zones": [{"idx": 0}, {"idx": 1, "max_volume": 0.4}],
         "mics": [{"idx": 0, "active_zones": [0, 3]}, {"idx": 1}]}])"},
    {"a zone listed twice: the later settings win where it has them",
     R"([{"name": "A", "zones": [{"idx": 1, "volume": 0.2, "muted": true}, {"idx": 1, "volume": 0.4}]}])",
     R"([{"name": "A", "zones": [{"idx": 1, "volume": 0.4, "muted": true}], "mics": []}])"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Hostile, SceneCodecTable, testing::ValuesIn(CODEC_CASES));

TEST(SceneCodec, ScheduleEntriesWithoutADayAValidTimeOrASceneAreLeftOut)
{
    // Two of the eight entries survive. In the first, "mon" and "SUN" match in any case, "Funday"
    // and 3 are skipped, and 7:05 is written back as 07:05. The others fail for one reason each:
    // no day, an hour of 24, a one-digit minute, an empty scene name, days that aren't a list, or
    // an entry that isn't an object.
    const json schedule = json::parse(R"([
        {"days": ["mon", "Funday", "SUN", 3], "time": "7:05", "scene": "Open"},
        {"days": [], "time": "22:00", "scene": "Night"},
        {"days": ["Fri"], "time": "24:00", "scene": "Night"},
        {"days": ["Fri"], "time": "22:0", "scene": "Night"},
        {"days": ["Fri"], "time": " 22:30 ", "scene": ""},
        {"days": "Fri", "time": "22:30", "scene": "Night"},
        {"days": ["Fri", "Sat"], "time": "23:59", "scene": "Late"},
        "22:00 Night"])");
    EXPECT_EQ(json(SceneCodec::write_schedule(SceneCodec::read_schedule(schedule))),
              json::parse(R"([
        {"days": ["Mon", "Sun"], "time": "07:05", "scene": "Open"},
        {"days": ["Fri", "Sat"], "time": "23:59", "scene": "Late"}])"));
    // A value that isn't a list gives an empty schedule and no exception.
    EXPECT_TRUE(SceneCodec::read_schedule(json::parse(R"({"time": "22:00"})")).empty());
}

} // namespace
