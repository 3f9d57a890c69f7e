#include "audio/backend/portaudio/portaudio_endpoint_layer.h"

#include "audio/backend/audio_devices.h"
#include "audio/backend/portaudio/portaudio_output.h"
#include "audio/backend/portaudio/portaudio_recorder.h"
#include "audio/backend/portaudio/stream_layer.h"
#include "audio/base/audio_format.h"
#include "audio/base/log_line.h"

#include <exception>

PortAudioEndpointLayer::PortAudioEndpointLayer(std::shared_ptr<EndpointLayer> endpoints)
    : _endpoints(std::move(endpoints))
{ }

bool PortAudioEndpointLayer::available() const
{
    return StreamLayer::available();
}

QString PortAudioEndpointLayer::short_name() const
{
    return devices::stream_layer_name();
}

bool PortAudioEndpointLayer::quiet(const QSet<QString> &set, const QString &id)
{
    std::lock_guard lock(_mutex);
    return set.contains(id);
}

void PortAudioEndpointLayer::set_quiet(QSet<QString> &set, const QString &id, bool quiet)
{
    std::lock_guard lock(_mutex);
    if (quiet)
        set.insert(id);
    else
        set.remove(id);
}

std::unique_ptr<EndpointOutput> PortAudioEndpointLayer::open_output(const QString &speaker_id,
                                                                    std::shared_ptr<ZoneRing> ring,
                                                                    const OutputTiming &timing,
                                                                    std::stop_token stop)
{
    devices::DeviceSources sources = devices::live_sources(*_endpoints, stop);
    if (quiet(_quiet_outputs, speaker_id))
        sources.log = [](const QString &) {};
    try {
        const std::optional<int> index = devices::_sd_find_output(speaker_id, sources);
        if (!index)
            throw EndpointError(QStringLiteral("%1: device not found for '%2'")
                                    .arg(short_name(), speaker_id)
                                    .toStdString());
        auto output = std::make_unique<PortAudioOutput>(*index, std::move(ring), timing, _endpoints,
                                                        speaker_id, std::move(stop));
        set_quiet(_quiet_outputs, speaker_id, false);
        return output;
    } catch (const EndpointError &) {
        set_quiet(_quiet_outputs, speaker_id, true);
        throw;
    } catch (const std::exception &e) {
        // A device list that cannot be read, or a stream that does not open.
        set_quiet(_quiet_outputs, speaker_id, true);
        throw EndpointError(e.what());
    }
}

std::unique_ptr<EndpointRecorder> PortAudioEndpointLayer::open_loopback(const QString &speaker_id,
                                                                        int rate, int channels,
                                                                        std::stop_token stop)
{
    const bool was_quiet = quiet(_quiet_loopbacks, speaker_id);
    const auto say = [was_quiet](const QString &line) {
        if (!was_quiet)
            log_line(line);
    };
    devices::DeviceSources sources = devices::live_sources(*_endpoints, stop);
    sources.log = say;
    std::optional<int> index;
    try {
        index = devices::_sd_find_loopback(speaker_id, sources);
    } catch (const std::exception &e) {
        // The device list could not be read: the capture fails, and tries again later.
        set_quiet(_quiet_loopbacks, speaker_id, true);
        throw EndpointError(e.what());
    }
    if (!index) {
        say(QStringLiteral("[Loopback] %1: no paired input found \u2014 falling back to %2 "
                           "loopback")
                .arg(short_name(), _endpoints->short_name()));
        set_quiet(_quiet_loopbacks, speaker_id, true);
        return _endpoints->open_loopback(speaker_id, rate, channels, stop);
    }
    const int device_rate = StreamLayer::default_rate(*index).value_or(SAMPLE_RATE);
    say(QStringLiteral("[Loopback] input device idx=%1  sr=%2  chunk=%3")
            .arg(*index)
            .arg(device_rate)
            .arg(chunk_for_rate(device_rate)));
    try {
        auto recorder = std::make_unique<PortAudioRecorder>(*index, device_rate, rate, channels);
        log_line(QStringLiteral("[Loopback] %1 opened (idx=%2, sr=%3)")
                     .arg(short_name())
                     .arg(*index)
                     .arg(device_rate));
        set_quiet(_quiet_loopbacks, speaker_id, false);
        return recorder;
    } catch (const StreamError &e) {
        say(QStringLiteral("[Loopback] %1 error: %2")
                .arg(short_name(), QString::fromUtf8(e.what())));
        set_quiet(_quiet_loopbacks, speaker_id, true);
        return _endpoints->open_loopback(speaker_id, rate, channels, stop);
    }
}
