#include "SteppedRealtimeClock.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<std::int64_t> offsetNs{0};

bool IsCalendarClock(clockid_t clock) {
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_TAI;
}

// The kernel's reading, bypassing the definitions below.
int SystemClock(clockid_t clock, timespec* now) {
    return static_cast<int>(syscall(SYS_clock_gettime, clock, now));
}

void Shift(timespec* now) {
    const std::int64_t ns =
        static_cast<std::int64_t>(now->tv_sec) * 1'000'000'000 + now->tv_nsec + offsetNs.load();
    now->tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    now->tv_nsec = static_cast<long>(ns % 1'000'000'000);
}

}  // namespace

// Defined by the executable, these win over the C library's for every caller in the process
// that reaches them through the dynamic linker, the program's own code included.
extern "C" int clock_gettime(clockid_t clock, timespec* now) noexcept {
    const int result = SystemClock(clock, now);
    if (result == 0 && IsCalendarClock(clock)) Shift(now);
    return result;
}

extern "C" int gettimeofday(struct timeval* now, void*) noexcept {
    timespec precise{};
    clock_gettime(CLOCK_REALTIME, &precise);
    now->tv_sec = precise.tv_sec;
    now->tv_usec = static_cast<suseconds_t>(precise.tv_nsec / 1000);
    return 0;
}

extern "C" time_t time(time_t* out) noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (out != nullptr) *out = now.tv_sec;
    return now.tv_sec;
}

namespace kelvaro::lab {

void StepRealtimeClock(std::int64_t offsetMs) { offsetNs = offsetMs * 1'000'000; }

std::int64_t SystemRealtimeMs() {
    timespec now{};
    SystemClock(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace kelvaro::lab
