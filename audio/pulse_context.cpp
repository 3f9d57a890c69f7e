#include "audio/pulse_context.h"

#include "audio/endpoint_layer.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/thread-mainloop.h>

#include <thread>

namespace {

void signal_loop(pa_context *, void *loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
}

} // namespace

PulseContext::Lock::Lock(const PulseContext &c) : m_loop(c.m_loop)
{
    pa_threaded_mainloop_lock(m_loop);
}

PulseContext::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(m_loop);
}

std::shared_ptr<PulseContext> PulseContext::make()
{
    std::shared_ptr<PulseContext> c(new PulseContext);
    c->m_loop = pa_threaded_mainloop_new();
    if (!c->m_loop)
        throw EndpointError("cannot create a PulseAudio main loop");
    pa_threaded_mainloop_set_name(c->m_loop, "pulse-out");
    c->m_ctx = pa_context_new(pa_threaded_mainloop_get_api(c->m_loop), "Velmora");
    if (!c->m_ctx)
        throw EndpointError("cannot create a PulseAudio context");
    pa_context_set_state_callback(c->m_ctx, signal_loop, c->m_loop);
    if (pa_context_connect(c->m_ctx, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        throw EndpointError("cannot connect to PulseAudio: " + c->error_text());
    if (pa_threaded_mainloop_start(c->m_loop) < 0)
        throw EndpointError("cannot start the PulseAudio main loop");
    c->m_started = true;
    // Polled outside the lock, so the wait has a deadline even when the server never answers.
    const auto deadline = std::chrono::steady_clock::now() + CONNECT_TIMEOUT;
    for (;;) {
        pa_context_state_t st;
        {
            Lock lock(*c);
            st = pa_context_get_state(c->m_ctx);
        }
        if (st == PA_CONTEXT_READY)
            return c;
        if (!PA_CONTEXT_IS_GOOD(st))
            throw EndpointError("cannot connect to PulseAudio: " + c->error_text());
        if (std::chrono::steady_clock::now() > deadline)
            throw EndpointError("cannot connect to PulseAudio: no answer in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

PulseContext::~PulseContext()
{
    if (m_ctx && m_started) {
        Lock lock(*this);
        pa_context_set_state_callback(m_ctx, nullptr, nullptr);
        pa_context_disconnect(m_ctx);
    }
    if (m_loop && m_started)
        pa_threaded_mainloop_stop(m_loop);
    if (m_ctx)
        pa_context_unref(m_ctx);
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
}

bool PulseContext::good(bool locked) const
{
    if (locked)
        return pa_context_get_state(m_ctx) == PA_CONTEXT_READY;
    Lock lock(*this);
    return pa_context_get_state(m_ctx) == PA_CONTEXT_READY;
}

std::string PulseContext::error_text() const
{
    const int err = m_ctx ? pa_context_errno(m_ctx) : 0;
    return err ? pa_strerror(err) : "the connection is gone";
}
