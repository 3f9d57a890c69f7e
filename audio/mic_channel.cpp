#include "audio/mic_channel.h"

#include <algorithm>

namespace {

constexpr int ZONE_COUNT = 4;
constexpr int OUTPUT_IDX_BASE = 200;

} // namespace

MicChannel::MicChannel(int idx_) : idx(idx_), m_name(QStringLiteral("AUX %1").arg(idx_ + 1)) { }

MicChannel::~MicChannel()
{
    stop_all();
}

QString MicChannel::name() const
{
    std::lock_guard lock(m_fields);
    return m_name;
}

void MicChannel::set_name(const QString &name)
{
    std::lock_guard lock(m_fields);
    m_name = name;
}

QString MicChannel::device_id() const
{
    std::lock_guard lock(m_fields);
    return m_device_id;
}

void MicChannel::set_device_id(const QString &id)
{
    std::lock_guard lock(m_fields);
    m_device_id = id;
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

void MicChannel::push(const float *in, std::size_t frames)
{
    if (muted.load())
        return;
    const float vol = volume.load();
    // Reused per capture thread, so a steady block size allocates nothing after the first.
    thread_local std::vector<float> scaled;
    scaled.resize(frames * 2);
    for (std::size_t i = 0; i < frames * 2; ++i)
        scaled[i] = std::clamp(in[i] * vol, -1.0f, 1.0f);

    std::lock_guard lock(_lock);
    for (auto &[zone, player] : _outputs)
        player->push(scaled.data(), frames);
}

void MicChannel::set_zone(int zone, bool active, const QString &device_id)
{
    if (zone < 0 || zone >= ZONE_COUNT)
        return;
    std::lock_guard lock(_lock);
    if (active && !device_id.isEmpty()) {
        auto &player = _outputs[zone];
        if (!player) {
            player = std::make_unique<ZonePlayer>(OUTPUT_IDX_BASE + 10 * idx + zone);
            player->start();
            player->set_device_id(device_id);
        }
        m_active_zones.insert(zone);
        return;
    }
    const auto it = _outputs.find(zone);
    if (it != _outputs.end()) {
        it->second->stop();
        _outputs.erase(it);
    }
    m_active_zones.erase(zone);
}

void MicChannel::update_zone_device(int zone, const QString &id)
{
    std::lock_guard lock(_lock);
    const auto it = _outputs.find(zone);
    if (it != _outputs.end())
        it->second->set_device_id(id);
}

void MicChannel::stop_all()
{
    std::lock_guard lock(_lock);
    for (auto &[zone, player] : _outputs)
        player->stop();
    _outputs.clear();
    m_active_zones.clear();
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
