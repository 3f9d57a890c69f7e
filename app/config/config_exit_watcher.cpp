#include "app/config/config_exit_watcher.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int WATCHED[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1}; // [0] written by the handler, [1] read on the GUI thread
std::atomic<bool> g_active {false};
std::atomic<int> g_pending[3]; // per watched signal: received and not yet handled
struct sigaction g_previous[3];

int slot_of(int signal_number)
{
    for (int i = 0; i < 3; ++i)
        if (WATCHED[i] == signal_number)
            return i;
    return -1;
}

extern "C" void on_signal(int signal_number)
{
    const int saved_errno = errno;
    const int slot = slot_of(signal_number);
    if (slot >= 0 && g_pending[slot].fetch_add(1) > 0) {
        // Asked again: end now, without waiting for the GUI thread.
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    } else {
        const char byte = char(signal_number);
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[0], &byte, 1);
    }
    errno = saved_errno;
}

} // namespace

ConfigExitWatcher::ConfigExitWatcher(QObject *parent) : QObject(parent)
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, &ConfigExitWatcher::session_ending);

    bool expected = false;
    if (!g_active.compare_exchange_strong(expected, true))
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        g_active = false;
        return;
    }
    ::fcntl(g_pipe[0], F_SETFL, ::fcntl(g_pipe[0], F_GETFL) | O_NONBLOCK);
    _notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &ConfigExitWatcher::read_signal);

    for (int i = 0; i < 3; ++i) {
        g_pending[i] = 0;
        // A signal ignored by whoever started us (nohup, a shell's background job) stays so.
        ::sigaction(WATCHED[i], nullptr, &g_previous[i]);
        if (g_previous[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(WATCHED[i], &action, nullptr);
    }
    _installed = true;
}

ConfigExitWatcher::~ConfigExitWatcher()
{
    if (!_installed)
        return;
    for (int i = 0; i < 3; ++i)
        ::sigaction(WATCHED[i], &g_previous[i], nullptr);
    delete _notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_active = false;
}

void ConfigExitWatcher::read_signal()
{
    char byte = 0;
    if (::read(g_pipe[1], &byte, 1) != 1)
        return;
    const int signal_number = static_cast<unsigned char>(byte);
    emit termination_requested(signal_number);
}
