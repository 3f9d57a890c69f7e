#include "audio/engine/audio_engine.h"

#include "audio/backend/audio_devices.h"
#include "audio/backend/no_endpoint_layer.h"
#include "audio/base/zone_source.h"
#include "audio/dsp/band_analyser.h"
#include "audio/engine/capture_run.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

AudioEngine::AudioEngine(std::shared_ptr<EndpointLayer> layer, QObject *parent)
    : QObject(parent)
    , _layer(devices::serving_layer(layer ? std::move(layer) : std::make_shared<NoEndpointLayer>()))
{
    for (int i = 0; i < int(zones.size()); ++i) {
        zones[std::size_t(i)] = std::make_unique<ZonePlayer>(i, QString(), _layer);
        zones[std::size_t(i)]->set_key_listener([this] { _update_feed_plan(); });
    }
    _update_feed_plan();
    for (auto &channel : mic_channels)
        channel.set_zones(zone_list());
    _level_timer.setInterval(LEVEL_PERIOD_MS);
    connect(&_level_timer, &QTimer::timeout, this, &AudioEngine::_report_levels);
    _spectrum_timer.setInterval(SPECTRUM_PERIOD_MS);
    connect(&_spectrum_timer, &QTimer::timeout, this, &AudioEngine::_report_spectrum);
}

AudioEngine::AudioEngine(QObject *parent) : AudioEngine(nullptr, parent) { }

AudioEngine::~AudioEngine()
{
    stop();
    // The zones outlive this body; their listeners must not call into a half-destroyed engine.
    for (auto &z : zones)
        z->set_key_listener({});
}

DeviceList AudioEngine::get_speakers() const
{
    return devices::speakers(devices::live_sources(*_layer));
}

DeviceList AudioEngine::get_microphones() const
{
    return devices::microphones(devices::live_sources(*_layer));
}

DeviceList AudioEngine::get_sources() const
{
    return zone_source::listing(get_speakers(), get_microphones());
}

void AudioEngine::set_zone_source(int zone_idx, const QString &id)
{
    zone(zone_idx).set_source_id(id);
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
    _running.store(true);
    for (auto &z : zones)
        z->start();
    // A thread without an event loop (a test without an application) could not run them.
    if (thread()->eventDispatcher()) {
        _level_timer.start();
        _spectrum_timer.start();
    }
    _update_feed_plan(); // starts the captures of the zones' own sources
}

void AudioEngine::stop()
{
    _running.store(false);
    _level_timer.stop();
    _spectrum_timer.stop();
    std::vector<Capture> threads;
    std::map<QString, Source> sources;
    {
        std::lock_guard lock(_mutex);
        threads.push_back(std::move(_loopback_capture));
        for (auto &mic : _mics)
            threads.push_back(std::move(mic));
        for (auto &stale : _stale)
            threads.push_back(std::move(stale));
        _loopback_capture = {};
        _mics = {};
        _stale.clear();
        sources.swap(_sources);
    }
    for (auto &[id, source] : sources)
        threads.push_back(std::move(source.capture));
    // All asked at once, then joined: each read is interrupted, so none holds the others up.
    for (auto &c : threads)
        c.thread.request_stop();
    threads.clear();
    for (auto &owner : _owner)
        owner.store(0);
    for (auto &z : zones) {
        z->stop();
        z->set_source_missing(nullptr);
    }
    for (auto &channel : mic_channels) {
        channel.stop_all();
        channel.release_duck();
    }
    // Every writer has been joined: what they left unread would be stale after a restart.
    for (auto &slot : _levels)
        slot.take();
    _spectrum.take(_spectrum_read);
}

QString AudioEngine::loopback_id() const
{
    std::lock_guard lock(_mutex);
    return _loopback_src;
}

void AudioEngine::set_loopback_source(const QString &id)
{
    load_loopback_source(id);
    _restart_loopback();
}

void AudioEngine::load_loopback_source(const QString &id)
{
    {
        std::lock_guard lock(_mutex);
        if (_loopback_src == id)
            return;
        _loopback_src = id;
    }
    // A zone that names the new capture source plays it from the capture thread.
    _update_feed_plan();
}

void AudioEngine::_restart_loopback()
{
    Capture old;
    QString source;
    {
        std::lock_guard lock(_mutex);
        old = std::move(_loopback_capture);
        _loopback_capture = {};
        source = _loopback_src;
    }
    _retire(std::move(old));
    _reap(false);
    _main_feed->missing->store(false); // until the new capture fails
    if (source.isEmpty() || !_running.load())
        return;

    Capture c;
    c.run = std::make_shared<CaptureRun>();
    c.thread = std::jthread([this, run = c.run, feed = _main_feed, source](std::stop_token stop) {
        _loop(stop, run, feed, source);
    });
    std::lock_guard lock(_mutex);
    _loopback_capture = std::move(c);
}

void AudioEngine::_start_source_locked(Source &source)
{
    source.capture.run = std::make_shared<CaptureRun>();
    source.capture.feed = source.feed;
    source.capture.thread
        = std::jthread([this, run = source.capture.run, feed = source.feed](std::stop_token stop) {
              _loop(stop, run, feed, feed->id);
          });
}

void AudioEngine::_retire(Capture old)
{
    if (!old.thread.joinable())
        return;
    // Its own stop token: once requested it never distributes again, even when it outlives
    // this wait (in a look-up or an open that waits for the server, say).
    old.thread.request_stop();
    if (old.run->wait_done(std::chrono::milliseconds(1500))) {
        old.thread.join();
        return;
    }
    std::lock_guard lock(_mutex);
    _stale.push_back(std::move(old));
}

void AudioEngine::_reap(bool all)
{
    std::vector<Capture> ended;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _stale.begin(); it != _stale.end();) {
            if (it->feed && _finished(*it->feed))
                it->thread.request_stop();
            if (all || it->run->is_done()) {
                ended.push_back(std::move(*it));
                it = _stale.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined here, outside the lock.
}

void AudioEngine::_update_feed_plan()
{
    std::lock_guard plan(_plan_mutex);
    const QString main = loopback_id();
    std::array<QString, 4> ids;
    std::array<QString, 4> modes;
    std::array<QString, 4> sources;
    for (std::size_t i = 0; i < 4; ++i) {
        ids[i] = zones[i]->device_id();
        modes[i] = zones[i]->channel();
        // The capture source by its own name too.
        sources[i] = zone_source::key(zones[i]->source_id(), main);
    }
    const std::array<bool, 4> fed = _feed_plan(ids, modes, sources);
    // Per source: {zones it pushes to, zones whose meters show it}.
    std::map<QString, std::pair<unsigned, unsigned>> masks;
    masks[QString()];
    for (std::size_t i = 0; i < 4; ++i) {
        auto &[feed_mask, level_mask] = masks[sources[i]];
        // A zone without a device is pushed too: its push does nothing until it has one.
        if (fed[i] || ids[i].isEmpty())
            feed_mask |= 1u << i;
        level_mask |= 1u << i;
    }
    _main_feed->feed_mask.store(masks[QString()].first, std::memory_order_release);
    _main_feed->level_mask.store(masks[QString()].second, std::memory_order_release);

    std::array<std::shared_ptr<SourceFeed>, 4> zone_feeds;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _sources.begin(); it != _sources.end();) {
            if (masks.count(it->first)) {
                ++it;
                continue;
            }
            // Nobody plays it: its capture fades out its zones and then ends by itself.
            SourceFeed &feed = *it->second.feed;
            feed.feed_mask.store(0, std::memory_order_release);
            feed.level_mask.store(0, std::memory_order_release);
            feed.retiring.store(true, std::memory_order_release);
            if (it->second.capture.thread.joinable())
                _stale.push_back(std::move(it->second.capture));
            it = _sources.erase(it);
        }
        for (const auto &[id, mask] : masks) {
            if (id.isEmpty())
                continue;
            Source &source = _sources[id];
            if (!source.feed)
                source.feed = std::make_shared<SourceFeed>(_next_serial++, id);
            source.feed->feed_mask.store(mask.first, std::memory_order_release);
            source.feed->level_mask.store(mask.second, std::memory_order_release);
            if (_running.load() && !source.capture.thread.joinable())
                _start_source_locked(source);
        }
        for (std::size_t i = 0; i < 4; ++i)
            zone_feeds[i] = sources[i].isEmpty() ? _main_feed : _sources[sources[i]].feed;
    }
    for (std::size_t i = 0; i < 4; ++i)
        zones[i]->set_source_missing(zone_feeds[i] ? zone_feeds[i]->missing : nullptr);
    _reap(false);
}

std::array<bool, 4> AudioEngine::_feed_plan(const std::array<QString, 4> &device_ids,
                                            const std::array<QString, 4> &channels,
                                            const std::array<QString, 4> &sources)
{
    std::array<bool, 4> fed {};
    for (std::size_t i = 0; i < 4; ++i) {
        if (device_ids[i].isEmpty())
            continue;
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j) {
            if (device_ids[j] == device_ids[i] && channels[j] == channels[i]
                && sources[j] == sources[i])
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
    _feed(stereo, frames, CaptureClock::now_ns());
    _offer_level(*_main_feed, level);
    return level;
}

void AudioEngine::_feed(const float *stereo, std::size_t frames, std::int64_t captured_ns)
{
    const unsigned mask = _main_feed->feed_mask.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < 4; ++i) {
        if (mask & (1u << i))
            zones[i]->push(stereo, frames, captured_ns);
    }
}

void AudioEngine::_feed_source(const SourceFeed &feed, const float *stereo, std::size_t frames,
                               std::int64_t captured_ns, std::array<std::int64_t, 4> &wanted_since)
{
    const unsigned mask = feed.feed_mask.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < 4; ++i) {
        std::atomic<int> &owner = _owner[i];
        int held = owner.load(std::memory_order_acquire);
        if (mask & (1u << i)) {
            if (held != 0 && held != feed.serial) {
                // Another feed still holds it: taken over only when its capture is held up.
                if (wanted_since[i] == 0)
                    wanted_since[i] = captured_ns;
                if (captured_ns - wanted_since[i] < TAKE_OVER_NS)
                    continue;
            }
            if (held != feed.serial && owner.compare_exchange_strong(held, feed.serial)) {
                zones[i]->fade_in();
                held = feed.serial;
            }
            wanted_since[i] = 0;
            if (held == feed.serial)
                zones[i]->push(stereo, frames, captured_ns);
            continue;
        }
        wanted_since[i] = 0;
        if (held != feed.serial)
            continue;
        // Gone from the plan: this piece fades out, then the zone is free for its new source.
        thread_local std::vector<float> faded;
        faded.assign(stereo, stereo + 2 * frames);
        for (std::size_t f = 0; f < frames; ++f) {
            const float gain = float(frames - 1 - f) / float(frames);
            faded[2 * f] *= gain;
            faded[2 * f + 1] *= gain;
        }
        zones[i]->push(faded.data(), frames, captured_ns);
        owner.store(0, std::memory_order_release);
    }
}

void AudioEngine::_offer_level(const SourceFeed &feed, float level)
{
    const unsigned shown = feed.level_mask.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < 4; ++i) {
        if (shown & (1u << i))
            _levels[i].offer(level);
    }
}

bool AudioEngine::_holds(const SourceFeed &feed) const
{
    for (const auto &owner : _owner) {
        if (owner.load(std::memory_order_acquire) == feed.serial)
            return true;
    }
    return false;
}

bool AudioEngine::_finished(const SourceFeed &feed) const
{
    return feed.retiring.load(std::memory_order_acquire) && !_holds(feed);
}

void AudioEngine::_release_zones(const SourceFeed &feed)
{
    for (auto &owner : _owner) {
        int held = feed.serial;
        owner.compare_exchange_strong(held, 0);
    }
}

void AudioEngine::_report_window(const SourceFeed &feed, BandAnalyser &analyser, const float *left,
                                 std::size_t n)
{
    const float level = _level(left, n, 1);
    _offer_level(feed, level);
    if (feed.id.isEmpty())
        _spectrum_step(analyser, left, n, level);
}

bool AudioEngine::server_answering() const
{
    return _layer->answering();
}

void AudioEngine::_spectrum_step(BandAnalyser &analyser, const float *left, std::size_t n,
                                 float level)
{
    // Kept per thread, so that only a thread's first spectrum allocates its 80 floats.
    thread_local QVector<float> bands;
    if (analyser.process(left, n, level, bands))
        _spectrum.publish(bands.constData(), std::size_t(bands.size()));
}

void AudioEngine::_report_levels()
{
    for (std::size_t i = 0; i < _levels.size(); ++i) {
        if (const std::optional<float> level = _levels[i].take())
            emit level_signal(int(i), *level);
    }
}

void AudioEngine::_report_spectrum()
{
    if (_spectrum.take(_spectrum_read))
        emit spectrum_signal(QVector<float>(_spectrum_read.begin(), _spectrum_read.end()));
}
