#pragma once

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
    // Stops writing and removes the source.
    ~DriftingMicrophone();
    DriftingMicrophone(const DriftingMicrophone &) = delete;
    DriftingMicrophone &operator=(const DriftingMicrophone &) = delete;

    bool ok() const { return m_module >= 0 && m_fd >= 0; }

private:
    void write_loop(std::stop_token stop);

    PulseServer &m_server;
    double m_ppm;
    double m_frequency;
    int m_module = -1;
    int m_fd = -1;
    QString m_fifo;
    std::jthread m_thread;
};

} // namespace test_support
