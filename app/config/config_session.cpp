#include "app/config/config_session.h"

#include "app/config/config_autosave.h"
#include "app/config/config_file.h"
#include "app/config/config_saver.h"
#include "app/config/config_writer.h"
#include "audio/base/log_line.h"
#include "audio/engine/audio_engine.h"

#include <QDir>

#include <nlohmann/json.hpp>

ConfigSession::ConfigSession(AudioEngine &engine, QObject *parent)
    : _engine(engine), _parent(parent)
{ }

void ConfigSession::load_before_start()
{
    _pending_mics.clear();
    ConfigFile::Loaded loaded = ConfigFile::load(ConfigFile::path());
    _may_replace = loaded.may_replace;
    if (loaded.doc) {
        _pending_mics = ConfigLoader::pre_load(_engine, *loaded.doc);
        for (const Section &section : _sections)
            if (section.read)
                section.read(*loaded.doc);
    }
}

void ConfigSession::load_after_start(const ConfigLoader::RefreshZoneBtn &refresh_zone_btn)
{
    ConfigLoader::post_load(_engine, _pending_mics, refresh_zone_btn);
    _pending_mics.clear();
    if (!_autosave) {
        _autosave
            = new ConfigAutosave([this] { return text(); },
                                 [this](const std::string &text) { return write(text); }, _parent);
    }
    _autosave->start();
}

void ConfigSession::save()
{
    const std::string now = text();
    if (write(now) && _autosave)
        _autosave->note_saved(now);
}

void ConfigSession::add_section(Section section)
{
    _sections.push_back(std::move(section));
}

std::string ConfigSession::text() const
{
    nlohmann::ordered_json doc = ConfigSaver::build(_engine);
    for (const Section &section : _sections)
        if (section.write)
            section.write(doc);
    return ConfigWriter::text(doc);
}

bool ConfigSession::write(const std::string &text)
{
    const QString path = ConfigFile::path();
    if (!_may_replace) {
        const QString copy = ConfigFile::keep_aside(path);
        if (copy.isEmpty()) {
            log_line(QStringLiteral("[Config] Save skipped: %1 could not be copied aside")
                         .arg(QDir::toNativeSeparators(path)));
            return false;
        }
        log_line(QStringLiteral("[Config] The unusable file is kept as %1")
                     .arg(QDir::toNativeSeparators(copy)));
        _may_replace = true;
    }
    return ConfigFile::write(path, text);
}
