#include "audio/engine/zone_player.h"

#include "audio/backend/no_endpoint_layer.h"
#include "audio/engine/zone_player_loop.h"
#include "audio/transport/capture_clock.h"
#include "audio/transport/zone_ring.h"

#include <algorithm>
#include <cmath>

namespace {

int channel_mode_of(const QString &mode)
{
    if (mode == QLatin1String("left"))
        return 1;
    if (mode == QLatin1String("right"))
        return 2;
    return 0;
}

} // namespace

ZonePlayer::ZonePlayer(int idx_, const QString &name, std::shared_ptr<EndpointLayer> layer,
                       const OutputTiming &timing)
    : idx(idx_)
    , _layer(layer ? std::move(layer) : std::make_shared<NoEndpointLayer>())
    , _timing(timing)
    , _name(name.isEmpty() ? QStringLiteral("Zone %1").arg(idx_ + 1) : name)
{ }

ZonePlayer::~ZonePlayer()
{
    std::vector<Player> players;
    {
        std::lock_guard lock(_mutex);
        _active.store(false);
        stop_thread_locked();
        players.swap(_players);
    }
    for (Player &p : players)
        p.thread.request_stop(); // all at once; each jthread joins as it goes
}

void ZonePlayer::key_changed() const
{
    if (_key_listener)
        _key_listener();
}

QString ZonePlayer::name() const
{
    return _name.load();
}

void ZonePlayer::set_name(const QString &name)
{
    _name.store(name);
}

QString ZonePlayer::channel() const
{
    std::lock_guard lock(_mutex);
    return _channel;
}

void ZonePlayer::set_channel(const QString &mode)
{
    {
        std::lock_guard lock(_mutex);
        _channel = mode;
        _channel_mode.store(channel_mode_of(mode));
    }
    key_changed();
}

QString ZonePlayer::device_id() const
{
    std::lock_guard lock(_mutex);
    return _device_id;
}

void ZonePlayer::set_device_id(const QString &id)
{
    std::shared_ptr<Shared> shared;
    std::vector<Player> ended;
    {
        std::lock_guard lock(_mutex);
        stop_thread_locked();
        ended = take_ended_locked();
        _device_id = id;
        if (!id.isEmpty() && _active.load())
            shared = prepare_thread_locked();
    }
    launch(shared, id);
    key_changed();
}

void ZonePlayer::set_delay_ms(int ms)
{
    ms = std::clamp(ms, 0, MAX_DELAY_MS);
    if (_delay_ms.exchange(ms) == ms)
        return;
    std::shared_ptr<Shared> shared;
    QString id;
    std::vector<Player> ended;
    {
        std::lock_guard lock(_mutex);
        if (!_ring || !_active.load())
            return; // the next output opens with it
        stop_thread_locked();
        ended = take_ended_locked();
        shared = prepare_thread_locked();
        id = _device_id;
    }
    launch(shared, id);
}

void ZonePlayer::load_device_id(const QString &id)
{
    {
        std::lock_guard lock(_mutex);
        _device_id = id;
    }
    key_changed();
}

QString ZonePlayer::source_id() const
{
    std::lock_guard lock(_mutex);
    return _source_id;
}

void ZonePlayer::set_source_id(const QString &id)
{
    {
        std::lock_guard lock(_mutex);
        if (_source_id == id)
            return;
        _source_id = id;
    }
    key_changed();
}

void ZonePlayer::set_source_missing(std::shared_ptr<const std::atomic<bool>> missing)
{
    std::lock_guard lock(_mutex);
    _source_missing = std::move(missing);
}

bool ZonePlayer::source_missing() const
{
    std::lock_guard lock(_mutex);
    return _source_missing && _source_missing->load();
}

void ZonePlayer::start()
{
    std::shared_ptr<Shared> shared;
    QString id;
    std::vector<Player> ended;
    {
        std::lock_guard lock(_mutex);
        _active.store(true);
        ended = take_ended_locked();
        if (!_device_id.isEmpty() && !_ring) {
            shared = prepare_thread_locked();
            id = _device_id;
        }
    }
    launch(shared, id);
}

void ZonePlayer::stop()
{
    std::lock_guard lock(_mutex);
    _active.store(false);
    stop_thread_locked();
}

void ZonePlayer::set_max_volume(float limit)
{
    if (std::isnan(limit))
        return;
    limit = std::clamp(limit, MIN_MAX_VOLUME, 1.0f);
    max_volume.store(limit);
    if (volume.load() > limit)
        volume.store(limit);
}

float ZonePlayer::limited_volume(float v) const
{
    const float limit = max_volume.load();
    return std::isnan(v) ? limit : std::clamp(v, 0.0f, limit);
}

void ZonePlayer::request_duck(int aux, float gain)
{
    if (aux == 0 || aux == 1)
        _duck[aux].store(gain, std::memory_order_relaxed);
}

float ZonePlayer::duck_request() const
{
    return std::min(_duck[0].load(std::memory_order_relaxed),
                    _duck[1].load(std::memory_order_relaxed));
}

bool ZonePlayer::active() const
{
    return _active.load();
}

ZonePlayer::OutputStats ZonePlayer::output_stats() const
{
    std::lock_guard lock(_mutex);
    if (!_current)
        return {};
    return {_current->jumps.load(), _current->starved_frames.load(), _current->underflows.load(),
            _current->reopens.load()};
}

std::shared_ptr<ZoneRing> ZonePlayer::_q() const
{
    std::lock_guard lock(_mutex);
    return _ring;
}

ZonePlayer::State ZonePlayer::state() const
{
    std::lock_guard lock(_mutex);
    if (!_active.load())
        return State::Idle;
    if (_device_id.isEmpty() || !_ring)
        return State::Waiting;
    if (_current && (_current->ended.load() || _current->silent.load()))
        return State::Silent;
    if (_source_missing && _source_missing->load())
        return State::Silent; // the output plays, but its source gives nothing
    return State::Playing;
}

std::shared_ptr<ZonePlayer::Shared> ZonePlayer::prepare_thread_locked()
{
    auto shared = std::make_shared<Shared>();
    // A zone held back by its delay setting keeps that much more sound waiting in its ring.
    const std::size_t held = std::size_t(_delay_ms.load()) * SAMPLE_RATE / 1000;
    // A mark per pushed piece: as many as the frames hold of this output's pieces.
    const std::size_t piece
        = std::max<std::size_t>(1, std::size_t(std::lround(_timing.block_s * SAMPLE_RATE)));
    shared->ring = std::make_shared<ZoneRing>((QUEUE_FRAMES + held + piece - 1) / piece,
                                              QUEUE_FRAMES + held);
    shared->layer = _layer;
    shared->timing = _timing;
    shared->timing.target_s += _delay_ms.load() / 1000.0;
    publish_ring_locked(shared->ring);
    _current = shared;
    _processor.fade_in(); // the new stream starts from silence
    return shared;
}

void ZonePlayer::launch(const std::shared_ptr<Shared> &shared, const QString &id)
{
    if (!shared)
        return;
    std::jthread thread(zone_player_loop, idx, id, shared);
    std::lock_guard lock(_mutex);
    if (_current == shared && _active.load()) {
        _players.push_back({shared, std::move(thread)});
        return;
    }
    // Stopped or replaced while the thread was being made: it is told to stop at once.
    thread.request_stop();
    _players.push_back({shared, std::move(thread)});
}

void ZonePlayer::publish_ring_locked(std::shared_ptr<ZoneRing> ring)
{
    if (_ring)
        _unpublished.push_back(std::move(_ring));
    _ring = std::move(ring);
    _pushed_ring.store(_ring.get());
    // After the store: a push that starts now reads the new ring, so none but those running
    // can hold an old one.
    if (_pushing.load() == 0)
        _unpublished.clear();
}

void ZonePlayer::stop_thread_locked()
{
    publish_ring_locked(nullptr);
    for (Player &p : _players) {
        if (p.shared == _current)
            p.thread.request_stop();
    }
}

std::vector<ZonePlayer::Player> ZonePlayer::take_ended_locked()
{
    std::vector<Player> ended;
    for (auto it = _players.begin(); it != _players.end();) {
        if (it->shared->ended.load()) {
            ended.push_back(std::move(*it));
            it = _players.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

void ZonePlayer::push(const float *in, std::size_t frames, std::int64_t captured_ns)
{
    _pushing.fetch_add(1); // before the ring is read: see publish_ring_locked
    if (ZoneRing *const q = _pushed_ring.load())
        push_into(*q, in, frames, captured_ns);
    _pushing.fetch_sub(1, std::memory_order_release);
}

void ZonePlayer::push_into(ZoneRing &q, const float *in, std::size_t frames,
                           std::int64_t captured_ns)
{
    ZoneProcessor::Settings s;
    s.volume = volume.load();
    s.muted = muted.load();
    s.channels = ZoneProcessor::Channels(_channel_mode.load());
    s.bass = eq_bass.load();
    s.mid = eq_mid.load();
    s.treble = eq_treble.load();
    // The output applies the dip to what it plays next (see ZoneRing::set_duck).
    q.set_duck(duck_request());
    // Per pushing thread: two threads pushing at once (a restart's overlap) never share it.
    thread_local std::vector<float> block;
    if (block.size() < frames * 2)
        block.resize(frames * 2);
    if (_processor.process(in, block.data(), frames, s))
        q.try_push(block.data(), frames, captured_ns); // full: the block is dropped
}
