#include "audio/dsp/zone_processor.h"

#include "audio/base/busy_guard.h"

#include <algorithm>

bool ZoneProcessor::process(const float *in, float *out, std::size_t frames, const Settings &s)
{
    const BusyGuard guard(m_busy);
    if (!guard.owned())
        return false;

    // The first block takes the volume as it is; the fade-in covers the start.
    if (!m_started)
        m_volume.jump(s.volume);
    m_started = true;
    m_volume.set_target(s.volume);
    if (m_fade_in.exchange(false, std::memory_order_acq_rel)) {
        m_left.jump(0.0f);
        m_right.jump(0.0f);
    }
    m_left.set_target(s.muted || s.channels == Channels::Right ? 0.0f : 1.0f);
    m_right.set_target(s.muted || s.channels == Channels::Left ? 0.0f : 1.0f);

    if (m_left.silent() && m_right.silent()) {
        // Nothing to hear: keep the filter's memory current at the settled volume.
        m_volume.jump(s.volume);
        for (std::size_t i = 0; i < frames * 2; ++i)
            out[i] = std::clamp(in[i] * s.volume, -1.0f, 1.0f);
        m_eq.remember(out, frames);
        return false;
    }

    if (m_volume.steady()) {
        const float v = m_volume.value();
        for (std::size_t i = 0; i < frames * 2; ++i)
            out[i] = std::clamp(in[i] * v, -1.0f, 1.0f);
    } else {
        for (std::size_t i = 0; i < frames; ++i) {
            const float v = m_volume.next();
            out[2 * i] = std::clamp(in[2 * i] * v, -1.0f, 1.0f);
            out[2 * i + 1] = std::clamp(in[2 * i + 1] * v, -1.0f, 1.0f);
        }
    }
    m_eq.process(out, frames, s.bass, s.mid, s.treble);
    m_left.apply(out, frames, 2);
    m_right.apply(out + 1, frames, 2);
    return true;
}
