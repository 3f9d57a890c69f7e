#include "tests/support/drift_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <unistd.h>

namespace test_support {

namespace {

constexpr std::size_t FRAME_BYTES = 4; // s16le stereo

} // namespace

DriftingDevice::DriftingDevice(PulseServer &server, const QString &name, double ppm)
    : _ppm(ppm), _pipe(server, PipeDevice::Kind::Sink, name, 2)
{
    if (_pipe.ok())
        _thread = std::jthread([this](std::stop_token stop) { read_loop(stop); });
}

std::vector<float> DriftingDevice::left() const
{
    std::lock_guard lock(_mutex);
    return std::vector<float>(_left.begin(), _left.end());
}

bool DriftingDevice::played_out(float level, double quiet_s)
{
    std::lock_guard lock(_mutex);
    const std::size_t end = _left.size();
    const auto quiet = std::size_t(quiet_s * PipeDevice::RATE);
    if (end < quiet)
        return false;
    const std::size_t from = std::min(
        std::max(_scanned, end - std::min(end, std::size_t(PipeDevice::RATE))), end - quiet);
    bool still = true;
    for (std::size_t i = from; i < end; ++i) {
        if (std::fabs(_left[i]) >= level) {
            _heard = true;
            if (i >= end - quiet)
                still = false;
        }
    }
    _scanned = end;
    return _heard && still;
}

void DriftingDevice::read_loop(std::stop_token stop)
{
    using clock = std::chrono::steady_clock;
    const double pace = PipeDevice::RATE * (1.0 + _ppm / 1e6);
    const auto start = clock::now();
    std::uint64_t taken = 0; // frames
    std::vector<std::uint8_t> bytes;
    bytes.reserve(4096 * FRAME_BYTES);
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
        const auto due = std::uint64_t(elapsed * pace);
        while (taken < due) {
            // Whole frames: a read may end inside one, whose rest is read next.
            const std::size_t want
                = std::size_t(std::min<std::uint64_t>(due - taken, 4096)) * FRAME_BYTES;
            const std::size_t have = bytes.size();
            bytes.resize(want);
            const ssize_t got
                = have < want ? ::read(_pipe.fd(), bytes.data() + have, want - have) : 0;
            bytes.resize(have + std::size_t(std::max<ssize_t>(got, 0)));
            const std::size_t frames = bytes.size() / FRAME_BYTES;
            std::lock_guard lock(_mutex);
            if (frames == 0) {
                // Nothing ready: the device's time passes all the same (it plays silence).
                _left.insert(_left.end(), std::size_t(due - taken), 0.0f);
                taken = due;
                break;
            }
            for (std::size_t i = 0; i < frames; ++i) {
                std::int16_t left = 0;
                std::memcpy(&left, bytes.data() + i * FRAME_BYTES, sizeof left);
                _left.push_back(float(left) / 32768.0f);
            }
            bytes.erase(bytes.begin(), bytes.begin() + long(frames * FRAME_BYTES));
            taken += frames;
        }
    }
}

} // namespace test_support
