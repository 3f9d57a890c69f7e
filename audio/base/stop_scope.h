#pragma once

#include <stop_token>

// A thread that may be asked to stop publishes its stop token with a StopScope while it lives.
// Waits on the sound server that the thread starts (connecting, opening a stream, a look-up)
// then end at once on a stop request, instead of running on to their time limit: a stop never
// waits seconds for a server that does not answer.
//
// Threads: each scope is its own thread's; stop_requested() reads the calling thread's.
class StopScope
{
public:
    explicit StopScope(std::stop_token stop);
    ~StopScope();
    StopScope(const StopScope &) = delete;
    StopScope &operator=(const StopScope &) = delete;

    // Whether the calling thread's published token asks it to stop (false without a scope).
    static bool stop_requested();

private:
    std::stop_token m_stop;
    const std::stop_token *m_outer;
};
