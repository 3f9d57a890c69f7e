#include "audio/network_speaker_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace {

QString pulse_file()
{
    return NetworkSpeakerStore::config_home() + QStringLiteral("/pulse/default.pa");
}

QString pipewire_file(const QString &sink_name)
{
    return NetworkSpeakerStore::config_home()
        + QStringLiteral("/pipewire/pipewire-pulse.conf.d/velmora-net-%1.conf").arg(sink_name);
}

// The sink name is the key to the block. Since whole lines are compared, a name that is the
// beginning of another one does not match the other's block.
QString begin_mark(const QString &sink_name)
{
    return QStringLiteral("### Velmora network speaker %1 (begin)").arg(sink_name);
}

QString end_mark(const QString &sink_name)
{
    return QStringLiteral("### Velmora network speaker %1 (end)").arg(sink_name);
}

bool write_file(const QString &path, const QByteArray &text, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.commit())
        return true;
    if (error)
        *error = QStringLiteral("Cannot write %1: %2").arg(path, f.errorString());
    return false;
}

// The text without the speaker's block; `found` tells whether it had one.
QString without_block(const QString &text, const QString &sink_name, bool &found)
{
    const QStringList lines = text.split(u'\n');
    QStringList kept;
    bool inside = false;
    found = false;
    for (const QString &line : lines) {
        if (line == begin_mark(sink_name)) {
            inside = found = true;
            if (!kept.isEmpty() && kept.back().isEmpty())
                kept.removeLast(); // the blank line written before the block
            continue;
        }
        if (inside) {
            inside = line != end_mark(sink_name);
            continue;
        }
        kept << line;
    }
    return kept.join(u'\n');
}

QString read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool save_pulse(const QString &sink_name, const QString &line, QString *error)
{
    const QString path = pulse_file();
    QString text;
    if (QFile::exists(path)) {
        bool found = false;
        text = without_block(read_text(path), sink_name, found);
    } else if (QFile::exists(QStringLiteral("/etc/pulse/default.pa"))) {
        // A per-user default.pa replaces the system one, so it starts by including it.
        text = QStringLiteral(".include /etc/pulse/default.pa\n");
    }
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n';
    text += QStringLiteral("\n%1\n.nofail\n%2\n.fail\n%3\n")
                .arg(begin_mark(sink_name), line, end_mark(sink_name));
    return write_file(path, text.toUtf8(), error);
}

bool save_pipewire(const QString &sink_name, const QString &module, const QString &arguments,
                   QString *error)
{
    QString args = arguments;
    // Backslashes go first; otherwise those put before the quotes would be doubled too. The text
    // a"b becomes a\"b.
    args.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    const QString text = QStringLiteral("# Velmora network speaker, written by Velmora.\n"
                                        "pulse.cmd = [\n"
                                        "    { cmd = \"load-module\" args = \"%1 %2\" "
                                        "flags = [ \"nofail\" ] }\n"
                                        "]\n")
                             .arg(module, args);
    return write_file(pipewire_file(sink_name), text.toUtf8(), error);
}

} // namespace

QString NetworkSpeakerStore::config_home()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty())
        return xdg;
    const QString home = qEnvironmentVariable("HOME");
    return (home.isEmpty() ? QStringLiteral("/tmp") : home) + QStringLiteral("/.config");
}

bool NetworkSpeakerStore::save(const QString &sink_name, const QString &module,
                               const QString &arguments, bool pipewire, QString *error)
{
    if (pipewire)
        return save_pipewire(sink_name, module, arguments, error);
    return save_pulse(sink_name, QStringLiteral("load-module %1 %2").arg(module, arguments), error);
}

bool NetworkSpeakerStore::forget(const QString &sink_name)
{
    bool found = QFile::remove(pipewire_file(sink_name));
    const QString path = pulse_file();
    if (QFile::exists(path)) {
        bool had = false;
        const QString text = without_block(read_text(path), sink_name, had);
        if (had)
            found = write_file(path, text.toUtf8(), nullptr) || found;
    }
    return found;
}
