#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

class PulseContext;

// Loads the network speakers of Velmora's list (NetworkSpeakerList) again while Velmora runs:
// PipeWire unloads a tunnel for good when the other computer goes away, so a speaker missing
// from this computer's sound server is loaded again once its server answers. A tunnel that is
// loaded (PulseAudio's, which reconnects by itself) is left alone, so nothing is loaded twice.
//
// Owns one worker thread ("net-speakers"), which looks every `interval` (and not at all while
// the list is empty), at once when its connection to this computer's server fails, and every
// AWAY_INTERVAL while that server is away: one connection to it, made again when it fails, and
// one to a missing speaker's server. start() starts it, stop() (or the destructor) stops and
// joins it; a stop ends any wait on a server at once. Logs a line when a speaker is missing and
// when it is loaded again. GUI or main thread.
class NetworkSpeakerKeeper
{
public:
    static constexpr std::chrono::milliseconds INTERVAL {3000};
    // How often it looks while this computer's server is away (its connection failed, or a new
    // one is refused), so a speaker is loaded again soon after the server's return rather than
    // up to a whole INTERVAL later.
    static constexpr std::chrono::milliseconds AWAY_INTERVAL {250};

    explicit NetworkSpeakerKeeper(std::chrono::milliseconds interval = INTERVAL);
    ~NetworkSpeakerKeeper();
    NetworkSpeakerKeeper(const NetworkSpeakerKeeper &) = delete;
    NetworkSpeakerKeeper &operator=(const NetworkSpeakerKeeper &) = delete;

    void start();
    void stop();
    // How many times a speaker was loaded again (any thread).
    int loaded_again() const { return _loaded_again.load(); }

private:
    void run(std::stop_token stop);
    // One look at every listed speaker; its waits on the servers end when `stop` is requested.
    // False when this computer's server is away. Worker thread.
    bool look(std::shared_ptr<PulseContext> &local, const std::stop_token &stop);
    void say_missing(const QString &sink, const QString &line);

    const std::chrono::milliseconds _interval;
    std::jthread _thread;
    std::mutex _mutex;
    std::condition_variable_any _wake;
    bool _lost = false; // the local connection failed since the last look; under _mutex
    std::atomic<int> _loaded_again {0};
    // Per local sink name, what was last said about it (worker thread only).
    std::map<QString, QString> _said;
};
