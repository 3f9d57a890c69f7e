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
    , m_layer(layer ? std::move(layer) : std::make_shared<NoEndpointLayer>())
    , m_timing(timing)
    , m_name(name.isEmpty() ? QStringLiteral("Zone %1").arg(idx_ + 1) : name)
{ }

ZonePlayer::~ZonePlayer()
{
    std::vector<Player> players;
    {
        std::lock_guard lock(m_mutex);
        m_active.store(false);
        stop_thread_locked();
        players.swap(m_players);
    }
    for (Player &p : players)
        p.thread.request_stop(); // all at once; each jthread joins as it goes
}

void ZonePlayer::key_changed() const
{
    if (m_key_listener)
        m_key_listener();
}

QString ZonePlayer::name() const
{
    return m_name.load();
}

void ZonePlayer::set_name(const QString &name)
{
    m_name.store(name);
}

QString ZonePlayer::channel() const
{
    std::lock_guard lock(m_mutex);
    return m_channel;
}

void ZonePlayer::set_channel(const QString &mode)
{
    {
        std::lock_guard lock(m_mutex);
        m_channel = mode;
        m_channel_mode.store(channel_mode_of(mode));
    }
    key_changed();
}

QString ZonePlayer::device_id() const
{
    std::lock_guard lock(m_mutex);
    return m_device_id;
}

void ZonePlayer::set_device_id(const QString &id)
{
    std::shared_ptr<Shared> shared;
    std::vector<Player> ended;
    {
        std::lock_guard lock(m_mutex);
        stop_thread_locked();
        ended = take_ended_locked();
        m_device_id = id;
        if (!id.isEmpty() && m_active.load())
            shared = prepare_thread_locked();
    }
    launch(shared, id);
    key_changed();
}

void ZonePlayer::set_delay_ms(int ms)
{
    ms = std::clamp(ms, 0, MAX_DELAY_MS);
    if (m_delay_ms.exchange(ms) == ms)
        return;
    std::shared_ptr<Shared> shared;
    QString id;
    std::vector<Player> ended;
    {
        std::lock_guard lock(m_mutex);
        if (!m_q || !m_active.load())
            return; // the next output opens with it
        stop_thread_locked();
        ended = take_ended_locked();
        shared = prepare_thread_locked();
        id = m_device_id;
    }
    launch(shared, id);
}

void ZonePlayer::load_device_id(const QString &id)
{
    {
        std::lock_guard lock(m_mutex);
        m_device_id = id;
    }
    key_changed();
}

void ZonePlayer::start()
{
    std::shared_ptr<Shared> shared;
    QString id;
    std::vector<Player> ended;
    {
        std::lock_guard lock(m_mutex);
        m_active.store(true);
        ended = take_ended_locked();
        if (!m_device_id.isEmpty() && !m_q) {
            shared = prepare_thread_locked();
            id = m_device_id;
        }
    }
    launch(shared, id);
}

void ZonePlayer::stop()
{
    std::lock_guard lock(m_mutex);
    m_active.store(false);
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
        m_duck[aux].store(gain, std::memory_order_relaxed);
}

float ZonePlayer::duck_request() const
{
    return std::min(m_duck[0].load(std::memory_order_relaxed),
                    m_duck[1].load(std::memory_order_relaxed));
}

bool ZonePlayer::active() const
{
    return m_active.load();
}

ZonePlayer::OutputStats ZonePlayer::output_stats() const
{
    std::lock_guard lock(m_mutex);
    if (!m_current)
        return {};
    return {m_current->jumps.load(), m_current->starved_frames.load(), m_current->underflows.load(),
            m_current->reopens.load()};
}

std::shared_ptr<ZoneRing> ZonePlayer::_q() const
{
    std::lock_guard lock(m_mutex);
    return m_q;
}

ZonePlayer::State ZonePlayer::state() const
{
    std::lock_guard lock(m_mutex);
    if (!m_active.load())
        return State::Idle;
    if (m_device_id.isEmpty() || !m_q)
        return State::Waiting;
    if (m_current && (m_current->ended.load() || m_current->silent.load()))
        return State::Silent;
    return State::Playing;
}

std::shared_ptr<ZonePlayer::Shared> ZonePlayer::prepare_thread_locked()
{
    auto shared = std::make_shared<Shared>();
    // A zone held back by its delay setting keeps that much more sound waiting in its ring.
    const std::size_t held = std::size_t(m_delay_ms.load()) * SAMPLE_RATE / 1000;
    // A mark per pushed piece: as many as the frames hold of this output's pieces.
    const std::size_t piece
        = std::max<std::size_t>(1, std::size_t(std::lround(m_timing.block_s * SAMPLE_RATE)));
    shared->ring = std::make_shared<ZoneRing>((QUEUE_FRAMES + held + piece - 1) / piece,
                                              QUEUE_FRAMES + held);
    shared->layer = m_layer;
    shared->timing = m_timing;
    shared->timing.target_s += m_delay_ms.load() / 1000.0;
    publish_ring_locked(shared->ring);
    m_current = shared;
    m_processor.fade_in(); // the new stream starts from silence
    return shared;
}

void ZonePlayer::launch(const std::shared_ptr<Shared> &shared, const QString &id)
{
    if (!shared)
        return;
    std::jthread thread(zone_player_loop, idx, id, shared);
    std::lock_guard lock(m_mutex);
    if (m_current == shared && m_active.load()) {
        m_players.push_back({shared, std::move(thread)});
        return;
    }
    // Stopped or replaced while the thread was being made: it is told to stop at once.
    thread.request_stop();
    m_players.push_back({shared, std::move(thread)});
}

void ZonePlayer::publish_ring_locked(std::shared_ptr<ZoneRing> ring)
{
    if (m_q)
        m_unpublished.push_back(std::move(m_q));
    m_q = std::move(ring);
    m_pushed_q.store(m_q.get());
    // After the store: a push that starts now reads the new ring, so none but those running
    // can hold an old one.
    if (m_pushing.load() == 0)
        m_unpublished.clear();
}

void ZonePlayer::stop_thread_locked()
{
    publish_ring_locked(nullptr);
    for (Player &p : m_players) {
        if (p.shared == m_current)
            p.thread.request_stop();
    }
}

std::vector<ZonePlayer::Player> ZonePlayer::take_ended_locked()
{
    std::vector<Player> ended;
    for (auto it = m_players.begin(); it != m_players.end();) {
        if (it->shared->ended.load()) {
            ended.push_back(std::move(*it));
            it = m_players.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

void ZonePlayer::push(const float *in, std::size_t frames, std::int64_t captured_ns)
{
    m_pushing.fetch_add(1); // before the ring is read: see publish_ring_locked
    if (ZoneRing *const q = m_pushed_q.load())
        push_into(*q, in, frames, captured_ns);
    m_pushing.fetch_sub(1, std::memory_order_release);
}

void ZonePlayer::push_into(ZoneRing &q, const float *in, std::size_t frames,
                           std::int64_t captured_ns)
{
    ZoneProcessor::Settings s;
    s.volume = volume.load();
    s.muted = muted.load();
    s.channels = ZoneProcessor::Channels(m_channel_mode.load());
    s.bass = eq_bass.load();
    s.mid = eq_mid.load();
    s.treble = eq_treble.load();
    // The output applies the dip to what it plays next (see ZoneRing::set_duck).
    q.set_duck(duck_request());
    // Per pushing thread: two threads pushing at once (a restart's overlap) never share it.
    thread_local std::vector<float> block;
    if (block.size() < frames * 2)
        block.resize(frames * 2);
    if (m_processor.process(in, block.data(), frames, s))
        q.try_push(block.data(), frames, captured_ns); // full: the block is dropped
}
