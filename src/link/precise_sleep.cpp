/*
 * Outside Windows, turns a duration into a fixed end time and waits for it; on Windows it is a
 * plain relative sleep.
 */
#include "link/precise_sleep.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace kalvix {
namespace {

void lowerTimerSlackOnce() {
#ifdef __linux__
    thread_local bool lowered = false;
    if (!lowered) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        lowered = true;
    }
#endif
}

}  // namespace

void sleepPrecisely(double seconds) {
    if (seconds <= 0.0) return;
#ifdef _WIN32
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
#else
    lowerTimerSlackOnce();
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto nanos = static_cast<long long>(seconds * 1e9);
    deadline.tv_sec += static_cast<time_t>(nanos / 1000000000LL);
    deadline.tv_nsec += static_cast<long>(nanos % 1000000000LL);
    // Both nanosecond parts are below one second, so one carry is enough: 10.7 s plus 1.5 s gives
    // 11 s and 1200000000 ns, then 12.2 s.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    // The end time is absolute, so waiting again after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
#endif
}

}  // namespace kalvix
