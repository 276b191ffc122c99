#pragma once

// Time stamps of the steps of the program's start, for the benchmark: written only when the
// environment variable KELVARO_PHASES names a file, one line "NAME NANOSECONDS" per step on the
// monotonic clock. Unset, a mark costs one test of a flag read once (one getenv per process).

namespace kelvaro::phases {

// True when KELVARO_PHASES asked for the time stamps.
bool Enabled();
// Appends the step `name` (one word) with the time now.
void Mark(const char* name);

}  // namespace kelvaro::phases
