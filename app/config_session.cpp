#include "app/config_session.h"

#include "app/config_autosave.h"
#include "app/config_file.h"
#include "app/config_saver.h"
#include "app/config_writer.h"
#include "audio/audio_engine.h"
#include "audio/log_line.h"

#include <QDir>

ConfigSession::ConfigSession(AudioEngine &engine, QObject *parent)
    : m_engine(engine), m_parent(parent)
{ }

void ConfigSession::load_before_start()
{
    m_pending_mics.clear();
    ConfigFile::Loaded loaded = ConfigFile::load(ConfigFile::path());
    m_may_replace = loaded.may_replace;
    if (loaded.doc)
        m_pending_mics = ConfigLoader::pre_load(m_engine, *loaded.doc);
}

void ConfigSession::load_after_start(const ConfigLoader::RefreshZoneBtn &refresh_zone_btn)
{
    ConfigLoader::post_load(m_engine, m_pending_mics, refresh_zone_btn);
    m_pending_mics.clear();
    if (!m_autosave) {
        m_autosave = new ConfigAutosave(
            [this] { return ConfigWriter::text(ConfigSaver::build(m_engine)); },
            [this](const std::string &text) { return write(text); }, m_parent);
    }
    m_autosave->start();
}

void ConfigSession::save()
{
    const std::string text = ConfigWriter::text(ConfigSaver::build(m_engine));
    if (write(text) && m_autosave)
        m_autosave->note_saved(text);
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
        // Set only once the copy exists: a failed copy is tried again at the next write, a
        // successful one is not repeated.
        m_may_replace = true;
    }
    return ConfigFile::write(path, text);
}
