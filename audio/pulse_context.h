#pragma once

#include <chrono>
#include <memory>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;

// One PulseAudio connection with its threaded main loop, shared by the endpoint layer's output
// streams: their callbacks all run on its one thread. make() waits at most CONNECT_TIMEOUT for
// the server. A connection that failed (the server went away) stays failed; the layer then
// makes a new one for the next stream.
class PulseContext
{
public:
    static constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(3);

    // Throws EndpointError when the server cannot be reached in time.
    static std::shared_ptr<PulseContext> make();
    ~PulseContext();
    PulseContext(const PulseContext &) = delete;
    PulseContext &operator=(const PulseContext &) = delete;

    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *ctx() const { return m_ctx; }
    // Ready and not failed. Takes the loop's lock unless the caller holds it.
    bool good(bool locked = false) const;
    std::string error_text() const;

    // The main loop's lock, for calls into the context or its streams from other threads.
    class Lock
    {
    public:
        explicit Lock(const PulseContext &c);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

private:
    PulseContext() = default;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_ctx = nullptr;
    bool m_started = false;
};
