#pragma once

#include "audio/base/device_info.h"

#include <QString>

// A zone's source id as stored and passed around: empty for the main capture source, a
// speaker id for the sound played to that speaker (captured from its monitor), or a
// microphone id behind MIC_PREFIX for a microphone or line input. The prefix keeps the two
// kinds apart where a speaker and a microphone could share a name.
namespace zone_source {

inline constexpr QLatin1String MIC_PREFIX {"mic:"};

// The source id of microphone `device_id`.
QString microphone(const QString &device_id);
// Whether `source_id` names a microphone.
bool is_microphone(const QString &source_id);
// The device id inside `source_id` (the speaker or the microphone).
QString device(const QString &source_id);
// What a zone may play: `speakers` with their ids as they are, then `microphones` with theirs
// through microphone().
DeviceList listing(const DeviceList &speakers, const DeviceList &microphones);
// What `source_id` plays when the main capture source is the speaker `main_id`: empty for the
// main source, also when it names the main source's own speaker, else the id. Zones with the
// same key play the same sound.
QString key(const QString &source_id, const QString &main_id);

} // namespace zone_source
