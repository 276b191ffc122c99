#pragma once

#include <array>

namespace kelvaro {

constexpr int IpSourceCodeCount = 32;

// Display names of the IP-source codes 0-31 that devices report. Static storage: the table
// exists before the window is built and outlives it.
extern const std::array<const char*, IpSourceCodeCount> IpSourceNames;

}  // namespace kelvaro
