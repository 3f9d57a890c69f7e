#pragma once

// Parks the process's standard error on /dev/null for its scope and puts it back after: for
// libraries that chatter on stderr while they initialise (audio back ends probing devices),
// chatter that is not this program's diagnostics. Best effort: when /dev/null cannot be opened,
// nothing changes. Not for concurrent use with other threads that write to stderr meanwhile.
class QuietStderr
{
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    int _saved = -1;
};
