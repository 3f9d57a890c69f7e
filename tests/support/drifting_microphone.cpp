#include "tests/support/drifting_microphone.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include <unistd.h>

namespace test_support {

DriftingMicrophone::DriftingMicrophone(PulseServer &server, const QString &name, double ppm,
                                       double frequency)
    : _ppm(ppm), _frequency(frequency), _pipe(server, PipeDevice::Kind::Source, name, 1)
{
    if (_pipe.ok())
        _thread = std::jthread([this](std::stop_token stop) { write_loop(stop); });
}

void DriftingMicrophone::write_loop(std::stop_token stop)
{
    using clock = std::chrono::steady_clock;
    const double pace = PipeDevice::RATE * (1.0 + _ppm / 1e6);
    const double step = 2.0 * std::numbers::pi * _frequency / PipeDevice::RATE;
    const auto start = clock::now();
    std::uint64_t made = 0; // frames
    std::vector<std::int16_t> pending;
    std::size_t sent = 0; // bytes of `pending` already written
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
        const auto due = std::uint64_t(elapsed * pace);
        if (sent == pending.size() * sizeof(std::int16_t)) {
            pending.clear();
            sent = 0;
        }
        for (; made < due; ++made)
            pending.push_back(std::int16_t(std::lround(16384.0 * std::sin(step * double(made)))));
        // A full FIFO (the source not reading) keeps the rest for the next round.
        const auto *bytes = reinterpret_cast<const char *>(pending.data());
        const ssize_t got
            = ::write(_pipe.fd(), bytes + sent, pending.size() * sizeof(std::int16_t) - sent);
        if (got > 0)
            sent += std::size_t(got);
    }
}

} // namespace test_support
