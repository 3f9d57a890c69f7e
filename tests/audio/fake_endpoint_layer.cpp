#include "tests/audio/fake_endpoint_layer.h"

#include "audio/transport/clock_follower.h"
#include "audio/transport/zone_ring.h"

#include <algorithm>

class FakeEndpointLayer::Output : public EndpointOutput
{
public:
    Output(FakeEndpointLayer &layer, std::shared_ptr<OutputState> state,
           std::shared_ptr<ZoneRing> ring, const OutputTiming &timing)
        : _layer(layer), _state(std::move(state)), _follower(std::move(ring), 48000, timing)
    { }
    ~Output() override
    {
        std::lock_guard lock(_layer._mutex);
        _state->open = false;
    }
    bool ok() const override
    {
        std::lock_guard lock(_layer._mutex);
        return !_state->gone;
    }
    bool stuck() const override
    {
        std::lock_guard lock(_layer._mutex);
        return _state->stuck;
    }
    // Never asked for sound: its counts stay at zero.
    const ClockFollower &follower() const override { return _follower; }

private:
    FakeEndpointLayer &_layer;
    std::shared_ptr<OutputState> _state;
    ClockFollower _follower;
};

class FakeEndpointLayer::Recorder : public EndpointRecorder
{
public:
    Recorder(std::shared_ptr<Recording> r, int channels) : _r(std::move(r)), _channels(channels) { }

    void record(float *out, std::size_t frames) override
    {
        // A read takes its frames from the front of what was fed, as a stream does: a fed
        // block longer than a read serves the next reads too; a shorter one is zero-padded.
        Recording &r = *_r;
        std::unique_lock lock(r._mutex);
        ++r._waiting;
        r._cv.wait(lock, [&] {
            return !r._blocks.empty() || r._gone || !r._failure.empty()
                || (r._interrupted && r._interruptible);
        });
        --r._waiting;
        if (r._blocks.empty())
            throw EndpointError(r._gone                   ? "the device is gone"
                                    : !r._failure.empty() ? r._failure
                                                          : "recording stopped");
        std::vector<float> &block = r._blocks.front();
        const std::size_t want = frames * std::size_t(_channels);
        const std::size_t n = std::min(block.size(), want);
        ++r._reads;
        std::fill(out, out + want, 0.0f);
        std::copy_n(block.begin(), n, out);
        block.erase(block.begin(), block.begin() + long(n));
        if (block.empty())
            r._blocks.pop_front();
    }
    // Half a block always waits: the capture loop then takes every fed block as real audio,
    // however soon after the read began it comes.
    std::size_t buffered_frames() override { return 1024; }
    void interrupt() override
    {
        {
            std::lock_guard lock(_r->_mutex);
            _r->_interrupted = true;
        }
        _r->_cv.notify_all();
    }

private:
    std::shared_ptr<Recording> _r;
    const int _channels;
};

void FakeEndpointLayer::Recording::feed(std::vector<float> block)
{
    {
        std::lock_guard lock(_mutex);
        _blocks.push_back(std::move(block));
    }
    _cv.notify_all();
}

void FakeEndpointLayer::Recording::fail(std::string why)
{
    {
        std::lock_guard lock(_mutex);
        _failure = std::move(why);
    }
    _cv.notify_all();
}

int FakeEndpointLayer::Recording::waiting() const
{
    std::lock_guard lock(_mutex);
    return _waiting;
}

int FakeEndpointLayer::Recording::reads() const
{
    std::lock_guard lock(_mutex);
    return _reads;
}

namespace {

// Entries come out sorted by id, not in the order they were added. The map is passed by reference,
// so callers hold the layer's mutex.
DeviceList list_of(const std::map<QString, QString> &devices)
{
    DeviceList list;
    for (const auto &[id, name] : devices)
        list.append({id, name});
    return list;
}

} // namespace

std::optional<DeviceList> FakeEndpointLayer::speakers(std::stop_token)
{
    std::lock_guard lock(_mutex);
    return list_of(_speakers);
}

std::optional<DeviceList> FakeEndpointLayer::microphones(std::stop_token)
{
    std::lock_guard lock(_mutex);
    return list_of(_microphones);
}

std::optional<QString> FakeEndpointLayer::speaker_name(const QString &id, std::stop_token)
{
    std::lock_guard lock(_mutex);
    const auto it = _speakers.find(id);
    if (it == _speakers.end())
        return std::nullopt;
    return it->second;
}

std::unique_ptr<EndpointOutput> FakeEndpointLayer::open_output(const QString &speaker_id,
                                                               std::shared_ptr<ZoneRing> ring,
                                                               const OutputTiming &timing,
                                                               std::stop_token)
{
    std::lock_guard lock(_mutex);
    _last_target_s = timing.target_s;
    if (!_speakers.count(speaker_id))
        throw EndpointError("no speaker with id '" + speaker_id.toStdString() + "'");
    if (_fail_opens > 0) {
        --_fail_opens;
        throw EndpointError("cannot open '" + speaker_id.toStdString() + "': timed out");
    }
    ++_opens[speaker_id];
    auto state = std::make_shared<OutputState>();
    state->id = speaker_id;
    _outputs.push_back(state);
    if (!ring)
        ring = std::make_shared<ZoneRing>(1, 1);
    return std::make_unique<Output>(*this, state, std::move(ring), timing);
}

std::unique_ptr<EndpointRecorder> FakeEndpointLayer::open_recorder(const QString &id,
                                                                   bool microphone, int channels)
{
    std::lock_guard lock(_mutex);
    const auto &devices = microphone ? _microphones : _speakers;
    if (!devices.count(id))
        throw EndpointError("no device with id '" + id.toStdString() + "'");
    auto r = std::make_shared<Recording>();
    r->_interruptible = _interruptible;
    _recordings[id].push_back(r);
    return std::make_unique<Recorder>(r, channels);
}

std::unique_ptr<EndpointRecorder> FakeEndpointLayer::open_loopback(const QString &speaker_id, int,
                                                                   int channels, std::stop_token)
{
    return open_recorder(speaker_id, false, channels);
}

std::unique_ptr<EndpointRecorder> FakeEndpointLayer::open_microphone(const QString &mic_id, int,
                                                                     int channels, std::stop_token)
{
    return open_recorder(mic_id, true, channels);
}

void FakeEndpointLayer::add_speaker(const QString &id, const QString &name)
{
    {
        std::lock_guard lock(_mutex);
        _speakers[id] = name;
    }
    device_event();
}

void FakeEndpointLayer::add_microphone(const QString &id, const QString &name)
{
    {
        std::lock_guard lock(_mutex);
        _microphones[id] = name;
    }
    device_event();
}

void FakeEndpointLayer::stick_outputs(const QString &id)
{
    std::lock_guard lock(_mutex);
    for (auto &o : _outputs) {
        if (o->id == id && o->open)
            o->stuck = true;
    }
}

void FakeEndpointLayer::remove_device(const QString &id)
{
    std::vector<std::shared_ptr<Recording>> ended;
    {
        std::lock_guard lock(_mutex);
        _speakers.erase(id);
        _microphones.erase(id);
        for (auto &o : _outputs) {
            if (o->id == id)
                o->gone = true;
        }
        if (const auto it = _recordings.find(id); it != _recordings.end())
            ended = it->second;
    }
    for (auto &r : ended) {
        {
            std::lock_guard lock(r->_mutex);
            r->_gone = true;
        }
        r->_cv.notify_all();
    }
    device_event();
}

void FakeEndpointLayer::fail_next_opens(int n)
{
    std::lock_guard lock(_mutex);
    _fail_opens = n;
}

void FakeEndpointLayer::set_interruptible(bool on)
{
    std::lock_guard lock(_mutex);
    _interruptible = on;
}

double FakeEndpointLayer::last_target_s() const
{
    std::lock_guard lock(_mutex);
    return _last_target_s;
}

int FakeEndpointLayer::opens(const QString &id) const
{
    std::lock_guard lock(_mutex);
    const auto it = _opens.find(id);
    return it == _opens.end() ? 0 : it->second;
}

int FakeEndpointLayer::running_outputs(const QString &id) const
{
    std::lock_guard lock(_mutex);
    return int(std::count_if(_outputs.begin(), _outputs.end(),
                             [&](const auto &o) { return o->id == id && o->open && !o->gone; }));
}

std::shared_ptr<FakeEndpointLayer::Recording> FakeEndpointLayer::recording(const QString &id,
                                                                           int n) const
{
    std::lock_guard lock(_mutex);
    const auto it = _recordings.find(id);
    if (it == _recordings.end() || n >= int(it->second.size()))
        return nullptr;
    return it->second[std::size_t(n)];
}
