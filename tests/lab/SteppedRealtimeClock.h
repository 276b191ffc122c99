#pragma once

// The calendar clock of this test program, as a step of the system's clock (NTP, a person with
// `date -s`) would show it, without touching the machine's clock: the program's own definitions
// of time, gettimeofday and clock_gettime take the place of the C library's and add an offset to
// CLOCK_REALTIME and its kin. The monotonic clocks are left as they are.

#include <cstdint>

namespace kelvaro::lab {

// From now on the calendar clock reads `offsetMs` away from the system's (negative: back).
void StepRealtimeClock(std::int64_t offsetMs);

// The system's calendar clock in milliseconds, unaffected by any step.
std::int64_t SystemRealtimeMs();

}  // namespace kelvaro::lab
