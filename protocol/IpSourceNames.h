#pragma once

#include <array>
#include <cstdint>

namespace kelvaro {

constexpr int IpSourceCodeCount = 32;

// Display names of the IP-source codes 0-31 that devices report. Static storage: the table
// exists before the window is built and outlives it.
extern const std::array<const char*, IpSourceCodeCount> IpSourceNames;

// The name of the code in an IP-source byte as a device reports it: bits 5-7 are not part of it.
const char* IpSourceName(std::uint8_t sourceByte);

}  // namespace kelvaro
