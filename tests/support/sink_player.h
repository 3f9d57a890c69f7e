#pragma once

#include <QString>

#include <memory>
#include <vector>

class QProcess;

namespace test_support {

class PulseServer;

// Plays interleaved float32 stereo samples into a sink (pacat), asynchronously.
class SinkPlayer
{
public:
    SinkPlayer(const PulseServer &server, const QString &sink, const std::vector<float> &samples,
               int rate = 48000, int latency_ms = 100);
    ~SinkPlayer();
    // Waits until everything has been played (or the timeout); true when pacat ended cleanly.
    bool wait(int timeout_ms = 30000);

private:
    std::unique_ptr<QProcess> _proc;
    QString _file;
};

} // namespace test_support
