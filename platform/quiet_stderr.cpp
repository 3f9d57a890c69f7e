/*
 * Points descriptor 2 at /dev/null and later restores it from a duplicate.
 */
#include "platform/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

QuietStderr::QuietStderr()
{
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd < 0)
        return;
    m_saved = ::dup(2);
    if (m_saved >= 0)
        ::dup2(null_fd, 2);
    ::close(null_fd);
}

QuietStderr::~QuietStderr()
{
    // Negative when nothing was redirected, so there is nothing to restore.
    if (m_saved < 0)
        return;
    ::dup2(m_saved, 2);
    ::close(m_saved);
}
