#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

class QProcess;

namespace test_support {

class PulseServer;

// Records a sink's monitor (or any source) as interleaved float32 at `rate` (parec): stereo, or
// `channels` channels taken by position, never remixed. Recording starts in the constructor;
// parec takes a moment to start, so construct it first and wait for started() before playing.
class SourceRecorder
{
public:
    SourceRecorder(const PulseServer &server, const QString &source, int rate = 48000,
                   int latency_ms = 20, int channels = 2);
    ~SourceRecorder();
    // True once parec delivers data (waits up to timeout).
    bool started(int timeout_ms = 5000);
    // Stops recording and returns the samples (interleaved).
    std::vector<float> stop();
    // Samples recorded so far, without stopping.
    std::vector<float> snapshot() const;
    // Frames recorded so far, read now: pairs a frame index with the monotonic clock, so two
    // recordings can be lined up in time (to within the recorder's latency).
    std::size_t frames_now() const;
    // The last `seconds` recorded (interleaved; fewer while less is there).
    std::vector<float> tail(double seconds) const;
    // Whether the left channel carries sound all through the last `seconds`: every 10 ms
    // window's RMS above `rms_at_least` (false while less than `seconds` is recorded).
    bool sounding(double seconds = 0.2, double rms_at_least = 0.1) const;
    // Whether what was played has come through: the recording has carried a sample of at least
    // `level` and its last `quiet_s` stay below it. Reads only what is new since the last call.
    bool played_out(float level = 0.01f, double quiet_s = 0.2);

private:
    std::unique_ptr<QProcess> _proc;
    QString _file;
    std::size_t _channels;
    int _rate;
    std::size_t _scanned = 0; // bytes looked at by played_out()
    bool _heard = false; // played_out() has seen a sample at its level
};

// Waits (polling) until every recorder's played_out() holds, or `timeout`: after a player has
// ended, for the sound still on its way through the program to reach the recordings. A recorder
// that never carries sound (a muted zone) does not belong in the list.
bool wait_played_out(const std::vector<SourceRecorder *> &recorders,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

} // namespace test_support
