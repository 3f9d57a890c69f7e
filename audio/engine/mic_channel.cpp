#include "audio/engine/mic_channel.h"

#include "audio/base/busy_guard.h"
#include "platform/app_settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace {

constexpr int ZONE_COUNT = 4;
constexpr int OUTPUT_IDX_BASE = 200;
// How long a removed route's player keeps playing after its fade-out block: enough for its
// queue (at most 6 blocks, 256 ms) and the stream's buffer to reach the device.
constexpr auto RETIRE_FOR = std::chrono::milliseconds(600);
// Without sound pushed this recently there is nothing to fade: a route stops at once.
constexpr auto QUIET_AFTER = std::chrono::milliseconds(200);
// How soon the reap timer looks again for a replaced snapshot that a block was being pushed
// with (a push takes microseconds).
constexpr auto GARBAGE_RETRY = std::chrono::milliseconds(20);

} // namespace

MicChannel::MicChannel(int idx_, std::shared_ptr<EndpointLayer> layer)
    : idx(idx_)
    , _layer(std::move(layer))
    , _timing(OutputTiming::aux(app_settings::aux_latency_ms() / 1000.0))
    , _name(QStringLiteral("AUX %1").arg(idx_ + 1))
    , _current(std::make_unique<const Routes>())
{
    _routes.store(_current.get());
    _block.reserve(2 * std::size_t(std::max(CHUNK, MIC_PIECE)));
    _reaper.setSingleShot(true);
    _reaper.callOnTimeout([this] { reap(); });
}

MicChannel::~MicChannel()
{
    stop_all();
    // No capture thread pushes any more; one that just did clears its hazard slot at once.
    for (;;) {
        Garbage freed; // after the lock
        std::lock_guard lock(_lock);
        freed = reap_locked(Clock::now());
        if (_old_routes.empty() && _unlinked.empty())
            break;
        std::this_thread::yield();
    }
}

QString MicChannel::name() const
{
    return _name.load();
}

void MicChannel::set_name(const QString &name)
{
    _name.store(name);
}

QString MicChannel::device_id() const
{
    return _device_id.load();
}

void MicChannel::set_device_id(const QString &id)
{
    _device_id.store(id);
}

std::set<int> MicChannel::active_zones() const
{
    std::lock_guard lock(_lock);
    return _active_zones;
}

void MicChannel::load_active_zones(const std::set<int> &zones)
{
    std::lock_guard lock(_lock);
    _active_zones = zones;
}

const MicChannel::Routes &MicChannel::read_routes()
{
    // A hazard pointer: the slot is written before the pointer is read again, both in one total
    // order with the GUI thread's swap and its look at the slot, so either the second read sees
    // the newer snapshot or the GUI thread sees this one named and keeps it.
    const Routes *routes = _routes.load();
    for (;;) {
        _reading.store(routes);
        const Routes *again = _routes.load();
        if (again == routes)
            return *routes;
        routes = again; // published meanwhile: the newer one
    }
}

void MicChannel::push(const float *in, std::size_t frames, std::int64_t captured_ns)
{
    const BusyGuard guard(_busy);
    if (!guard.owned())
        return;
    const bool mute = muted.load();
    const float target = mute ? 0.0f : volume.load();
    if (!_started)
        _gain.jump(target);
    _started = true;
    _gain.set_target(target);
    // Within the room reserved at construction unless a block is longer than any before.
    _block.resize(frames * 2);
    // Once a mute has faded out, the outputs are kept fed with silence: an output whose ring
    // runs dry at every mute lands again at every unmute, and on PipeWire under load such an
    // output broke up.
    const bool quiet = mute && _gain.silent();
    bool voice = false;
    if (quiet) {
        _detector.reset();
        publish_duck(false, {});
        std::fill(_block.begin(), _block.end(), 0.0f);
    } else {
        for (std::size_t i = 0; i < frames; ++i) {
            const float g = _gain.next();
            _block[2 * i] = std::clamp(in[2 * i] * g, -1.0f, 1.0f);
            _block[2 * i + 1] = std::clamp(in[2 * i + 1] * g, -1.0f, 1.0f);
        }
        // A muted input never ducks, also while its fade-out plays.
        if (mute)
            _detector.reset();
        voice = !mute && _detector.process(_block.data(), frames);
        _last_push.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }

    const Routes &routes = read_routes();
    std::array<bool, 4> routed {};
    for (const Routes::Output &out : routes.outputs) {
        out.player->push(_block.data(), frames, captured_ns);
        routed[std::size_t(out.zone)] = true;
    }
    if (!quiet) {
        publish_duck(voice, routed);
        // A retired player's fade has played by the time a mute has, so silence skips them.
        for (ZonePlayer *player : routes.retired)
            player->push(_block.data(), frames, captured_ns);
    }
    _reading.store(nullptr, std::memory_order_release);
}

void MicChannel::set_zones(const std::vector<ZonePlayer *> &zones)
{
    for (std::size_t z = 0; z < _zones.size(); ++z)
        _zones[z] = z < zones.size() ? zones[z] : nullptr;
}

void MicChannel::publish_duck(bool voice, const std::array<bool, 4> &routed)
{
    const bool on = voice && duck.load(std::memory_order_relaxed);
    const float depth
        = std::clamp(duck_db.load(std::memory_order_relaxed), DUCK_DB_MIN, DUCK_DB_MAX);
    const float gain = std::pow(10.0f, depth / 20.0f);
    bool acting = false;
    for (std::size_t z = 0; z < _zones.size(); ++z) {
        if (!_zones[z])
            continue;
        const bool dip = on && routed[z];
        _zones[z]->request_duck(idx, dip ? gain : 1.0f);
        acting = acting || dip;
    }
    _ducking.store(acting, std::memory_order_relaxed);
}

void MicChannel::release_duck()
{
    for (ZonePlayer *zone : _zones)
        if (zone)
            zone->request_duck(idx, 1.0f);
    _ducking.store(false, std::memory_order_relaxed);
}

void MicChannel::publish_locked()
{
    auto routes = std::make_unique<Routes>();
    for (const auto &[zone, player] : _outputs)
        routes->outputs.push_back({zone, player.get()});
    for (const Retired &r : _retired)
        routes->retired.push_back(r.player.get());
    _routes.store(routes.get());
    _old_routes.push_back(std::move(_current));
    _current = std::move(routes);
}

MicChannel::Garbage MicChannel::reap_locked(Clock::time_point now)
{
    // Faded out: out of the routes.
    const auto before = _unlinked.size();
    std::erase_if(_retired, [&](Retired &r) {
        if (now < r.stop_at)
            return false;
        _unlinked.push_back(std::move(r.player));
        return true;
    });
    if (_unlinked.size() != before)
        publish_locked();

    // Nothing older than the current snapshot is read while the slot names none of them: a
    // push that starts now reads the current one. The players that dropped out are stopped
    // then, all at once, so that freeing them one by one joins threads that are ending already.
    Garbage freed;
    const Routes *reading = _reading.load();
    if (!reading || reading == _current.get()) {
        freed.routes.swap(_old_routes);
        freed.players.swap(_unlinked);
        for (auto &player : freed.players)
            player->stop();
    }

    std::optional<Clock::duration> wait;
    if (!_old_routes.empty() || !_unlinked.empty())
        wait = GARBAGE_RETRY;
    for (const Retired &r : _retired)
        wait = std::min(wait.value_or(r.stop_at - now), r.stop_at - now);
    if (wait)
        _reaper.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(*wait),
                               std::chrono::milliseconds(1)));
    else
        _reaper.stop();
    return freed;
}

void MicChannel::reap()
{
    Garbage freed; // after the lock
    std::lock_guard lock(_lock);
    freed = reap_locked(Clock::now());
}

void MicChannel::set_zone(int zone, bool active, const QString &device_id)
{
    if (zone < 0 || zone >= ZONE_COUNT)
        return;
    Garbage freed; // after the lock
    std::lock_guard lock(_lock);
    const auto now = Clock::now();
    if (active && !device_id.isEmpty()) {
        auto &player = _outputs[zone];
        if (!player) {
            // A route switched off a moment ago and on again keeps its stream: it fades back in.
            const auto back = std::find_if(_retired.begin(), _retired.end(), [&](Retired &r) {
                return r.zone == zone && r.player->device_id() == device_id;
            });
            if (back != _retired.end()) {
                player = std::move(back->player);
                player->muted = false;
                player->set_delay_ms(zone_delay_ms(zone));
                _retired.erase(back);
            } else {
                player = make_output(zone, device_id);
            }
            publish_locked();
        }
        _active_zones.insert(zone);
        freed = reap_locked(now);
        return;
    }
    const auto it = _outputs.find(zone);
    if (it != _outputs.end()) {
        std::unique_ptr<ZonePlayer> player = std::move(it->second);
        _outputs.erase(it);
        const auto last_push = Clock::time_point(Clock::duration(_last_push.load()));
        const bool fading = now - last_push < QUIET_AFTER;
        if (fading) {
            player->muted = true;
            _retired.push_back({zone, std::move(player), now + RETIRE_FOR});
        }
        publish_locked();
        if (!fading)
            _unlinked.push_back(std::move(player));
    }
    _active_zones.erase(zone);
    freed = reap_locked(now);
}

std::unique_ptr<ZonePlayer> MicChannel::make_output(int zone, const QString &device_id) const
{
    auto player = std::make_unique<ZonePlayer>(OUTPUT_IDX_BASE + 10 * idx + zone, QString(), _layer,
                                               _timing);
    player->set_delay_ms(zone_delay_ms(zone));
    player->start();
    player->set_device_id(device_id);
    return player;
}

void MicChannel::update_zone_device(int zone, const QString &id)
{
    Garbage freed; // after the lock
    std::lock_guard lock(_lock);
    freed = reap_locked(Clock::now());
    const auto it = _outputs.find(zone);
    if (it != _outputs.end())
        it->second->set_device_id(id);
}

void MicChannel::update_zone_delay(int zone)
{
    Garbage freed; // after the lock
    std::lock_guard lock(_lock);
    freed = reap_locked(Clock::now());
    const auto it = _outputs.find(zone);
    if (it != _outputs.end())
        it->second->set_delay_ms(zone_delay_ms(zone));
}

int MicChannel::zone_delay_ms(int zone) const
{
    const ZonePlayer *player
        = zone >= 0 && zone < int(_zones.size()) ? _zones[std::size_t(zone)] : nullptr;
    return player ? player->delay_ms() : 0;
}

void MicChannel::stop_all()
{
    Garbage freed; // after the lock
    std::lock_guard lock(_lock);
    std::vector<std::unique_ptr<ZonePlayer>> players;
    for (auto &[zone, player] : _outputs)
        players.push_back(std::move(player));
    for (Retired &r : _retired)
        players.push_back(std::move(r.player));
    _outputs.clear();
    _retired.clear();
    _active_zones.clear();
    publish_locked();
    for (auto &player : players)
        _unlinked.push_back(std::move(player));
    freed = reap_locked(Clock::now());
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
