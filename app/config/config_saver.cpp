#include "app/config/config_saver.h"

#include "app/config/config_file.h"
#include "app/config/config_writer.h"
#include "audio/engine/audio_engine.h"

namespace {

using ojson = nlohmann::ordered_json;

ojson device_value(const QString &id)
{
    return id.isEmpty() ? ojson(nullptr) : ojson(id.toStdString());
}

} // namespace

ojson ConfigSaver::build(const AudioEngine &engine)
{
    ojson doc = ojson::object();
    doc["loopback_id"] = device_value(engine.loopback_id());

    ojson zones = ojson::array();
    for (const auto &zone : engine.zones) {
        ojson entry = ojson::object();
        entry["idx"] = zone->idx;
        entry["name"] = zone->name().toStdString();
        entry["device_id"] = device_value(zone->device_id());
        // Only a zone's own source is written: a zone on the main source is saved as before
        // zones had sources, so files of a set-up that uses none stay byte for byte as they
        // were, and an older version reads every file (it ignores the key).
        if (const QString source = zone->source_id(); !source.isEmpty())
            entry["source_id"] = source.toStdString();
        entry["volume"] = ConfigWriter::from_float(zone->volume.load());
        entry["muted"] = zone->muted.load();
        entry["channel"] = zone->channel().toStdString();
        entry["eq_bass"] = ConfigWriter::from_float(zone->eq_bass.load());
        entry["eq_mid"] = ConfigWriter::from_float(zone->eq_mid.load());
        entry["eq_treble"] = ConfigWriter::from_float(zone->eq_treble.load());
        entry["max_volume"] = ConfigWriter::from_float(zone->max_volume.load());
        entry["delay_ms"] = zone->delay_ms();
        zones.push_back(std::move(entry));
    }
    doc["zones"] = std::move(zones);

    ojson mics = ojson::array();
    for (const MicChannel &mic : engine.mic_channels) {
        ojson entry = ojson::object();
        entry["idx"] = mic.idx;
        entry["device_id"] = device_value(mic.device_id());
        entry["volume"] = ConfigWriter::from_float(mic.volume.load());
        entry["muted"] = mic.muted.load();
        ojson active = ojson::array();
        for (const int z : mic.active_zones()) // a std::set: ascending, each once
            active.push_back(z);
        entry["active_zones"] = std::move(active);
        entry["duck"] = mic.duck.load();
        entry["duck_db"] = ConfigWriter::from_float(mic.duck_db.load());
        mics.push_back(std::move(entry));
    }
    doc["mics"] = std::move(mics);
    return doc;
}

bool ConfigSaver::save(const AudioEngine &engine, const QString &path)
{
    return ConfigFile::write(path, ConfigWriter::text(build(engine)));
}
