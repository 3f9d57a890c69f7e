#include "audio/engine/mic_channel.h"

#include "audio/base/busy_guard.h"
#include "platform/app_settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr int ZONE_COUNT = 4;
constexpr int OUTPUT_IDX_BASE = 200;
// How long a removed route's player keeps playing after its fade-out block: enough for its
// queue (at most 6 blocks, 256 ms) and the stream's buffer to reach the device.
constexpr auto RETIRE_FOR = std::chrono::milliseconds(600);
// Without sound pushed this recently there is nothing to fade: a route stops at once.
constexpr auto QUIET_AFTER = std::chrono::milliseconds(200);

} // namespace

MicChannel::MicChannel(int idx_, std::shared_ptr<EndpointLayer> layer)
    : idx(idx_)
    , m_layer(std::move(layer))
    , m_timing(OutputTiming::aux(app_settings::aux_latency_ms() / 1000.0))
    , m_name(QStringLiteral("AUX %1").arg(idx_ + 1))
{ }

MicChannel::~MicChannel()
{
    stop_all();
}

QString MicChannel::name() const
{
    return m_name.load();
}

void MicChannel::set_name(const QString &name)
{
    m_name.store(name);
}

QString MicChannel::device_id() const
{
    return m_device_id.load();
}

void MicChannel::set_device_id(const QString &id)
{
    m_device_id.store(id);
}

std::set<int> MicChannel::active_zones() const
{
    std::lock_guard lock(_lock);
    return m_active_zones;
}

void MicChannel::load_active_zones(const std::set<int> &zones)
{
    std::lock_guard lock(_lock);
    m_active_zones = zones;
}

void MicChannel::push(const float *in, std::size_t frames, std::int64_t captured_ns)
{
    const BusyGuard guard(m_busy);
    if (!guard.owned())
        return;
    const bool mute = muted.load();
    const float target = mute ? 0.0f : volume.load();
    if (!m_started)
        m_gain.jump(target);
    m_started = true;
    m_gain.set_target(target);
    // Reused per capture thread, so a steady block size allocates nothing after the first.
    thread_local std::vector<float> scaled;
    if (mute && m_gain.silent()) {
        // The outputs are kept fed with silence: an output whose ring runs dry at every mute
        // lands again at every unmute, and on PipeWire under load such an output broke up.
        m_detector.reset();
        publish_duck(false, {});
        scaled.assign(frames * 2, 0.0f);
        std::lock_guard lock(_lock);
        for (auto &[zone, player] : _outputs)
            player->push(scaled.data(), frames, captured_ns);
        stop_retired_locked(Clock::now());
        return;
    }

    scaled.resize(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const float g = m_gain.next();
        scaled[2 * i] = std::clamp(in[2 * i] * g, -1.0f, 1.0f);
        scaled[2 * i + 1] = std::clamp(in[2 * i + 1] * g, -1.0f, 1.0f);
    }

    // A muted input never ducks, also while its fade-out plays.
    if (mute)
        m_detector.reset();
    const bool voice = !mute && m_detector.process(scaled.data(), frames);

    const auto now = Clock::now();
    m_last_push.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    std::lock_guard lock(_lock);
    std::array<bool, 4> routed {};
    for (auto &[zone, player] : _outputs) {
        player->push(scaled.data(), frames, captured_ns);
        routed[std::size_t(zone)] = true;
    }
    publish_duck(voice, routed);
    for (Retired &r : m_retired)
        if (!r.stopped)
            r.player->push(scaled.data(), frames, captured_ns);
    stop_retired_locked(now);
}

void MicChannel::set_zones(const std::vector<ZonePlayer *> &zones)
{
    for (std::size_t z = 0; z < m_zones.size(); ++z)
        m_zones[z] = z < zones.size() ? zones[z] : nullptr;
}

void MicChannel::publish_duck(bool voice, const std::array<bool, 4> &routed)
{
    const bool on = voice && duck.load(std::memory_order_relaxed);
    const float depth
        = std::clamp(duck_db.load(std::memory_order_relaxed), DUCK_DB_MIN, DUCK_DB_MAX);
    const float gain = std::pow(10.0f, depth / 20.0f);
    bool acting = false;
    for (std::size_t z = 0; z < m_zones.size(); ++z) {
        if (!m_zones[z])
            continue;
        const bool dip = on && routed[z];
        m_zones[z]->request_duck(idx, dip ? gain : 1.0f);
        acting = acting || dip;
    }
    m_ducking.store(acting, std::memory_order_relaxed);
}

void MicChannel::release_duck()
{
    for (ZonePlayer *zone : m_zones)
        if (zone)
            zone->request_duck(idx, 1.0f);
    m_ducking.store(false, std::memory_order_relaxed);
}

void MicChannel::stop_retired_locked(Clock::time_point now)
{
    for (Retired &r : m_retired) {
        if (!r.stopped && now >= r.stop_at) {
            r.player->stop(); // never waits; the GUI thread frees it later
            r.stopped = true;
        }
    }
}

void MicChannel::set_zone(int zone, bool active, const QString &device_id)
{
    if (zone < 0 || zone >= ZONE_COUNT)
        return;
    std::vector<std::unique_ptr<ZonePlayer>> freed; // after the lock
    const bool route = active && !device_id.isEmpty();
    // A new output player is made before the lock: making it starts its thread, which the
    // capture thread must not wait for. (Only this thread adds players.)
    std::unique_ptr<ZonePlayer> made;
    if (route && !has_output(zone, device_id))
        made = make_output(zone, device_id);
    std::lock_guard lock(_lock);
    freed = reap_locked(false);
    if (route) {
        auto &player = _outputs[zone];
        if (!player) {
            // A route switched off a moment ago and on again keeps its stream: it fades back in.
            const auto back = std::find_if(m_retired.begin(), m_retired.end(), [&](Retired &r) {
                return r.zone == zone && !r.stopped && r.player->device_id() == device_id;
            });
            if (back != m_retired.end()) {
                player = std::move(back->player);
                player->muted = false;
                player->set_delay_ms(zone_delay_ms(zone));
                m_retired.erase(back);
            }
        }
        if (!player) // its retired stream stopped meanwhile: made here after all
            player = made ? std::move(made) : make_output(zone, device_id);
        if (made) {
            made->stop();
            freed.push_back(std::move(made));
        }
        m_active_zones.insert(zone);
        return;
    }
    const auto it = _outputs.find(zone);
    if (it != _outputs.end()) {
        const auto last_push = Clock::time_point(Clock::duration(m_last_push.load()));
        if (Clock::now() - last_push < QUIET_AFTER) {
            it->second->muted = true;
            m_retired.push_back({zone, std::move(it->second), Clock::now() + RETIRE_FOR});
        } else {
            it->second->stop();
            freed.push_back(std::move(it->second));
        }
        _outputs.erase(it);
    }
    m_active_zones.erase(zone);
}

bool MicChannel::has_output(int zone, const QString &device_id) const
{
    std::lock_guard lock(_lock);
    if (_outputs.count(zone) != 0)
        return true;
    return std::any_of(m_retired.begin(), m_retired.end(), [&](const Retired &r) {
        return r.zone == zone && !r.stopped && r.player->device_id() == device_id;
    });
}

std::unique_ptr<ZonePlayer> MicChannel::make_output(int zone, const QString &device_id) const
{
    auto player = std::make_unique<ZonePlayer>(OUTPUT_IDX_BASE + 10 * idx + zone, QString(),
                                               m_layer, m_timing);
    player->set_delay_ms(zone_delay_ms(zone));
    player->start();
    player->set_device_id(device_id);
    return player;
}

void MicChannel::update_zone_device(int zone, const QString &id)
{
    std::vector<std::unique_ptr<ZonePlayer>> freed; // after the lock
    std::lock_guard lock(_lock);
    freed = reap_locked(false);
    const auto it = _outputs.find(zone);
    if (it != _outputs.end())
        it->second->set_device_id(id);
}

void MicChannel::update_zone_delay(int zone)
{
    std::vector<std::unique_ptr<ZonePlayer>> freed; // after the lock
    std::lock_guard lock(_lock);
    freed = reap_locked(false);
    const auto it = _outputs.find(zone);
    if (it != _outputs.end())
        it->second->set_delay_ms(zone_delay_ms(zone));
}

int MicChannel::zone_delay_ms(int zone) const
{
    const ZonePlayer *player
        = zone >= 0 && zone < int(m_zones.size()) ? m_zones[std::size_t(zone)] : nullptr;
    return player ? player->delay_ms() : 0;
}

void MicChannel::stop_all()
{
    std::vector<std::unique_ptr<ZonePlayer>> freed; // after the lock
    std::lock_guard lock(_lock);
    for (auto &[zone, player] : _outputs) {
        player->stop();
        freed.push_back(std::move(player));
    }
    _outputs.clear();
    m_active_zones.clear();
    auto retired = reap_locked(true);
    std::move(retired.begin(), retired.end(), std::back_inserter(freed));
}

std::vector<std::unique_ptr<ZonePlayer>> MicChannel::reap_locked(bool all)
{
    std::vector<std::unique_ptr<ZonePlayer>> freed;
    std::erase_if(m_retired, [&](Retired &r) {
        if (!all && !r.stopped)
            return false;
        r.player->stop();
        freed.push_back(std::move(r.player));
        return true;
    });
    return freed;
}

std::vector<int> MicChannel::output_zones() const
{
    std::lock_guard lock(_lock);
    std::vector<int> zones;
    for (const auto &[zone, player] : _outputs)
        zones.push_back(zone);
    return zones;
}

const ZonePlayer *MicChannel::output(int zone) const
{
    std::lock_guard lock(_lock);
    const auto it = _outputs.find(zone);
    return it == _outputs.end() ? nullptr : it->second.get();
}
