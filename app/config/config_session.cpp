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
    : m_engine(engine), m_parent(parent)
{ }

void ConfigSession::load_before_start()
{
    m_pending_mics.clear();
    ConfigFile::Loaded loaded = ConfigFile::load(ConfigFile::path());
    m_may_replace = loaded.may_replace;
    if (loaded.doc) {
        m_pending_mics = ConfigLoader::pre_load(m_engine, *loaded.doc);
        for (const Section &section : m_sections)
            if (section.read)
                section.read(*loaded.doc);
    }
}

void ConfigSession::load_after_start(const ConfigLoader::RefreshZoneBtn &refresh_zone_btn)
{
    ConfigLoader::post_load(m_engine, m_pending_mics, refresh_zone_btn);
    m_pending_mics.clear();
    if (!m_autosave) {
        m_autosave
            = new ConfigAutosave([this] { return text(); },
                                 [this](const std::string &text) { return write(text); }, m_parent);
    }
    m_autosave->start();
}

void ConfigSession::save()
{
    const std::string now = text();
    if (write(now) && m_autosave)
        m_autosave->note_saved(now);
}

void ConfigSession::add_section(Section section)
{
    m_sections.push_back(std::move(section));
}

std::string ConfigSession::text() const
{
    nlohmann::ordered_json doc = ConfigSaver::build(m_engine);
    for (const Section &section : m_sections)
        if (section.write)
            section.write(doc);
    return ConfigWriter::text(doc);
}

bool ConfigSession::write(const std::string &text)
{
    const QString path = ConfigFile::path();
    if (!m_may_replace) {
        const QString copy = ConfigFile::keep_aside(path);
        if (copy.isEmpty()) {
            log_line(QStringLiteral("[Config] Save skipped: %1 could not be copied aside")
                         .arg(QDir::toNativeSeparators(path)));
            return false;
        }
        log_line(QStringLiteral("[Config] The unusable file is kept as %1")
                     .arg(QDir::toNativeSeparators(copy)));
        m_may_replace = true;
    }
    return ConfigFile::write(path, text);
}
