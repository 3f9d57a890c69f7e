#pragma once

#include <QString>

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

private:
    std::unique_ptr<QProcess> m_proc;
    QString m_file;
    std::size_t m_channels;
};

} // namespace test_support
