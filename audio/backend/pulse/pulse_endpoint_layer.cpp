#include "audio/backend/pulse/pulse_endpoint_layer.h"

#include "audio/backend/pulse/pulse_context.h"
#include "audio/backend/pulse/pulse_output.h"
#include "audio/backend/pulse/pulse_recorder.h"
#include "audio/base/audio_format.h"
#include "audio/transport/clock_follower.h"
#include "audio/transport/zone_ring.h"

#include <pulse/introspect.h>

#include <QByteArray>

#include <algorithm>

namespace {

// What an output on a network speaker asks of the server. A tunnel passes a part of the latency
// its streams ask for on to its stream on the other computer, whose buffer is otherwise a few
// milliseconds: every late wake-up of either server, or a busy network, was a gap (80 ms still
// clicked as often as twice a second on a busy machine; 200 ms as rarely as a local zone). The
// output's clock follower holds the zone at the longer delay this gives.
constexpr double NETWORK_BUFFER_S = 0.200;

struct ListResult
{
    DeviceList list;
    bool failed = false;
};

void on_sink(pa_context *, const pa_sink_info *info, int eol, void *user)
{
    auto *r = static_cast<ListResult *>(user);
    if (eol < 0)
        r->failed = true;
    else if (info && !eol)
        r->list.append({QString::fromUtf8(info->name), QString::fromUtf8(info->description)});
}

void on_source(pa_context *, const pa_source_info *info, int eol, void *user)
{
    auto *r = static_cast<ListResult *>(user);
    if (eol < 0)
        r->failed = true;
    else if (info && !eol && info->monitor_of_sink == PA_INVALID_INDEX)
        r->list.append({QString::fromUtf8(info->name), QString::fromUtf8(info->description)});
}

// Sink with this exact name: its description and monitor source name.
struct SinkLookup
{
    bool found = false;
    QString description;
    QByteArray monitor;
    int rate = 0;
    // A sink that cannot lower its latency takes its audio in pieces of about this size.
    double fixed_latency_s = 0.0;
    // A network speaker (a tunnel to another computer's server).
    bool network = false;
};

void on_sink_by_name(pa_context *, const pa_sink_info *info, int eol, void *user)
{
    auto *r = static_cast<SinkLookup *>(user);
    if (info && eol == 0) {
        r->found = true;
        r->description = QString::fromUtf8(info->description);
        r->monitor = QByteArray(info->monitor_source_name);
        r->rate = int(info->sample_spec.rate);
        r->network = info->flags & PA_SINK_NETWORK;
        if (!(info->flags & PA_SINK_DYNAMIC_LATENCY) && !r->network)
            r->fixed_latency_s = double(info->configured_latency) / 1e6;
    }
}

struct SourceLookup
{
    bool found = false;
    bool monitor = false;
    // A source that cannot lower its latency delivers its audio in pieces of about this size.
    double fixed_latency_s = 0.0;
};

void on_source_by_name(pa_context *, const pa_source_info *info, int eol, void *user)
{
    auto *r = static_cast<SourceLookup *>(user);
    if (info && eol == 0) {
        r->found = true;
        r->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        if (!(info->flags & PA_SOURCE_DYNAMIC_LATENCY))
            r->fixed_latency_s = double(info->configured_latency) / 1e6;
    }
}

std::optional<SinkLookup> find_sink(PulseContext &c, const QString &id, const std::stop_token &stop)
{
    if (id.isEmpty())
        return std::nullopt;
    SinkLookup r;
    const QByteArray name = id.toUtf8();
    if (!c.request(stop,
                   [&](pa_context *ctx) {
                       return pa_context_get_sink_info_by_name(ctx, name.constData(),
                                                               on_sink_by_name, &r);
                   })
        || !r.found)
        return std::nullopt;
    return r;
}

} // namespace

PulseEndpointLayer::PulseEndpointLayer()
{
    std::lock_guard lock(_mutex);
    _context = connect({});
    _available = _context != nullptr;
    _answering.store(_available);
}

PulseEndpointLayer::~PulseEndpointLayer()
{
    std::lock_guard lock(_mutex);
    if (_context)
        _context->drop_event_handler();
}

std::shared_ptr<PulseContext> PulseEndpointLayer::connect(std::stop_token stop)
{
    try {
        return PulseContext::make(
            [this](bool connection_lost) {
                if (connection_lost)
                    _answering.store(false);
                device_event();
            },
            {}, std::move(stop));
    } catch (const EndpointError &) {
        return nullptr;
    }
}

std::shared_ptr<PulseContext> PulseEndpointLayer::context(const std::stop_token &stop)
{
    if (!_available)
        return nullptr;
    std::lock_guard lock(_mutex);
    if (!_context || !_context->good()) {
        if (_context)
            _context->drop_event_handler();
        _context = connect(stop);
        _answering.store(_context != nullptr);
        // Devices may have come and gone while the connection was down.
        if (_context)
            device_event();
    }
    return _context;
}

std::shared_ptr<PulseContext> PulseEndpointLayer::context_or_throw(const std::stop_token &stop)
{
    if (!_available)
        throw EndpointError("PulseAudio is not available");
    auto c = context(stop);
    if (!c)
        throw EndpointError("cannot connect to PulseAudio");
    return c;
}

std::optional<DeviceList> PulseEndpointLayer::speakers(std::stop_token stop)
{
    const auto c = context(stop);
    ListResult r;
    if (!c
        || !c->request(
            stop, [&](pa_context *ctx) { return pa_context_get_sink_info_list(ctx, on_sink, &r); })
        || r.failed)
        return std::nullopt;
    return r.list;
}

std::optional<DeviceList> PulseEndpointLayer::microphones(std::stop_token stop)
{
    const auto c = context(stop);
    ListResult r;
    if (!c
        || !c->request(
            stop,
            [&](pa_context *ctx) { return pa_context_get_source_info_list(ctx, on_source, &r); })
        || r.failed)
        return std::nullopt;
    return r.list;
}

std::optional<QString> PulseEndpointLayer::speaker_name(const QString &id, std::stop_token stop)
{
    const auto c = context(stop);
    if (!c)
        return std::nullopt;
    const std::optional<SinkLookup> sink = find_sink(*c, id, stop);
    if (!sink)
        return std::nullopt;
    return sink->description;
}

std::unique_ptr<EndpointOutput> PulseEndpointLayer::open_output(const QString &speaker_id,
                                                                std::shared_ptr<ZoneRing> ring,
                                                                const OutputTiming &timing,
                                                                std::stop_token stop)
{
    auto c = context_or_throw(stop);
    const std::optional<SinkLookup> sink = find_sink(*c, speaker_id, stop);
    if (!sink)
        throw EndpointError("no speaker with id '" + speaker_id.toStdString() + "'");
    const int rate = sink->rate > 0 ? sink->rate : SAMPLE_RATE;
    OutputTiming asked = timing;
    if (sink->network)
        asked.buffer_s = std::max(timing.buffer_s, NETWORK_BUFFER_S);
    return std::make_unique<PulseOutput>(
        std::move(c), speaker_id.toUtf8(), rate, sink->fixed_latency_s, asked.buffer_s,
        asked.request_s, std::make_unique<ClockFollower>(std::move(ring), rate, asked),
        std::move(stop));
}

std::unique_ptr<EndpointRecorder> PulseEndpointLayer::open_loopback(const QString &speaker_id,
                                                                    int rate, int channels,
                                                                    std::stop_token stop)
{
    auto c = context_or_throw(stop);
    const std::optional<SinkLookup> sink = find_sink(*c, speaker_id, stop);
    if (!sink)
        throw EndpointError("no speaker with id '" + speaker_id.toStdString() + "'");
    auto own = PulseContext::make_for_recording(stop);
    // In the capture's own pieces: one fragment is one read.
    return std::make_unique<PulseRecorder>(std::move(own), sink->monitor, rate, channels,
                                           CAPTURE_PIECE * rate / SAMPLE_RATE, "loopback capture",
                                           sink->fixed_latency_s, std::move(stop));
}

std::unique_ptr<EndpointRecorder> PulseEndpointLayer::open_microphone(const QString &mic_id,
                                                                      int rate, int channels,
                                                                      std::stop_token stop)
{
    auto c = context_or_throw(stop);
    const QByteArray name = mic_id.toUtf8();
    SourceLookup r;
    if (mic_id.isEmpty()
        || !c->request(stop,
                       [&](pa_context *ctx) {
                           return pa_context_get_source_info_by_name(ctx, name.constData(),
                                                                     on_source_by_name, &r);
                       })
        || !r.found || r.monitor)
        throw EndpointError("no microphone with id '" + mic_id.toStdString() + "'");
    auto own = PulseContext::make_for_recording(stop);
    // In the capture's own pieces: one fragment is one read.
    return std::make_unique<PulseRecorder>(std::move(own), name, rate, channels,
                                           MIC_PIECE * rate / SAMPLE_RATE, "aux capture",
                                           r.fixed_latency_s, std::move(stop));
}
