#include "audio/network/network_speaker_store.h"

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

// A line as written, without the CR of a CRLF ending.
QStringView bare(const QString &line)
{
    return line.endsWith(u'\r') ? QStringView(line).chopped(1) : QStringView(line);
}

// The speaker's blocks taken out of a default.pa, edited only where each begin marker has its
// end marker after it; one that has not leaves the whole text as it is (`damaged`), since where
// the block ends is then unknown and guessing could remove the user's own lines.
struct Edited
{
    QString text;
    bool found = false;
    bool damaged = false;
};

Edited without_block(const QString &text, const QString &sink_name)
{
    const QStringList lines = text.split(u'\n');
    const QString begin = begin_mark(sink_name);
    const QString end = end_mark(sink_name);
    Edited edited;
    QStringList kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (bare(lines[i]) != begin) {
            kept << lines[i];
            continue;
        }
        qsizetype close = i + 1;
        while (close < lines.size() && bare(lines[close]) != end)
            ++close;
        if (close == lines.size())
            return {text, edited.found, true};
        edited.found = true;
        if (!kept.isEmpty() && bare(kept.back()).isEmpty())
            kept.removeLast(); // the blank line written before the block
        i = close;
    }
    edited.text = kept.join(u'\n');
    return edited;
}

QString damaged_message(const QString &path, const QString &sink_name)
{
    return QStringLiteral("%1 has the start of the block of %2 but not its end (a line \"%3\"); "
                          "the file is left as it is: remove or complete that block by hand")
        .arg(QDir::toNativeSeparators(path), sink_name, end_mark(sink_name));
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
        const Edited edited = without_block(read_text(path), sink_name);
        if (edited.damaged) {
            if (error)
                *error = damaged_message(path, sink_name);
            return false;
        }
        text = edited.text;
    } else if (QFile::exists(QStringLiteral("/etc/pulse/default.pa"))) {
        // A per-user default.pa replaces the system one, so it starts by including it.
        text = QStringLiteral(".include /etc/pulse/default.pa\n");
    }
    // The block takes the file's own line ending.
    const QString eol
        = text.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += eol;
    text += QStringList {QString(), begin_mark(sink_name),   QStringLiteral(".nofail"),
                         line,      QStringLiteral(".fail"), end_mark(sink_name),
                         QString()}
                .join(eol);
    return write_file(path, text.toUtf8(), error);
}

bool save_pipewire(const QString &sink_name, const QString &module, const QString &arguments,
                   QString *error)
{
    QString args = arguments;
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

bool NetworkSpeakerStore::forget(const QString &sink_name, QString *problem)
{
    bool found = QFile::remove(pipewire_file(sink_name));
    const QString path = pulse_file();
    if (QFile::exists(path)) {
        const Edited edited = without_block(read_text(path), sink_name);
        if (edited.damaged) {
            if (problem)
                *problem = damaged_message(path, sink_name);
        } else if (edited.found) {
            found = write_file(path, edited.text.toUtf8(), problem) || found;
        }
    }
    return found;
}
