#include "audio/backend/audio_devices.h"

#include "audio/backend/endpoint_layer.h"
#include "audio/backend/portaudio/portaudio_endpoint_layer.h"
#include "audio/backend/portaudio/stream_layer.h"
#include "audio/base/log_line.h"

namespace devices {

namespace {

QString arrow()
{
    return QString(QChar(0x2192));
}

// The speaker's friendly name, or nullopt when a layer is missing, the id is empty or unknown.
std::optional<QString> friendly_name_for(const QString &id, const DeviceSources &src)
{
    if (!src.stream_layer_usable || !src.endpoint_layer_usable || id.isEmpty() || !src.speaker_name)
        return std::nullopt;
    return src.speaker_name(id);
}

} // namespace

bool stream_layer_usable()
{
    return StreamLayer::available();
}

QString stream_layer_name()
{
    return QStringLiteral("PortAudio");
}

std::shared_ptr<EndpointLayer> serving_layer(std::shared_ptr<EndpointLayer> endpoints)
{
    if (stream_layer_usable())
        return std::make_shared<PortAudioEndpointLayer>(std::move(endpoints));
    return endpoints;
}

QString backend(const EndpointLayer &layer)
{
    if (stream_layer_usable())
        return stream_layer_name();
    if (layer.available())
        return layer.short_name();
    return {};
}

DeviceSources live_sources(EndpointLayer &layer, std::stop_token stop)
{
    DeviceSources s;
    s.stream_layer_usable = stream_layer_usable();
    s.endpoint_layer_usable = layer.available();
    s.speaker_name = [&layer, stop](const QString &id) { return layer.speaker_name(id, stop); };
    s.host_api_names = [] { return StreamLayer::host_api_names(); };
    s.stream_devices = [] { return StreamLayer::devices(); };
    s.speakers = [&layer, stop] { return layer.speakers(stop); };
    s.microphones = [&layer, stop] { return layer.microphones(stop); };
    s.log = log_line;
    return s;
}

bool _name_match(const QString &d, const QString &n)
{
    return d == n || n.startsWith(d) || d.startsWith(n) || n.contains(d) || d.contains(n);
}

std::optional<int> _sd_wasapi_hostapi_idx(const DeviceSources &src)
{
    if (!src.stream_layer_usable || !src.host_api_names)
        return std::nullopt;
    const std::optional<QStringList> names = src.host_api_names();
    if (!names)
        return std::nullopt;
    for (int i = 0; i < names->size(); ++i) {
        if (names->at(i).toLower().contains(QLatin1String("wasapi")))
            return i;
    }
    return std::nullopt;
}

std::optional<int> _sd_find_output(const QString &id, const DeviceSources &src)
{
    const std::optional<QString> name = friendly_name_for(id, src);
    if (!name)
        return std::nullopt;

    const std::vector<StreamDevice> list = src.stream_devices();
    const std::optional<int> wasapi = _sd_wasapi_hostapi_idx(src);
    const QString n = name->toLower();
    const QString head = QStringLiteral("[sd_find_output] '%1' ").arg(*name) + arrow();
    auto found = [&](std::size_t i, const char *how) {
        src.log(head
                + QStringLiteral(" idx=%1 (%2) '%3'").arg(i).arg(QLatin1String(how), list[i].name));
        return std::optional<int>(int(i));
    };

    if (wasapi) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const StreamDevice &d = list[i];
            if (d.max_output_channels > 0 && d.host_api == *wasapi
                && _name_match(d.name.toLower(), n))
                return found(i, "WASAPI");
        }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].max_output_channels > 0 && list[i].name.toLower() == n)
            return found(i, "exact, non-WASAPI");
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].max_output_channels > 0 && _name_match(list[i].name.toLower(), n))
            return found(i, "substr, non-WASAPI");
    }
    src.log(head + QStringLiteral(" NOT FOUND"));
    return std::nullopt;
}

std::optional<int> _sd_find_loopback(const QString &id, const DeviceSources &src)
{
    const std::optional<QString> name = friendly_name_for(id, src);
    if (!name)
        return std::nullopt;

    const std::optional<int> wasapi = _sd_wasapi_hostapi_idx(src);
    const std::vector<StreamDevice> list = src.stream_devices();
    const QString n = name->toLower();
    const QString head = QStringLiteral("[sd_find_loopback] '%1' ").arg(*name) + arrow();

    // Each replacement starts again from n.
    QStringList candidates {n};
    if (n.contains(QLatin1String("input")))
        candidates << QString(n).replace(QLatin1String("input"), QLatin1String("output"));
    if (n.contains(QLatin1String(" in ")))
        candidates << QString(n).replace(QLatin1String(" in "), QLatin1String(" out "));

    auto accepts = [](const QString &d, const QString &c) {
        return d == c || d.contains(c) || c.contains(d);
    };
    auto search = [&](bool wasapi_only) -> std::optional<std::size_t> {
        for (const QString &c : candidates) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                const StreamDevice &d = list[i];
                if (d.max_input_channels <= 0)
                    continue;
                if (wasapi_only && d.host_api != *wasapi)
                    continue;
                if (accepts(d.name.toLower(), c))
                    return i;
            }
        }
        return std::nullopt;
    };
    auto found = [&](std::size_t i, const char *how) {
        src.log(head
                + QStringLiteral(" idx=%1 (%2) '%3'").arg(i).arg(QLatin1String(how), list[i].name));
        return std::optional<int>(int(i));
    };

    if (wasapi) {
        if (const auto i = search(true))
            return found(*i, "WASAPI input");
    }
    if (const auto i = search(false))
        return found(*i, "input fallback");
    src.log(head + QStringLiteral(" no paired input device found"));
    return std::nullopt;
}

bool _detect_vbaudio(const DeviceSources &src)
{
    if (!src.endpoint_layer_usable || !src.speakers || !src.microphones)
        return false;
    const std::optional<DeviceList> speakers = src.speakers();
    if (!speakers)
        return false;
    const std::optional<DeviceList> mics = src.microphones();
    if (!mics)
        return false;
    static const char *const keywords[] = {"vb-audio", "vbcable", "cable input", "cable output"};
    for (const DeviceList *list : {&*speakers, &*mics}) {
        for (const DeviceInfo &d : *list) {
            const QString name = d.name.toLower();
            for (const char *k : keywords) {
                if (name.contains(QLatin1String(k)))
                    return true;
            }
        }
    }
    return false;
}

DeviceList speakers(const DeviceSources &src)
{
    if (!src.endpoint_layer_usable || !src.speakers)
        return {};
    return src.speakers().value_or(DeviceList {});
}

DeviceList microphones(const DeviceSources &src)
{
    if (!src.endpoint_layer_usable || !src.microphones)
        return {};
    return src.microphones().value_or(DeviceList {});
}

std::optional<int> stream_default_rate(int index)
{
    return StreamLayer::default_rate(index);
}

} // namespace devices
