#include "audio/network/network_speaker_keeper.h"

#include "audio/backend/endpoint_layer.h"
#include "audio/backend/pulse/pulse_context.h"
#include "audio/base/log_line.h"
#include "audio/network/network_speaker_list.h"
#include "audio/network/network_speakers.h"
#include "platform/thread_name.h"

#include <algorithm>

NetworkSpeakerKeeper::NetworkSpeakerKeeper(std::chrono::milliseconds interval) : _interval(interval)
{ }

NetworkSpeakerKeeper::~NetworkSpeakerKeeper()
{
    stop();
}

void NetworkSpeakerKeeper::start()
{
    if (_thread.joinable())
        return;
    _thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void NetworkSpeakerKeeper::stop()
{
    if (!_thread.joinable())
        return;
    _thread.request_stop();
    _wake.notify_all();
    _thread.join();
    _thread = {};
}

void NetworkSpeakerKeeper::run(std::stop_token stop)
{
    set_thread_name("net-speakers");
    std::shared_ptr<PulseContext> local;
    while (!stop.stop_requested()) {
        bool away = false;
        try {
            away = !look(local, stop);
        } catch (const std::exception &e) {
            log_error_line(QStringLiteral("[Network] Looking at the network speakers failed: ")
                           + QString::fromUtf8(e.what()));
        }
        std::unique_lock lock(_mutex);
        _wake.wait_for(lock, stop, away ? std::min(_interval, AWAY_INTERVAL) : _interval,
                       [this] { return _lost; });
        _lost = false;
    }
}

bool NetworkSpeakerKeeper::look(std::shared_ptr<PulseContext> &local, const std::stop_token &stop)
{
    const std::vector<NetworkSpeaker> speakers = NetworkSpeakerList::load();
    if (speakers.empty())
        return true;
    if (!local || !local->good()) {
        if (local)
            local->drop_event_handler();
        try {
            // A failed connection (the server went away) wakes the thread for a look at once.
            local = PulseContext::make(
                [this](bool connection_lost) {
                    if (!connection_lost)
                        return;
                    {
                        std::lock_guard lock(_mutex);
                        _lost = true;
                    }
                    _wake.notify_all();
                },
                {}, stop);
        } catch (const EndpointError &) {
            local.reset(); // this computer's server is away; the engine says so
            return false;
        }
    }
    using Outcome = NetworkSpeakers::Restore::Outcome;
    for (const NetworkSpeaker &speaker : speakers) {
        if (stop.stop_requested())
            return true;
        const QString sink = speaker.local_sink_name();
        const NetworkSpeakers::Restore r = NetworkSpeakers::restore(speaker, *local, stop);
        if (stop.stop_requested())
            return true; // its waits were cut short: the outcome says nothing about the speaker
        switch (r.outcome) {
        case Outcome::Present:
            _said.erase(sink);
            break;
        case Outcome::Loaded:
            ++_loaded_again;
            _said.erase(sink);
            log_line(QStringLiteral("[Network] Speaker of %1 loaded again: %2")
                         .arg(speaker.label(), r.message));
            break;
        case Outcome::Unreachable:
        case Outcome::Failed:
            say_missing(sink,
                        QStringLiteral("[Network] Speaker of %1 is gone (%2); trying again every "
                                       "%3 s")
                            .arg(speaker.label(), r.message)
                            .arg(_interval.count() / 1000.0));
            break;
        case Outcome::LocalServerAway:
            return false;
        }
    }
    return true;
}

// Says why a speaker is missing once, not at every look.
void NetworkSpeakerKeeper::say_missing(const QString &sink, const QString &line)
{
    QString &said = _said[sink];
    if (said != line)
        log_line(line);
    said = line;
}
