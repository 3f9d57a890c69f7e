#include "app/config/config_autosave.h"

#include <QTimer>

#include <utility>

ConfigAutosave::ConfigAutosave(Snapshot snapshot, Writer writer, QObject *parent)
    : QObject(parent), _snapshot(std::move(snapshot)), _writer(std::move(writer))
{
    _check = new QTimer(this);
    _check->setInterval(CHECK_MS);
    connect(_check, &QTimer::timeout, this, &ConfigAutosave::check);
    _quiet = new QTimer(this);
    _quiet->setSingleShot(true);
    connect(_quiet, &QTimer::timeout, this, &ConfigAutosave::save_now);
}

void ConfigAutosave::start()
{
    _seen = _saved = _snapshot();
    _check->start();
}

void ConfigAutosave::note_saved(const std::string &text)
{
    _saved = text;
    if (_seen == _saved)
        _quiet->stop();
}

bool ConfigAutosave::pending() const
{
    return _quiet->isActive();
}

void ConfigAutosave::check()
{
    std::string now = _snapshot();
    if (now == _seen)
        return;
    _seen = std::move(now);
    if (_seen == _saved)
        _quiet->stop(); // changed back before it was written
    else
        _quiet->start(QUIET_MS);
}

void ConfigAutosave::save_now()
{
    std::string now = _snapshot();
    _seen = now;
    if (now == _saved)
        return;
    if (_writer(now))
        _saved = std::move(now);
    else
        _quiet->start(RETRY_MS);
}
