#pragma once

// Limited broadcasts on Linux leave through the routing table, that is out of one interface only.
// To reach the devices on every segment the machine is attached to, a broadcast goes out once
// through each interface that can carry it.

#include <string>
#include <vector>

#include "SocketLayer.h"

namespace kelvaro {

// Why a broadcast cannot go out of `interface`, as a phrase that follows its name ("is down",
// "is loopback", "is point-to-point", "has no IPv4 address", "cannot broadcast"), or nullptr when
// it can: up, broadcast-capable, with an IPv4 address and an index, neither loopback nor
// point-to-point. The first reason in that order is the one given.
const char* WhyNotBroadcast(const NetworkInterface& interface);

// An interface that a broadcast goes out of: WhyNotBroadcast finds nothing against it.
bool CanBroadcast(const NetworkInterface& interface);

// The interfaces a broadcast goes out of, in the system's order: every one that can broadcast,
// or, when `names` is not empty, just those named. Raises Exception when a named interface does
// not exist or cannot broadcast.
std::vector<NetworkInterface> BroadcastInterfaces(SocketLayer& sockets,
                                                  const std::vector<std::string>& names = {});

// Sends the datagram to 255.255.255.255 at `port` once through each interface of `via`; with no
// interface at all, once by the routing table. An interface that has gone away since it was
// listed is passed over. Returns how many sends succeeded; `error`, when given, gets the errno of
// the last send that failed (0 when none did).
int BroadcastThrough(SocketLayer& sockets, SocketHandle socket, const std::uint8_t* data,
                     std::size_t size, std::uint16_t port, const std::vector<NetworkInterface>& via,
                     int* error = nullptr);

}  // namespace kelvaro
