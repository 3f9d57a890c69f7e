#include "tests/support/source_recorder.h"

#include "tests/support/pulse_server.h"
#include "tests/support/wait_until.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace test_support {

SourceRecorder::SourceRecorder(const PulseServer &server, const QString &source, int rate,
                               int latency_ms, int channels)
    : _proc(std::make_unique<QProcess>()), _channels(std::size_t(channels)), _rate(rate)
{
    static int counter = 0;
    _file = server.home() + QStringLiteral("/rec-%1.raw").arg(++counter);
    _proc->setProcessEnvironment(server.client_environment());
    _proc->setStandardOutputFile(_file);
    QStringList args {QStringLiteral("--device=") + source,
                      QStringLiteral("--format=float32le"),
                      QStringLiteral("--rate=%1").arg(rate),
                      QStringLiteral("--channels=%1").arg(channels),
                      QStringLiteral("--raw"),
                      QStringLiteral("--latency-msec=%1").arg(latency_ms)};
    if (channels != 2)
        args << QStringLiteral("--no-remap") << QStringLiteral("--no-remix");
    _proc->start(QStringLiteral("parec"), args);
    _proc->waitForStarted(5000);
}

SourceRecorder::~SourceRecorder()
{
    stop();
    QFile::remove(_file);
}

bool SourceRecorder::started(int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        if (QFileInfo(_file).size() > 0)
            return true;
        if (_proc->state() == QProcess::NotRunning)
            return false;
        QThread::msleep(10);
    }
    return false;
}

std::vector<float> SourceRecorder::snapshot() const
{
    QFile f(_file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float) / _channels * _channels);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

std::size_t SourceRecorder::frames_now() const
{
    return std::size_t(QFileInfo(_file).size()) / (_channels * sizeof(float));
}

std::vector<float> SourceRecorder::tail(double seconds) const
{
    QFile f(_file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const qint64 frame_bytes = qint64(_channels * sizeof(float));
    const qint64 frames = f.size() / frame_bytes;
    const qint64 want = std::min(frames, qint64(std::llround(seconds * _rate)));
    if (!f.seek((frames - want) * frame_bytes))
        return {};
    const QByteArray bytes = f.read(want * frame_bytes);
    std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float) / _channels * _channels);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

bool SourceRecorder::sounding(double seconds, double rms_at_least) const
{
    const std::vector<float> last = tail(seconds);
    const std::size_t frames = last.size() / _channels;
    if (frames == 0 || frames < std::size_t(std::llround(seconds * _rate)))
        return false;
    const std::size_t window = std::max<std::size_t>(1, std::size_t(_rate / 100));
    for (std::size_t start = 0; start + window <= frames; start += window) {
        double sum = 0.0;
        for (std::size_t f = start; f < start + window; ++f)
            sum += double(last[f * _channels]) * last[f * _channels];
        if (std::sqrt(sum / double(window)) <= rms_at_least)
            return false;
    }
    return true;
}

bool SourceRecorder::played_out(float level, double quiet_s)
{
    QFile f(_file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const qint64 frame_bytes = qint64(_channels * sizeof(float));
    const qint64 end = f.size() / frame_bytes * frame_bytes;
    const qint64 quiet_bytes = std::llround(quiet_s * _rate) * frame_bytes;
    if (end < quiet_bytes)
        return false;
    // Everything new, and at least the last `quiet_s`.
    const qint64 from = std::min(qint64(_scanned), end - quiet_bytes);
    if (!f.seek(from))
        return false;
    const QByteArray bytes = f.read(end - from);
    std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    const std::size_t quiet_from = std::size_t(end - quiet_bytes - from) / sizeof(float);
    bool quiet = true;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) >= level) {
            _heard = true;
            if (i >= quiet_from)
                quiet = false;
        }
    }
    _scanned = std::size_t(end);
    return _heard && quiet;
}

bool wait_played_out(const std::vector<SourceRecorder *> &recorders,
                     std::chrono::milliseconds timeout)
{
    return wait_until(
        [&] {
            bool all = true;
            for (SourceRecorder *r : recorders)
                all = r->played_out() && all; // every recorder reads what is new each time
            return all;
        },
        timeout);
}

std::vector<float> SourceRecorder::stop()
{
    if (_proc->state() != QProcess::NotRunning) {
        _proc->terminate();
        if (!_proc->waitForFinished(2000))
            _proc->kill();
        _proc->waitForFinished(2000);
    }
    return snapshot();
}

} // namespace test_support
