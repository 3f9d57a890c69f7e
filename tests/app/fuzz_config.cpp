// libFuzzer entry for the configuration loader: any bytes as config.json. Parsing and loading
// never crash (AddressSanitizer and UndefinedBehaviorSanitizer watch), what loads stays within
// the controls' ranges, and loading what was saved (scenes and schedule included) gives the same
// text again.
#include "app/config/config_file.h"
#include "app/config/config_loader.h"
#include "app/config/config_saver.h"
#include "app/config/config_writer.h"
#include "audio/engine/audio_engine.h"
#include "scenes/scene_codec.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Aborts at the first value out of range, which libFuzzer reports as a crash together with the
// input that led to it.
void check_ranges(AudioEngine &engine)
{
    for (int i = 0; i < 4; ++i) {
        const ZonePlayer &z = engine.zone(i);
        // The range is written as a negated "inside" test so that NaN fails as well: every ordered
        // comparison with NaN is false, and a test for "below 0 or above 1" would let it through.
        if (!(z.volume >= 0.0f && z.volume <= 1.0f))
            std::abort();
        // The volume must also respect the zone's own limit: with a limit of 0.5, a stored volume
        // of 0.9 may not survive loading.
        if (!(z.max_volume >= ZonePlayer::MIN_MAX_VOLUME && z.max_volume <= 1.0f
              && z.volume <= z.max_volume))
            std::abort();
        for (const float gain : {z.eq_bass.load(), z.eq_mid.load(), z.eq_treble.load()})
            if (!(gain >= -12.0f && gain <= 12.0f))
                std::abort();
        if (!(z.delay_ms() >= 0 && z.delay_ms() <= ZonePlayer::MAX_DELAY_MS))
            std::abort();
        const QString channel = z.channel();
        if (channel != QLatin1String("stereo") && channel != QLatin1String("left")
            && channel != QLatin1String("right"))
            std::abort();
    }
    for (int i = 0; i < 2; ++i) {
        if (!(engine.mic(i).volume >= 0.0f && engine.mic(i).volume <= 1.0f))
            std::abort();
        const float depth = engine.mic(i).duck_db;
        if (!(depth >= MicChannel::DUCK_DB_MIN && depth <= MicChannel::DUCK_DB_MAX))
            std::abort();
        for (const int z : engine.mic(i).active_zones())
            if (z < 0 || z > 3)
                std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto doc
        = ConfigFile::parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // Input that does not parse is a normal outcome and ends the run here.
    if (!doc)
        return 0;
    AudioEngine engine;
    ConfigLoader::pre_load(engine, *doc);
    check_ranges(engine);

    // The scenes and the schedule, as the scenes' section reads and writes them.
    const auto with_scenes = [](nlohmann::ordered_json doc, const nlohmann::json &from) {
        // A null value takes the place of a section that is absent, so the scene readers run on
        // each input that parses, whatever its root is.
        const nlohmann::json none;
        const bool object = from.is_object();
        doc["scenes"] = SceneCodec::write_scenes(
            SceneCodec::read_scenes(object && from.contains("scenes") ? from.at("scenes") : none));
        doc["schedule"] = SceneCodec::write_schedule(SceneCodec::read_schedule(
            object && from.contains("schedule") ? from.at("schedule") : none));
        return doc;
    };
    const std::string text = ConfigWriter::text(with_scenes(ConfigSaver::build(engine), *doc));
    // The writer escapes everything outside ASCII, so a byte from 0x80 up means that an escape was
    // missed.
    for (const unsigned char c : text)
        if (c >= 0x80)
            std::abort();
    const auto again = ConfigFile::parse(QByteArray::fromStdString(text));
    if (!again)
        std::abort();
    // A second, fresh engine is used so that no value left over from the first load can hide a
    // field that was not saved. The comparison is between the two saved texts, not with the input,
    // because loading may clamp or drop what the input held.
    AudioEngine reloaded;
    ConfigLoader::pre_load(reloaded, *again);
    if (ConfigWriter::text(with_scenes(ConfigSaver::build(reloaded), *again)) != text)
        std::abort();
    return 0;
}
