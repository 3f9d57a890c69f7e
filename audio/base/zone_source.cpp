#include "audio/base/zone_source.h"

namespace zone_source {

QString microphone(const QString &device_id)
{
    return MIC_PREFIX + device_id;
}

bool is_microphone(const QString &source_id)
{
    return source_id.startsWith(MIC_PREFIX);
}

QString device(const QString &source_id)
{
    return is_microphone(source_id) ? source_id.mid(MIC_PREFIX.size()) : source_id;
}

QString key(const QString &source_id, const QString &main_id)
{
    return source_id == main_id ? QString() : source_id;
}

DeviceList listing(const DeviceList &speakers, const DeviceList &microphones)
{
    DeviceList list = speakers;
    for (DeviceInfo mic : microphones) {
        mic.id = microphone(mic.id);
        list.append(mic);
    }
    return list;
}

} // namespace zone_source
