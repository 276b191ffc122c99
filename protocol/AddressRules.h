#pragma once

// Checks of an address, mask and gateway beyond what a parser accepts. The window writes any
// four numbers; a device given an address it cannot use, a mask with holes, its subnet's own
// network or broadcast address, or a gateway it cannot reach is lost to the network after its
// reboot, so the command-line writes check for these before they send.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SocketLayer.h"

namespace kelvaro {

// An address as one number, the first byte highest (198.18.0.1 is 0xC6120001), and back.
std::uint32_t ToNumber(const Ipv4Address& address);
Ipv4Address FromNumber(std::uint32_t number);

// Ones from the top, then zeros only (0.0.0.0 and 255.255.255.255 included).
bool IsContiguousMask(const Ipv4Address& mask);

// Whether `a` and `b` lie in one subnet of `mask`.
bool InOneSubnet(const Ipv4Address& a, const Ipv4Address& b, const Ipv4Address& mask);
// The last address of the subnet of `address` under `mask` (its broadcast address).
Ipv4Address SubnetBroadcast(const Ipv4Address& address, const Ipv4Address& mask);

// The number of one bits of a mask: 24 for 255.255.255.0 (meant for contiguous masks).
int PrefixLength(const Ipv4Address& mask);
// The contiguous mask of `length` ones, 0 to 32 (24 gives 255.255.255.0).
Ipv4Address MaskOfPrefix(int length);

// Every rule that the values break, each as a short sentence that names the rule ("mask
// 255.0.255.0 is not contiguous"); empty when they break none:
//  - the address is not in 0.0.0.0/8 ("this network"), 127.0.0.0/8 (loopback) or 224.0.0.0 and
//    above (multicast, reserved, the limited broadcast);
//  - the mask is contiguous and neither 0.0.0.0 nor 255.255.255.255;
//  - the address is neither its subnet's network nor its broadcast address (a /31 has neither);
//  - a gateway lies inside the subnet and is neither its network nor its broadcast address.
// A gateway of 0.0.0.0 means none and is not checked, and neither is a gateway not given.
std::vector<std::string> AddressRuleProblems(const Ipv4Address& ip, const Ipv4Address& mask,
                                             const std::optional<Ipv4Address>& gateway);

}  // namespace kelvaro
