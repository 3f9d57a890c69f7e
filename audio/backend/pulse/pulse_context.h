#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;
struct pa_stream;

// One PulseAudio connection with its threaded main loop: stream callbacks, requests and device
// events (asked for only when there is a handler) all run on its one thread. make()
// waits at most CONNECT_TIMEOUT for the server, every request at most REQUEST_TIMEOUT. A
// connection that failed (the server went away) stays failed; the layer then makes a new one.
//
// Every wait also ends at once when its `stop` is requested (the calling thread is asked to
// stop), so a stop never waits seconds for a server that does not answer. Callers without a
// stop (the GUI thread, the command line, tests) leave it empty.
class PulseContext
{
public:
    static constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(3);
    static constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(2);

    // Called on the loop's thread when a sink or source appears or goes (false), and when the
    // connection fails (true). Must not wait.
    using EventHandler = std::function<void(bool connection_lost)>;

    // Throws EndpointError when the server cannot be reached in time or `stop` is requested
    // first. `server`: a server address ("tcp:HOST:PORT"); empty: the user's own server.
    static std::shared_ptr<PulseContext>
    make(EventHandler on_event = {}, const std::string &server = {}, std::stop_token stop = {});
    // A connection to the user's own server for one record stream alone (its thread is
    // "pulse-in"): see PulseEndpointLayer for why a recording does not share the engine's.
    static std::shared_ptr<PulseContext> make_for_recording(std::stop_token stop);
    ~PulseContext();
    PulseContext(const PulseContext &) = delete;
    PulseContext &operator=(const PulseContext &) = delete;

    pa_threaded_mainloop *loop() const { return _loop; }
    pa_context *ctx() const { return _ctx; }
    // Ready and not failed. Takes the loop's lock unless the caller holds it.
    bool good(bool locked = false) const;
    // Whether the server is PipeWire's pulse server. Asked as the connection gets ready, and
    // known once any later request on it has been answered (answers come in order).
    bool pipewire() const { return _pipewire.load(); }
    std::string error_text() const;
    // No more events are delivered after this returns (the handler's owner is going). Any
    // thread but the loop's.
    void drop_event_handler();

    // Waits for a request made under the loop's lock (null: it could not be made) to finish,
    // at most REQUEST_TIMEOUT or until `stop`; a request still running then is cancelled, so its
    // callback never runs after this returns. True when it completed. Call without the lock.
    bool finish(pa_operation *op, std::stop_token stop);

    // One request, made by `start` (given the context) under the loop's lock and finished as
    // finish() does: false when it failed, took too long or was stopped (its callback has then
    // stopped for good). Call without the lock.
    template<class Start> bool request(std::stop_token stop, Start start)
    {
        pa_operation *op = nullptr;
        {
            Lock lock(*this);
            op = start(_ctx);
        }
        return finish(op, std::move(stop));
    }

    // Waits at most CONNECT_TIMEOUT, or until `stop`, for a stream just connected on this
    // context to get ready; empty when it did, else why not. Call without the lock.
    std::string wait_ready(pa_stream *s, std::stop_token stop);

    // Ends a stream of this context and lets go of the caller's reference, whatever its state;
    // its callbacks must be cleared first. A stream the server is still creating (an open that
    // timed out on a busy server) cannot be disconnected yet: left alone it would become ready
    // later and live on unseen, on the server and on this connection (on PipeWire the record
    // streams beside it then got their sound in rare trickles). It is ended as soon as it is
    // ready instead, keeping the reference until then. Under the loop's lock.
    static void release_stream(pa_stream *s);

    // The main loop's lock, for calls into the context or its streams from other threads.
    class Lock
    {
    public:
        explicit Lock(const PulseContext &c);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *_loop;
    };

private:
    PulseContext() = default;
    static std::shared_ptr<PulseContext> connect(EventHandler on_event, const std::string &server,
                                                 const char *thread_name, std::stop_token stop);
    static void on_state(pa_context *c, void *user);
    // A sink or source event (a pa_subscription_event_type_t). Loop thread.
    void on_subscribe(int type);
    static void on_operation(pa_operation *op, void *user);
    void wake();
    void event(bool connection_lost);

    pa_threaded_mainloop *_loop = nullptr;
    pa_context *_ctx = nullptr;
    bool _started = false;
    std::atomic<bool> _pipewire {false};
    EventHandler _on_event; // guarded by the loop's lock

    // Wakes finish() when an operation changes state.
    std::mutex _wake_mutex;
    std::condition_variable _wake;
    std::uint64_t _wakes = 0;
};
