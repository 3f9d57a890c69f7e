// How late this machine wakes a thread: a real-time thread (as the sound server's and the
// outputs' threads run) and an ordinary one each sleep 1 ms at a time for N seconds (default
// 60) and count how far past the millisecond they woke. A stall longer than an output's buffer
// is heard as a gap whatever the program does, so a click count is read beside these figures.
//
// Usage: bench_sleep_jitter [seconds]
#include "platform/thread_priority.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

struct Lateness
{
    double worst_ms = 0.0;
    int over_5 = 0, over_10 = 0, over_20 = 0;
    std::vector<double> big_at_s; // start times of wakes more than 10 ms late
};

Lateness measure(double seconds, bool real_time)
{
    using clock = std::chrono::steady_clock;
    if (real_time)
        raise_thread_priority();
    Lateness l;
    const auto start = clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (clock::now() < end) {
        const auto before = clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double late
            = std::chrono::duration<double, std::milli>(clock::now() - before).count() - 1.0;
        l.worst_ms = std::max(l.worst_ms, late);
        l.over_5 += late > 5.0;
        l.over_10 += late > 10.0;
        l.over_20 += late > 20.0;
        if (late > 10.0)
            l.big_at_s.push_back(std::chrono::duration<double>(before - start).count());
    }
    return l;
}

void print(const char *what, const Lateness &l)
{
    std::printf("%s thread: worst %.1f ms late; %d wakes over 5 ms, %d over 10 ms, %d over 20 ms\n",
                what, l.worst_ms, l.over_5, l.over_10, l.over_20);
    for (double at : l.big_at_s)
        std::printf("  over 10 ms at %.1f s\n", at);
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    Lateness real_time, ordinary;
    std::thread a([&] { real_time = measure(seconds, true); });
    std::thread b([&] { ordinary = measure(seconds, false); });
    a.join();
    b.join();
    std::printf("%.0f s of 1 ms sleeps\n", seconds);
    print("real-time", real_time);
    print("ordinary", ordinary);
    return 0;
}
