#pragma once

#include "tests/support/pipe_device.h"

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
    DriftingDevice(const DriftingDevice &) = delete;
    DriftingDevice &operator=(const DriftingDevice &) = delete;

    bool ok() const { return _pipe.ok(); }
    // The left channel read so far, scaled to -1.0..1.0.
    std::vector<float> left() const;
    // Whether what was played has come through: a sample of at least `level` has been read and
    // the last `quiet_s` stay below it. Looks at what is new since the last call, and at most
    // one second back on the first, so the reader is never held up for long.
    bool played_out(float level = 0.01f, double quiet_s = 0.2);

private:
    void read_loop(std::stop_token stop);

    double _ppm;
    PipeDevice _pipe;
    mutable std::mutex _mutex; // guards _left
    // A deque grows without moving what it holds: the reader never stalls on a copy, which
    // would make the device catch up in a burst like a real one never does.
    std::deque<float> _left;
    std::size_t _scanned = 0; // samples of _left looked at by played_out()
    bool _heard = false;
    // Stopped and joined first when the device goes (before the pipe closes).
    std::jthread _thread;
};

} // namespace test_support
