#include "audio/transport/zone_ring.h"

#include <algorithm>
#include <cstring>

ZoneRing::ZoneRing(std::size_t blocks, std::size_t frames)
    : _frames(frames * 2), _marks(std::max<std::size_t>(blocks, 1)), _capacity(frames)
{ }

bool ZoneRing::try_push(const float *in, std::size_t frames, std::int64_t push_ns)
{
    if (frames == 0)
        return true;
    std::lock_guard lock(_push_mutex);
    const std::uint64_t written = _written.load(std::memory_order_relaxed);
    const std::uint64_t read = _read.load(std::memory_order_acquire);
    const std::uint64_t marks = _marks_written.load(std::memory_order_relaxed);
    if (written - read + frames > _capacity
        || marks - _marks_read.load(std::memory_order_acquire) >= _marks.size())
        return false;
    const std::size_t at = std::size_t(written % _capacity);
    const std::size_t first = std::min(frames, _capacity - at);
    std::memcpy(&_frames[2 * at], in, first * 2 * sizeof(float));
    std::memcpy(_frames.data(), in + 2 * first, (frames - first) * 2 * sizeof(float));
    _marks[std::size_t(marks % _marks.size())] = {written + frames, push_ns};
    _written.store(written + frames, std::memory_order_release);
    _marks_written.store(marks + 1, std::memory_order_release);
    return true;
}

std::size_t ZoneRing::frames_available() const
{
    return std::size_t(_written.load(std::memory_order_acquire)
                       - _read.load(std::memory_order_acquire));
}

std::size_t ZoneRing::size() const
{
    return std::size_t(_marks_written.load(std::memory_order_acquire)
                       - _marks_read.load(std::memory_order_acquire));
}

const float *ZoneRing::read_span(std::size_t &count) const
{
    const std::uint64_t read = _read.load(std::memory_order_relaxed);
    const std::size_t waiting = std::size_t(_written.load(std::memory_order_acquire) - read);
    const std::size_t at = std::size_t(read % _capacity);
    count = std::min(waiting, _capacity - at);
    return &_frames[2 * at];
}

void ZoneRing::advance(std::size_t frames)
{
    const std::uint64_t read = _read.load(std::memory_order_relaxed) + frames;
    // Marks of blocks read to their end are released with the frames.
    std::uint64_t marks = _marks_read.load(std::memory_order_relaxed);
    const std::uint64_t marks_end = _marks_written.load(std::memory_order_acquire);
    while (marks < marks_end && _marks[std::size_t(marks % _marks.size())].end <= read)
        ++marks;
    _read.store(read, std::memory_order_release);
    _marks_read.store(marks, std::memory_order_release);
}

const ZoneRing::Mark *ZoneRing::mark_at_read() const
{
    const std::uint64_t marks = _marks_read.load(std::memory_order_relaxed);
    if (marks == _marks_written.load(std::memory_order_acquire))
        return nullptr;
    return &_marks[std::size_t(marks % _marks.size())];
}

bool ZoneRing::read_stamp(double back, double &ns) const
{
    const Mark *mark = mark_at_read();
    if (!mark)
        return false;
    const double read = double(_read.load(std::memory_order_relaxed)) - back;
    ns = double(mark->push_ns) - (double(mark->end) - read) * 1e9 / SAMPLE_RATE;
    return true;
}

ZoneRing::Pop ZoneRing::try_pop(AudioBlock &out)
{
    const Mark *mark = mark_at_read();
    if (!mark)
        return Pop::Empty;
    const std::size_t frames = std::size_t(mark->end - _read.load(std::memory_order_relaxed));
    out.resize(frames * 2);
    std::size_t done = 0;
    while (done < frames) {
        std::size_t n = 0;
        const float *span = read_span(n);
        n = std::min(n, frames - done);
        std::memcpy(out.data() + 2 * done, span, n * 2 * sizeof(float));
        advance(n);
        done += n;
    }
    return Pop::Block;
}
