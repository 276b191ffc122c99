#pragma once

// Datagrams with their packet information (IP_PKTINFO), over a plain socket descriptor: the one
// place that builds the control data of a send and reads it back on a receive. The socket layer,
// the device simulator and the benchmark's responder all go through here. No Qt.

#include <linux/filter.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SocketLayer.h"

namespace kelvaro {

// The system's form of an IPv4 endpoint.
sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint);

// Turns on the packet information of every later receive on `fd`: arrival interface and
// destination address. 0, or -1 with errno set.
int EnablePacketInfo(int fd);

// Sends one datagram to `to`. `interfaceIndex` names the interface it leaves by (0: the routing
// table picks), and `source` its source address (AnyAddress: the interface's own; another address
// must be local, or the socket transparent). A limited broadcast then leaves through the named
// interface rather than the default route's, without the privilege SO_BINDTODEVICE needs.
// Bytes sent, or -1 with errno set.
long SendWithPacketInfo(int fd, const std::uint8_t* data, std::size_t size, const Ipv4Endpoint& to,
                        unsigned interfaceIndex = 0, const Ipv4Address& source = AnyAddress);

// Receives one datagram into `buffer`; `flags` go to recvmsg as they are. With MSG_TRUNC the
// result is the datagram's real length even when only `capacity` bytes of it were stored. Fills
// `arrival` (when given) with the sender, arrival interface and destination address (zero where
// the system said nothing). Bytes, or -1 with errno set; EINTR is retried.
long ReceiveWithPacketInfo(int fd, std::uint8_t* buffer, std::size_t capacity, int flags,
                           Arrival* arrival);

// The most datagrams one ReceiveBatchWithPacketInfo call takes.
constexpr int MaxReceiveBatch = 64;

// Takes up to `count` (at most MaxReceiveBatch) datagrams with one recvmmsg call: slot i gets the
// real length (MSG_TRUNC), the arrival, and the first min(length, headBytes) bytes at
// heads + i * headBytes. `flags` go to recvmmsg besides MSG_TRUNC (MSG_DONTWAIT, say). The number
// taken, or -1 with errno set (EAGAIN: none was waiting).
int ReceiveBatchWithPacketInfo(int fd, std::uint8_t* heads, std::size_t headBytes,
                               ReceivedDatagram* slots, int count, int flags);

// The longest prefix a payload filter compares.
constexpr std::size_t MaxFilterPrefix = 64;

// A classic BPF program for a UDP socket that passes, whole, each datagram whose payload begins
// with the `size` bytes at `prefix`, and drops every other one (a shorter one too). On a UDP
// socket the kernel runs the filter on the datagram from its UDP header on, so the payload starts
// at offset 8 (the lab proves it). Empty when `size` exceeds MaxFilterPrefix.
std::vector<sock_filter> UdpPayloadPrefixFilter(const std::uint8_t* prefix, std::size_t size);

// Attaches `program` to `fd` (SO_ATTACH_FILTER). 0, or -1 with errno set.
int AttachSocketFilter(int fd, const std::vector<sock_filter>& program);

}  // namespace kelvaro
