#include "audio/audio_engine.h"

#include "audio/audio_devices.h"
#include "audio/band_analyser.h"
#include "audio/capture_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

AudioEngine::AudioEngine(QObject *parent) : QObject(parent)
{
    for (int i = 0; i < int(zones.size()); ++i)
        zones[std::size_t(i)] = std::make_unique<ZonePlayer>(i);
    for (auto &channel : mic_channels)
        channel.set_duck_zones(zone_list());
}

AudioEngine::~AudioEngine()
{
    stop();
    // Capture threads use this engine; let every one of them leave before it goes.
    std::vector<std::shared_ptr<CaptureRun>> runs;
    {
        std::lock_guard lock(m_mutex);
        runs = m_runs;
    }
    for (const auto &run : runs)
        run->wait_done(std::chrono::seconds(10));
}

DeviceList AudioEngine::get_speakers()
{
    return devices::speakers();
}

DeviceList AudioEngine::get_microphones()
{
    return devices::microphones();
}

std::vector<ZonePlayer *> AudioEngine::zone_list() const
{
    std::vector<ZonePlayer *> list;
    for (const auto &zone : zones)
        list.push_back(zone.get());
    return list;
}

void AudioEngine::start()
{
    // _restart_loopback starts no thread until this is true; start itself opens no loopback.
    m_running.store(true);
    for (auto &z : zones)
        z->start();
}

void AudioEngine::stop()
{
    m_running.store(false);
    {
        std::lock_guard lock(m_mutex);
        if (m_loop_run)
            m_loop_run->active.store(false);
        for (const auto &run : m_mic_runs) {
            if (run)
                run->active.store(false);
        }
    }
    for (auto &z : zones)
        z->stop();
    for (auto &channel : mic_channels) {
        channel.stop_all();
        channel.release_duck();
    }
}

QString AudioEngine::loopback_id() const
{
    std::lock_guard lock(m_mutex);
    return m_loopback_src;
}

void AudioEngine::set_loopback_source(const QString &id)
{
    // Loading alone changes only the stored id; a running capture keeps its old source until the
    // restart.
    load_loopback_source(id);
    _restart_loopback();
}

void AudioEngine::load_loopback_source(const QString &id)
{
    std::lock_guard lock(m_mutex);
    m_loopback_src = id;
}

void AudioEngine::_restart_loopback()
{
    std::shared_ptr<CaptureRun> old;
    QString source;
    {
        std::lock_guard lock(m_mutex);
        old = m_loop_run;
        source = m_loopback_src;
    }
    if (old) {
        // The old thread has its own flag: once cleared it never distributes again, even when
        // it outlives this wait (blocked in a read, say).
        old->active.store(false);
        old->wait_done(std::chrono::milliseconds(1500));
    }
    if (source.isEmpty() || !m_running.load())
        return;

    auto run = std::make_shared<CaptureRun>();
    {
        std::lock_guard lock(m_mutex);
        m_loop_run = run;
        std::erase_if(m_runs, [](const auto &r) { return r->is_done(); });
        m_runs.push_back(run);
    }
    std::thread([this, run, source] { _loop(run, source); }).detach();
}

// Feeds a zone only if no lower-numbered zone has the same device and channel, so that pair gets
// each block once. Two zones on one device with different channels are both fed.
std::array<bool, 4> AudioEngine::_feed_plan(const std::array<QString, 4> &device_ids,
                                            const std::array<QString, 4> &channels)
{
    std::array<bool, 4> fed {};
    for (std::size_t i = 0; i < 4; ++i) {
        if (device_ids[i].isEmpty())
            continue;
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j) {
            if (device_ids[j] == device_ids[i] && channels[j] == channels[i])
                seen = true;
        }
        fed[i] = !seen;
    }
    return fed;
}

float AudioEngine::_level(const float *samples, std::size_t n, std::size_t stride)
{
    if (n == 0)
        return 0.0f;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += std::fabs(samples[i * stride]);
    return std::min(float(sum / double(n)) * 10.0f, 1.0f);
}

float AudioEngine::_distribute(const float *block, std::size_t frames, int channels)
{
    const float *stereo = block;
    thread_local std::vector<float> normalised;
    if (channels != 2) {
        // One channel is duplicated; more than two keep the first two.
        const std::size_t ch = std::size_t(std::max(channels, 1));
        normalised.resize(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            normalised[2 * i] = block[i * ch];
            normalised[2 * i + 1] = ch >= 2 ? block[i * ch + 1] : block[i * ch];
        }
        stereo = normalised.data();
    }

    const float level = _level(stereo, frames, 2);

    std::array<QString, 4> ids;
    std::array<QString, 4> modes;
    for (std::size_t i = 0; i < 4; ++i) {
        ids[i] = zones[i]->device_id();
        modes[i] = zones[i]->channel();
    }
    const std::array<bool, 4> fed = _feed_plan(ids, modes);
    for (std::size_t i = 0; i < 4; ++i) {
        if (fed[i] || ids[i].isEmpty())
            zones[i]->push(stereo, frames);
        emit level_signal(int(i), level);
    }
    return level;
}

void AudioEngine::_spectrum_step(BandAnalyser &analyser, const float *left, std::size_t n,
                                 float level)
{
    QVector<float> bands;
    // Nothing is emitted for a block when process returns false, so spectrum signals can be rarer
    // than level signals.
    if (analyser.process(left, n, level, bands))
        emit spectrum_signal(bands);
}

void AudioEngine::_distribute_and_analyse(BandAnalyser &analyser, const float *block,
                                          std::size_t frames)
{
    // The block must be interleaved stereo: the 2 skips the conversion, and the loop below picks
    // the even samples as the left channel.
    const float level = _distribute(block, frames, 2);
    thread_local std::vector<float> left;
    left.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        left[i] = block[2 * i];
    _spectrum_step(analyser, left.data(), frames, level);
}
