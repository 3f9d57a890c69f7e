#include "audio/network/network_speaker_list.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <mutex>

namespace {

std::mutex &writers()
{
    static std::mutex m;
    return m;
}

QString line_of(const NetworkSpeaker &s)
{
    return s.sink.isEmpty() ? s.label() : s.label() + u' ' + s.sink;
}

bool same(const NetworkSpeaker &a, const NetworkSpeaker &b)
{
    return a.local_sink_name() == b.local_sink_name();
}

bool write(const std::vector<NetworkSpeaker> &speakers)
{
    QDir().mkpath(app_dir());
    QString text;
    for (const NetworkSpeaker &s : speakers)
        text += line_of(s) + u'\n';
    QSaveFile f(NetworkSpeakerList::path());
    const QByteArray bytes = text.toUtf8();
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

} // namespace

QString NetworkSpeakerList::path()
{
    return QDir(app_dir()).filePath(QStringLiteral("network_speakers.txt"));
}

std::vector<NetworkSpeaker> NetworkSpeakerList::load()
{
    std::vector<NetworkSpeaker> out;
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // A list of a handful of lines; anything much longer is not ours.
    const QStringList lines = QString::fromUtf8(f.read(64 * 1024)).split(u'\n');
    for (const QString &line : lines) {
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        if (fields.isEmpty() || fields.size() > 2)
            continue;
        const std::optional<NetworkSpeaker> s
            = NetworkSpeaker::parse(fields[0], fields.size() > 1 ? fields[1] : QString());
        if (s && std::none_of(out.begin(), out.end(), [&](const auto &o) { return same(o, *s); }))
            out.push_back(*s);
    }
    return out;
}

bool NetworkSpeakerList::contains(const NetworkSpeaker &speaker)
{
    const std::vector<NetworkSpeaker> speakers = load();
    return std::any_of(speakers.begin(), speakers.end(),
                       [&](const auto &s) { return same(s, speaker); });
}

bool NetworkSpeakerList::add(const NetworkSpeaker &speaker)
{
    const std::lock_guard lock(writers());
    if (contains(speaker))
        return true;
    std::vector<NetworkSpeaker> speakers = load();
    speakers.push_back(speaker);
    return write(speakers);
}

bool NetworkSpeakerList::remove(const NetworkSpeaker &speaker)
{
    const std::lock_guard lock(writers());
    std::vector<NetworkSpeaker> speakers = load();
    const auto end = std::remove_if(speakers.begin(), speakers.end(),
                                    [&](const auto &s) { return same(s, speaker); });
    if (end == speakers.end())
        return false;
    speakers.erase(end, speakers.end());
    return write(speakers);
}
