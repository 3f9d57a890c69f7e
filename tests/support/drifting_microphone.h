#pragma once

#include "tests/support/pipe_device.h"

#include <QString>

#include <cstdint>
#include <thread>

namespace test_support {

class PulseServer;

// A microphone with a clock of its own: a pipe source whose FIFO a writer thread fills with a
// steady sine at exactly 48000 * (1 + ppm / 1e6) mono frames per second of wall time, so the
// source records at that pace.
class DriftingMicrophone
{
public:
    // Adds source `name` (described like it) to the server and starts writing `frequency` Hz at
    // half scale. ok() tells whether the module loaded and the FIFO opened.
    DriftingMicrophone(PulseServer &server, const QString &name, double ppm, double frequency);
    DriftingMicrophone(const DriftingMicrophone &) = delete;
    DriftingMicrophone &operator=(const DriftingMicrophone &) = delete;

    bool ok() const { return _pipe.ok(); }

private:
    void write_loop(std::stop_token stop);

    double _ppm;
    double _frequency;
    PipeDevice _pipe;
    // Stopped and joined first when the microphone goes (before the pipe closes).
    std::jthread _thread;
};

} // namespace test_support
