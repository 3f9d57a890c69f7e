#include "audio/pulse_endpoint_layer.h"

#include "audio/audio_format.h"
#include "audio/clock_follower.h"
#include "audio/pulse_context.h"
#include "audio/pulse_output.h"
#include "audio/pulse_stream.h"
#include "audio/zone_ring.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

namespace {

constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(3);

// One short blocking client connection for introspection.
class Connection
{
public:
    Connection()
    {
        m_loop = pa_mainloop_new();
        if (!m_loop)
            return;
        m_ctx = pa_context_new(pa_mainloop_get_api(m_loop), "Velmora");
        if (!m_ctx || pa_context_connect(m_ctx, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + CONNECT_TIMEOUT;
        for (;;) {
            const pa_context_state_t st = pa_context_get_state(m_ctx);
            if (st == PA_CONTEXT_READY) {
                m_ok = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(st) || std::chrono::steady_clock::now() > deadline)
                return;
            if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0)
                return;
        }
    }
    ~Connection()
    {
        if (m_ctx) {
            pa_context_disconnect(m_ctx);
            pa_context_unref(m_ctx);
        }
        if (m_loop)
            pa_mainloop_free(m_loop);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool ok() const { return m_ok; }
    pa_context *ctx() const { return m_ctx; }

    // Runs the loop until `op` is done; false when the connection broke.
    bool wait(pa_operation *op)
    {
        if (!op)
            return false;
        bool good = true;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0
                || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_ctx))) {
                good = false;
                break;
            }
        }
        pa_operation_unref(op);
        return good;
    }

private:
    pa_mainloop *m_loop = nullptr;
    pa_context *m_ctx = nullptr;
    bool m_ok = false;
};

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

// One full listing (sinks or sources) on a fresh connection; nullopt on any failure.
template<class Info>
std::optional<DeviceList> list_devices(
    pa_operation *(*list)(pa_context *, void (*)(pa_context *, const Info *, int, void *), void *),
    void (*on_info)(pa_context *, const Info *, int, void *))
{
    Connection c;
    if (!c.ok())
        return std::nullopt;
    ListResult r;
    if (!c.wait(list(c.ctx(), on_info, &r)) || r.failed)
        return std::nullopt;
    return r.list;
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
};

void on_sink_by_name(pa_context *, const pa_sink_info *info, int eol, void *user)
{
    auto *r = static_cast<SinkLookup *>(user);
    if (info && eol == 0) {
        r->found = true;
        r->description = QString::fromUtf8(info->description);
        r->monitor = QByteArray(info->monitor_source_name);
        r->rate = int(info->sample_spec.rate);
        if (!(info->flags & PA_SINK_DYNAMIC_LATENCY))
            r->fixed_latency_s = double(info->configured_latency) / 1e6;
    }
}

std::optional<SinkLookup> find_sink(const QString &id)
{
    if (id.isEmpty())
        return std::nullopt;
    Connection c;
    if (!c.ok())
        return std::nullopt;
    SinkLookup r;
    const QByteArray name = id.toUtf8();
    if (!c.wait(pa_context_get_sink_info_by_name(c.ctx(), name.constData(), on_sink_by_name, &r))
        || !r.found)
        return std::nullopt;
    return r;
}

struct SourceLookup
{
    bool found = false;
    bool monitor = false;
};

void on_source_by_name(pa_context *, const pa_source_info *info, int eol, void *user)
{
    auto *r = static_cast<SourceLookup *>(user);
    if (info && eol == 0) {
        r->found = true;
        r->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    }
}

class PulseRecorder : public EndpointRecorder
{
public:
    PulseRecorder(const QByteArray &device, int rate, int channels, const char *what)
        : m_stream(PA_STREAM_RECORD, device, rate, channels, what)
    { }
    void record(float *out, std::size_t frames) override { m_stream.read(out, frames); }
    std::size_t buffered_frames() override { return m_stream.buffered_frames(); }

private:
    PulseStream m_stream;
};

} // namespace

EndpointLayer &EndpointLayer::instance()
{
    // Never destroyed: detached worker threads may still use it during process exit.
    static PulseEndpointLayer *const layer = new PulseEndpointLayer;
    return *layer;
}

PulseEndpointLayer::PulseEndpointLayer()
{
    Connection c;
    m_available = c.ok();
}

std::optional<DeviceList> PulseEndpointLayer::speakers()
{
    return m_available ? list_devices(pa_context_get_sink_info_list, on_sink) : std::nullopt;
}

std::optional<DeviceList> PulseEndpointLayer::microphones()
{
    return m_available ? list_devices(pa_context_get_source_info_list, on_source) : std::nullopt;
}

std::optional<QString> PulseEndpointLayer::speaker_name(const QString &id)
{
    if (!m_available)
        return std::nullopt;
    const std::optional<SinkLookup> sink = find_sink(id);
    if (!sink)
        return std::nullopt;
    return sink->description;
}

std::shared_ptr<PulseContext> PulseEndpointLayer::output_context()
{
    std::lock_guard lock(m_mutex);
    if (!m_context || !m_context->good())
        m_context = PulseContext::make();
    return m_context;
}

std::unique_ptr<EndpointOutput> PulseEndpointLayer::open_output(const QString &speaker_id,
                                                                std::shared_ptr<ZoneRing> ring,
                                                                double target_s)
{
    if (!m_available)
        throw EndpointError("PulseAudio is not available");
    const std::optional<SinkLookup> sink = find_sink(speaker_id);
    if (!sink)
        throw EndpointError("no speaker with id '" + speaker_id.toStdString() + "'");
    const int rate = sink->rate > 0 ? sink->rate : SAMPLE_RATE;
    return std::make_unique<PulseOutput>(
        output_context(), speaker_id.toUtf8(), rate, sink->fixed_latency_s,
        std::make_unique<ClockFollower>(std::move(ring), rate, target_s));
}

std::unique_ptr<EndpointRecorder> PulseEndpointLayer::open_loopback(const QString &speaker_id,
                                                                    int rate, int channels)
{
    if (!m_available)
        throw EndpointError("PulseAudio is not available");
    const std::optional<SinkLookup> sink = find_sink(speaker_id);
    if (!sink)
        throw EndpointError("no speaker with id '" + speaker_id.toStdString() + "'");
    return std::make_unique<PulseRecorder>(sink->monitor, rate, channels, "loopback capture");
}

std::unique_ptr<EndpointRecorder> PulseEndpointLayer::open_microphone(const QString &mic_id,
                                                                      int rate, int channels)
{
    if (!m_available)
        throw EndpointError("PulseAudio is not available");
    const QByteArray name = mic_id.toUtf8();
    SourceLookup r;
    {
        Connection c;
        if (mic_id.isEmpty() || !c.ok()
            || !c.wait(pa_context_get_source_info_by_name(c.ctx(), name.constData(),
                                                          on_source_by_name, &r))
            || !r.found || r.monitor)
            throw EndpointError("no microphone with id '" + mic_id.toStdString() + "'");
    }
    return std::make_unique<PulseRecorder>(name, rate, channels, "aux capture");
}
