#include "platform/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

QuietStderr::QuietStderr()
{
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd < 0)
        return;
    _saved = ::dup(2);
    if (_saved >= 0)
        ::dup2(null_fd, 2);
    ::close(null_fd);
}

QuietStderr::~QuietStderr()
{
    if (_saved < 0)
        return;
    ::dup2(_saved, 2);
    ::close(_saved);
}
