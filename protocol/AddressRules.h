#pragma once

// Checks of an address, mask and gateway beyond what the dotted-quad parser accepts. The window
// writes any four numbers; a device given a mask with holes, its subnet's own network or
// broadcast address, or a gateway it cannot reach is lost to the network after its reboot, so
// the command-line writes check for these before they send.

#include <optional>
#include <string>
#include <vector>

#include "SocketLayer.h"

namespace kelvaro {

// Ones from the top, then zeros only (0.0.0.0 and 255.255.255.255 included).
bool IsContiguousMask(const Ipv4Address& mask);

// Every rule that the values break, each as a short sentence ("mask 255.0.255.0 is not
// contiguous"); empty when they break none. A gateway of 0.0.0.0 means none and is not checked,
// and neither is a gateway that is not given. Masks of /31 and /32 have no network or broadcast
// address to avoid.
std::vector<std::string> AddressRuleProblems(const Ipv4Address& ip, const Ipv4Address& mask,
                                             const std::optional<Ipv4Address>& gateway);

// The dotted form of four address bytes.
std::string DottedQuad(const Ipv4Address& address);

}  // namespace kelvaro
