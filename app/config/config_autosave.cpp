#include "app/config/config_autosave.h"

#include <QTimer>

#include <utility>

ConfigAutosave::ConfigAutosave(Snapshot snapshot, Writer writer, QObject *parent)
    : QObject(parent), m_snapshot(std::move(snapshot)), m_writer(std::move(writer))
{
    m_check = new QTimer(this);
    m_check->setInterval(CHECK_MS);
    connect(m_check, &QTimer::timeout, this, &ConfigAutosave::check);
    m_quiet = new QTimer(this);
    m_quiet->setSingleShot(true);
    connect(m_quiet, &QTimer::timeout, this, &ConfigAutosave::save_now);
}

void ConfigAutosave::start()
{
    m_seen = m_saved = m_snapshot();
    m_check->start();
}

void ConfigAutosave::note_saved(const std::string &text)
{
    m_saved = text;
    if (m_seen == m_saved)
        m_quiet->stop();
}

bool ConfigAutosave::pending() const
{
    return m_quiet->isActive();
}

void ConfigAutosave::check()
{
    std::string now = m_snapshot();
    if (now == m_seen)
        return;
    m_seen = std::move(now);
    if (m_seen == m_saved)
        m_quiet->stop(); // changed back before it was written
    else
        m_quiet->start(QUIET_MS);
}

void ConfigAutosave::save_now()
{
    std::string now = m_snapshot();
    m_seen = now;
    if (now == m_saved)
        return;
    if (m_writer(now))
        m_saved = std::move(now);
    else
        m_quiet->start(RETRY_MS);
}
