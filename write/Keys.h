#pragma once

// Keys under which the writes index devices, rows and replies, so that a run of thousands of
// devices looks at each of them a bounded number of times.

#include <cstdint>

#include "DeviceRecord.h"
#include "SocketLayer.h"

namespace kelvaro::write {

inline std::uint64_t MacKey(const MacAddress& mac) {
    std::uint64_t key = 0;
    for (const std::uint8_t byte : mac) key = key << 8 | byte;
    return key;
}

inline std::uint32_t AddressKey(const Ipv4Address& address) {
    std::uint32_t key = 0;
    for (const std::uint8_t byte : address) key = key << 8 | byte;
    return key;
}

}  // namespace kelvaro::write
