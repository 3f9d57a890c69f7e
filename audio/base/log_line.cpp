#include "audio/base/log_line.h"

#include "platform/log_text.h"

#include <QByteArray>

#include <cstdio>

namespace {

void write_line(std::FILE *stream, const QString &line)
{
    // Outside text in the line (device and zone names) cannot break it or forge another.
    const QByteArray bytes = log_text::escaped(line).toUtf8() + '\n';
    // One fwrite per line: stdio locks the stream, so concurrent lines do not interleave.
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void log_line(const QString &line)
{
    write_line(stdout, line);
}

void log_error_line(const QString &line)
{
    write_line(stderr, line);
}
