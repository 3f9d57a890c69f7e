#include "audio/dsp/duck_detector.h"

#include <cmath>

namespace {

// Mean square of a full-scale-relative level in dBFS (a sine at 0 dBFS peak has RMS 0.707;
// here 0 dBFS is an RMS of 1.0, as meters of digital levels read).
double power_of(float db)
{
    return std::pow(10.0, double(db) / 10.0);
}

} // namespace

DuckDetector::DuckDetector(int sample_rate)
    : m_window_frames(std::size_t(sample_rate) * WINDOW_MS / 1000)
    , m_hold_frames(std::size_t(sample_rate) * HOLD_MS / 1000)
    , m_on_power(power_of(ON_DB))
    , m_off_power(power_of(OFF_DB))
{ }

bool DuckDetector::process(const float *in, std::size_t frames)
{
    for (std::size_t i = 0; i < frames; ++i) {
        const double l = in[2 * i];
        const double r = in[2 * i + 1];
        m_sum += l * l + r * r;
        if (++m_count == m_window_frames)
            end_window();
    }
    return m_active;
}

void DuckDetector::end_window()
{
    const double power = m_sum / double(2 * m_window_frames);
    m_sum = 0.0;
    m_count = 0;
    if (power > m_on_power || (m_active && power > m_off_power)) {
        m_active = true;
        m_hold_left = m_hold_frames;
        return;
    }
    if (!m_active)
        return;
    m_hold_left = m_hold_left > m_window_frames ? m_hold_left - m_window_frames : 0;
    if (m_hold_left == 0)
        m_active = false;
}

void DuckDetector::reset()
{
    m_sum = 0.0;
    m_count = 0;
    m_hold_left = 0;
    m_active = false;
}
