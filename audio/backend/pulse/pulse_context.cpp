#include "audio/backend/pulse/pulse_context.h"

#include "audio/backend/endpoint_layer.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <cstring>
#include <thread>

namespace {

// The state callback of a stream given up while it was being created: disconnected once ready,
// let go once ended (or failed with its connection). Loop thread.
void end_when_created(pa_stream *s, void *)
{
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_READY) {
        pa_stream_disconnect(s);
    } else if (!PA_STREAM_IS_GOOD(st)) {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
    }
}

} // namespace

void PulseContext::release_stream(pa_stream *s)
{
    if (pa_stream_get_state(s) == PA_STREAM_CREATING) {
        pa_stream_set_state_callback(s, &end_when_created, nullptr);
        return;
    }
    pa_stream_disconnect(s);
    pa_stream_unref(s);
}

PulseContext::Lock::Lock(const PulseContext &c) : _loop(c._loop)
{
    pa_threaded_mainloop_lock(_loop);
}

PulseContext::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(_loop);
}

std::shared_ptr<PulseContext> PulseContext::make(EventHandler on_event, const std::string &server,
                                                 std::stop_token stop)
{
    return connect(std::move(on_event), server, "pulse-out", std::move(stop));
}

std::shared_ptr<PulseContext> PulseContext::make_for_recording(std::stop_token stop)
{
    return connect({}, {}, "pulse-in", std::move(stop));
}

std::shared_ptr<PulseContext> PulseContext::connect(EventHandler on_event,
                                                    const std::string &server,
                                                    const char *thread_name, std::stop_token stop)
{
    std::shared_ptr<PulseContext> c(new PulseContext);
    const bool events = bool(on_event);
    c->_on_event = std::move(on_event);
    c->_loop = pa_threaded_mainloop_new();
    if (!c->_loop)
        throw EndpointError("cannot create a PulseAudio main loop");
    pa_threaded_mainloop_set_name(c->_loop, thread_name);
    c->_ctx = pa_context_new(pa_threaded_mainloop_get_api(c->_loop), "Velmora");
    if (!c->_ctx)
        throw EndpointError("cannot create a PulseAudio context");
    pa_context_set_state_callback(c->_ctx, &PulseContext::on_state, c.get());
    if (pa_context_connect(c->_ctx, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOFLAGS,
                           nullptr)
        < 0)
        throw EndpointError("cannot connect to PulseAudio: " + c->error_text());
    if (pa_threaded_mainloop_start(c->_loop) < 0)
        throw EndpointError("cannot start the PulseAudio main loop");
    c->_started = true;
    // Polled outside the lock, so the wait has a deadline even when the server never answers.
    const auto deadline = std::chrono::steady_clock::now() + CONNECT_TIMEOUT;
    for (;;) {
        pa_context_state_t st;
        {
            Lock lock(*c);
            st = pa_context_get_state(c->_ctx);
            if (st == PA_CONTEXT_READY) {
                if (events) {
                    pa_context_set_subscribe_callback(
                        c->_ctx,
                        [](pa_context *, pa_subscription_event_type_t type, uint32_t, void *user) {
                            static_cast<PulseContext *>(user)->on_subscribe(int(type));
                        },
                        c.get());
                    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK
                                                             | PA_SUBSCRIPTION_MASK_SOURCE);
                    if (pa_operation *op = pa_context_subscribe(c->_ctx, mask, nullptr, nullptr))
                        pa_operation_unref(op);
                }
                // Answered in order: before any request made after it.
                const auto on_info = [](pa_context *, const pa_server_info *info, void *user) {
                    if (info && info->server_name
                        && std::strstr(info->server_name, "PipeWire") != nullptr)
                        static_cast<PulseContext *>(user)->_pipewire.store(true);
                };
                if (pa_operation *op = pa_context_get_server_info(c->_ctx, on_info, c.get()))
                    pa_operation_unref(op);
                return c;
            }
        }
        if (!PA_CONTEXT_IS_GOOD(st))
            throw EndpointError("cannot connect to PulseAudio: " + c->error_text());
        if (std::chrono::steady_clock::now() > deadline)
            throw EndpointError("cannot connect to PulseAudio: no answer in time");
        if (stop.stop_requested())
            throw EndpointError("cannot connect to PulseAudio: stopped");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

PulseContext::~PulseContext()
{
    if (_ctx && _started) {
        Lock lock(*this);
        _on_event = nullptr;
        pa_context_set_state_callback(_ctx, nullptr, nullptr);
        pa_context_set_subscribe_callback(_ctx, nullptr, nullptr);
        pa_context_disconnect(_ctx);
    }
    if (_loop && _started)
        pa_threaded_mainloop_stop(_loop);
    if (_ctx)
        pa_context_unref(_ctx);
    if (_loop)
        pa_threaded_mainloop_free(_loop);
}

bool PulseContext::good(bool locked) const
{
    if (locked)
        return pa_context_get_state(_ctx) == PA_CONTEXT_READY;
    Lock lock(*this);
    return pa_context_get_state(_ctx) == PA_CONTEXT_READY;
}

std::string PulseContext::error_text() const
{
    const int err = _ctx ? pa_context_errno(_ctx) : 0;
    return err ? pa_strerror(err) : "the connection is gone";
}

void PulseContext::drop_event_handler()
{
    Lock lock(*this);
    _on_event = nullptr;
}

bool PulseContext::finish(pa_operation *op, std::stop_token stop)
{
    if (!op)
        return false;
    {
        Lock lock(*this);
        pa_operation_set_state_callback(op, &PulseContext::on_operation, this);
    }
    const auto deadline = std::chrono::steady_clock::now() + REQUEST_TIMEOUT;
    for (;;) {
        std::uint64_t seen;
        {
            Lock lock(*this);
            const pa_operation_state_t st = pa_operation_get_state(op);
            const bool late = std::chrono::steady_clock::now() >= deadline || stop.stop_requested();
            if (st != PA_OPERATION_RUNNING || late || !good(true)) {
                if (st == PA_OPERATION_RUNNING)
                    pa_operation_cancel(op);
                pa_operation_set_state_callback(op, nullptr, nullptr);
                pa_operation_unref(op);
                return st == PA_OPERATION_DONE;
            }
            std::lock_guard wake_lock(_wake_mutex);
            seen = _wakes;
        }
        // The operation's callback wakes this; the timeout also catches a connection that
        // fails while the request runs.
        std::unique_lock wake_lock(_wake_mutex);
        _wake.wait_for(wake_lock, std::chrono::milliseconds(20), [&] { return _wakes != seen; });
    }
}

std::string PulseContext::wait_ready(pa_stream *s, std::stop_token stop)
{
    const auto deadline = std::chrono::steady_clock::now() + CONNECT_TIMEOUT;
    for (;;) {
        pa_stream_state_t st;
        {
            Lock lock(*this);
            st = pa_stream_get_state(s);
        }
        if (st == PA_STREAM_READY)
            return {};
        if (!PA_STREAM_IS_GOOD(st))
            return error_text();
        if (std::chrono::steady_clock::now() > deadline)
            return "no answer in time";
        if (stop.stop_requested())
            return "stopped";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void PulseContext::wake()
{
    {
        std::lock_guard lock(_wake_mutex);
        ++_wakes;
    }
    _wake.notify_all();
}

void PulseContext::event(bool connection_lost)
{
    if (_on_event)
        _on_event(connection_lost);
}

void PulseContext::on_state(pa_context *c, void *user)
{
    auto *self = static_cast<PulseContext *>(user);
    pa_threaded_mainloop_signal(self->_loop, 0);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) {
        self->wake();
        self->event(true); // every stream on it has ended
    }
}

void PulseContext::on_subscribe(int type)
{
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE)
        && (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE))
        event(false);
}

void PulseContext::on_operation(pa_operation *, void *user)
{
    static_cast<PulseContext *>(user)->wake();
}
