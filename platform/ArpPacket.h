#pragma once

// ARP for IPv4 over Ethernet, as the address-conflict probe uses it: the packet as it follows
// the Ethernet header (the link layer adds and strips that header).
//
//   offset  size  field
//        0     2  hardware type: 1, Ethernet
//        2     2  protocol type: 0x0800, IPv4
//        4     1  hardware address length: 6
//        5     1  protocol address length: 4
//        6     2  operation: 1 request, 2 reply
//        8     6  sender hardware address
//       14     4  sender IPv4 address (0.0.0.0 in a probe: the prober holds no address yet)
//       18     6  target hardware address (zeros in a request)
//       24     4  target IPv4 address
//
// Numbers are big-endian. A packet received may carry padding up to the Ethernet minimum behind
// its 28 bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "SocketLayer.h"

namespace kelvaro {

using MacAddress = std::array<std::uint8_t, 6>;

constexpr std::size_t ArpPacketSize = 28;
constexpr std::uint16_t ArpRequest = 1;
constexpr std::uint16_t ArpReply = 2;
constexpr MacAddress BroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct ArpPacket {
    std::uint16_t operation = ArpRequest;
    MacAddress senderMac{};
    Ipv4Address senderIp{};
    MacAddress targetMac{};
    Ipv4Address targetIp{};
    bool operator==(const ArpPacket&) const = default;
};

using ArpBytes = std::array<std::uint8_t, ArpPacketSize>;

ArpBytes EncodeArp(const ArpPacket& packet);

// The probe for `address` from an interface whose hardware address is `own`: a request with a
// zero sender address, so that no host's ARP cache learns the address from it, and a zero target
// hardware address.
ArpPacket ProbeFor(const Ipv4Address& address, const MacAddress& own);

// The packet in `size` bytes at `data`, or nullopt when they are fewer than 28 or are no IPv4 ARP
// over Ethernet: another hardware or protocol type or address length, or an operation other than
// request and reply. Bytes behind the 28 are padding and not read.
std::optional<ArpPacket> DecodeArp(const std::uint8_t* data, std::size_t size);

// The address whose holder `packet` shows, or nullopt when it shows none:
//  - a request or reply from a host that holds an address names it as its sender address;
//  - a probe (a request with a zero sender address) names the address its sender is about to
//    take, which is as good as held.
// A sender hardware address of zero, or a group address (its first byte odd), is no host's, and a
// reply with a zero sender address claims nothing.
std::optional<Ipv4Address> ClaimedAddress(const ArpPacket& packet);

}  // namespace kelvaro
