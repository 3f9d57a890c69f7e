// The AUX inputs of AudioEngine: their capture threads ("mic-0", "mic-1") and the operations
// that drive them.
#include "audio/engine/audio_engine.h"

#include "audio/backend/endpoint_layer.h"
#include "audio/base/audio_format.h"
#include "audio/base/failure_log.h"
#include "audio/base/log_line.h"
#include "audio/engine/capture_run.h"
#include "audio/transport/capture_clock.h"
#include "platform/thread_name.h"

#include <chrono>
#include <exception>
#include <vector>

void AudioEngine::set_mic_source(int idx, const QString &id)
{
    if (idx < 0 || idx >= int(mic_channels.size()))
        return;
    mic(idx).set_device_id(id);
    _restart_mic(idx);
}

void AudioEngine::_restart_mic(int idx)
{
    if (idx < 0 || idx >= int(mic_channels.size()))
        return;
    Capture old;
    {
        std::lock_guard lock(_mutex);
        old = std::move(_mics[std::size_t(idx)]);
        _mics[std::size_t(idx)] = {};
    }
    _retire(std::move(old));
    _reap(false);
    const QString device = mic(idx).device_id();
    if (device.isEmpty() || !_running.load()) {
        mic(idx).release_duck(); // no capture: nothing speaks on this input
        return;
    }

    Capture c;
    c.run = std::make_shared<CaptureRun>();
    c.thread = std::jthread([this, idx, run = c.run, device](std::stop_token stop) {
        _mic_loop(stop, idx, run, device);
    });
    std::lock_guard lock(_mutex);
    _mics[std::size_t(idx)] = std::move(c);
}

void AudioEngine::set_zone_device(int zone, const QString &id)
{
    if (zone < 0 || zone >= int(zones.size()))
        return;
    this->zone(zone).set_device_id(id);
    for (auto &channel : mic_channels)
        channel.update_zone_device(zone, id);
}

void AudioEngine::set_zone_delay(int zone, int ms)
{
    if (zone < 0 || zone >= int(zones.size()))
        return;
    this->zone(zone).set_delay_ms(ms);
    for (auto &channel : mic_channels)
        channel.update_zone_delay(zone);
}

void AudioEngine::_mic_loop(std::stop_token stop, int idx, std::shared_ptr<CaptureRun> run,
                            QString device)
{
    set_thread_name(idx == 0 ? "mic-0" : "mic-1");
    MicChannel &channel = mic(idx);
    // A capture that fails (its microphone goes, the sound server restarts) tries again about
    // once a second; meanwhile it does not duck.
    FailureLog log(QStringLiteral("[Mic %1] ").arg(idx));
    while (!stop.stop_requested()) {
        const std::uint64_t seen = _layer->device_events();
        try {
            // Always the endpoint layer (also when the stream layer serves the zones), one
            // channel.
            auto recorder = _layer->open_microphone(device, SAMPLE_RATE, 1, stop);
            _capture_mic(stop, idx, *recorder, log);
        } catch (const std::exception &e) {
            // A read interrupted by a stop is no failure to report.
            if (!stop.stop_requested())
                log.failed(QString::fromUtf8(e.what()));
        }
        // A failed capture no longer ducks; one replaced by a restart leaves that to its
        // successor.
        if (stop.stop_requested())
            break;
        channel.release_duck();
        if (!_layer->available())
            break; // no sound system at all: nothing to retry
        _layer->wait_retry(seen, stop);
    }
    run->mark_done();
}

void AudioEngine::_capture_mic(std::stop_token stop, int idx, EndpointRecorder &recorder,
                               FailureLog &log)
{
    MicChannel &channel = mic(idx);
    const std::stop_callback interrupt(stop, [&recorder] { recorder.interrupt(); });
    const std::size_t frames = MIC_PIECE;
    std::vector<float> mono(frames);
    std::vector<float> stereo(frames * 2);
    CaptureClock stamps;
    // The meter is told once per CHUNK frames, as the zones' meters are.
    double level_sum = 0.0;
    std::size_t level_frames = 0;
    while (!stop.stop_requested()) {
        recorder.record(mono.data(), mono.size());
        if (stop.stop_requested())
            break;
        log.working(QStringLiteral("recording again")); // once sound flows
        const std::int64_t captured
            = stamps.stamp(frames, recorder.buffered_frames(), CaptureClock::now_ns());
        for (std::size_t i = 0; i < mono.size(); ++i) {
            stereo[2 * i] = mono[i];
            stereo[2 * i + 1] = mono[i];
        }
        // Before volume and mute: a muted input still shows that it hears something.
        level_sum += double(_level(stereo.data(), stereo.size(), 1)) * double(frames);
        level_frames += frames;
        channel.push(stereo.data(), mono.size(), captured);
        if (level_frames >= std::size_t(CHUNK)) {
            _levels[std::size_t(4 + idx)].offer(float(level_sum / double(level_frames)));
            level_sum = 0.0;
            level_frames = 0;
        }
    }
}
