#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

class PulseServer;

// A speaker with a clock of its own: a pipe sink whose FIFO a reader thread drains at exactly
// 48000 * (1 + ppm / 1e6) frames per second of wall time, so the sink plays at that pace. What
// the reader took is kept (left channel, as float) for the continuity check.
class DriftingDevice
{
public:
    // Adds sink `name` (described like it) to the server and starts reading. ok() tells whether
    // the module loaded and the FIFO opened.
    DriftingDevice(PulseServer &server, const QString &name, double ppm);
    // Stops reading and removes the sink.
    ~DriftingDevice();
    DriftingDevice(const DriftingDevice &) = delete;
    DriftingDevice &operator=(const DriftingDevice &) = delete;

    bool ok() const { return m_module >= 0 && m_fd >= 0; }
    // The left channel read so far, scaled to -1.0..1.0.
    std::vector<float> left() const;

private:
    void read_loop(std::stop_token stop);

    PulseServer &m_server;
    double m_ppm;
    int m_module = -1;
    int m_fd = -1;
    QString m_fifo;
    mutable std::mutex m_mutex; // guards m_left
    // A deque grows without moving what it holds: the reader never stalls on a copy, which
    // would make the device catch up in a burst like a real one never does.
    std::deque<float> m_left;
    std::jthread m_thread;
};

} // namespace test_support
