#pragma once

#include "audio/backend/endpoint_layer.h"

#include <QStringList>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// An endpoint layer in memory for the engine's logic tests: speakers and microphones that the
// test adds and removes (each change is a device event, as the server's subscription gives),
// outputs that only record whether they still run, and recorders whose reads block until the
// test feeds them a block. Thread-safe like the real one. Nothing here waits on a server, so the
// stop tokens are not needed.
class FakeEndpointLayer : public EndpointLayer
{
public:
    // What one opened recorder shares with the test.
    struct Recording
    {
        // Hands a block to the reads (each takes its frames from the front of what was fed).
        void feed(std::vector<float> block);
        // Reads from now on throw EndpointError(`why`) once what was fed is read, as a real
        // recorder's do when its stream fails or stalls.
        void fail(std::string why);
        // Reads that are blocked now.
        int waiting() const;
        // Reads that returned a block.
        int reads() const;

    private:
        friend class FakeEndpointLayer;
        mutable std::mutex _mutex;
        std::condition_variable _cv;
        std::deque<std::vector<float>> _blocks;
        bool _interrupted = false;
        bool _interruptible = true;
        bool _gone = false;
        std::string _failure;
        int _waiting = 0;
        int _reads = 0;
    };

    bool available() const override { return true; }
    QString short_name() const override { return QStringLiteral("Fake"); }
    std::optional<DeviceList> speakers(std::stop_token = {}) override;
    std::optional<DeviceList> microphones(std::stop_token = {}) override;
    std::optional<QString> speaker_name(const QString &id, std::stop_token = {}) override;
    std::unique_ptr<EndpointOutput> open_output(const QString &speaker_id,
                                                std::shared_ptr<ZoneRing> ring,
                                                const OutputTiming &timing,
                                                std::stop_token = {}) override;
    std::unique_ptr<EndpointRecorder> open_loopback(const QString &speaker_id, int rate,
                                                    int channels, std::stop_token = {}) override;
    std::unique_ptr<EndpointRecorder> open_microphone(const QString &mic_id, int rate, int channels,
                                                      std::stop_token = {}) override;

    void add_speaker(const QString &id, const QString &name);
    void add_microphone(const QString &id, const QString &name);
    // The device goes: its streams end (outputs turn !ok(), reads throw).
    void remove_device(const QString &id);
    // The next `n` opens of any output fail although the device is there (a look-up that
    // failed once). No device event.
    void fail_next_opens(int n);
    // The open outputs on `id` say they are stuck (dry, and resets did not help).
    void stick_outputs(const QString &id);
    // Recorders opened from now on ignore interrupt() (a layer whose reads cannot be woken).
    void set_interruptible(bool on);

    // Outputs opened on `id` so far, and those still open and running.
    int opens(const QString &id) const;
    // The delay target the last output opened was given (seconds; 0 before any).
    double last_target_s() const;
    int running_outputs(const QString &id) const;
    // The `n`-th recorder opened on `id` (from 0), or null.
    std::shared_ptr<Recording> recording(const QString &id, int n = 0) const;

private:
    class Output;
    class Recorder;
    struct OutputState
    {
        QString id;
        bool open = true;
        bool gone = false;
        bool stuck = false;
    };
    std::unique_ptr<EndpointRecorder> open_recorder(const QString &id, bool microphone,
                                                    int channels);

    mutable std::mutex _mutex;
    std::map<QString, QString> _speakers; // id -> friendly name
    std::map<QString, QString> _microphones;
    std::map<QString, int> _opens;
    std::vector<std::shared_ptr<OutputState>> _outputs;
    std::map<QString, std::vector<std::shared_ptr<Recording>>> _recordings;
    int _fail_opens = 0;
    double _last_target_s = 0.0;
    bool _interruptible = true;
};
