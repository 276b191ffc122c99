// The kernel's side of the search socket's junk filter, between two sockets of the lab's host
// namespace (198.18.0.1 to itself): what a classic BPF filter on a UDP socket sees, and that the
// Founded filter passes exactly what the search keeps, whole.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ConfigDatagram.h"
#include "LabDevice.h"
#include "OwnedSocket.h"
#include "PacketInfo.h"

namespace kelvaro::lab {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Ipv4Address HostIp{198, 18, 0, 1};

OwnedSocket BoundSocket() {
    OwnedSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    std::memcpy(&local.sin_addr.s_addr, HostIp.data(), 4);
    if (!socket.IsOpen() ||
        ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return OwnedSocket();
    const int buffer = 4 * 1024 * 1024;
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    return socket;
}

std::uint16_t PortOf(const OwnedSocket& socket) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

// The lengths of the datagrams that reach `receiver`, in order, up to and including the first
// one of `endLength` bytes (sent last, so that everything before it has been through the filter).
std::vector<std::size_t> ReceivedUntil(const OwnedSocket& receiver, std::size_t endLength) {
    std::vector<std::size_t> lengths;
    std::vector<std::uint8_t> buffer(256);
    for (;;) {
        pollfd ready{receiver.Get(), POLLIN, 0};
        if (::poll(&ready, 1, 10'000) <= 0) {
            ADD_FAILURE() << "the last datagram did not arrive";
            return lengths;
        }
        const long length = ReceiveWithPacketInfo(receiver.Get(), buffer.data(), buffer.size(),
                                                  MSG_TRUNC | MSG_DONTWAIT, nullptr);
        if (length < 0) continue;
        lengths.push_back(static_cast<std::size_t>(length));
        if (static_cast<std::size_t>(length) == endLength) return lengths;
    }
}

void Send(const OwnedSocket& sender, const Bytes& datagram, std::uint16_t port) {
    ASSERT_EQ(SendWithPacketInfo(sender.Get(), datagram.data(), datagram.size(), {HostIp, port}),
              static_cast<long>(datagram.size()));
}

// On a UDP socket the filter runs on the datagram from its UDP header on: a filter that loads
// the 16-bit word at offset 0 reads the source port, and the one at offset 2 the destination
// port. (Were offset 0 the payload, a one-byte datagram would end the program at the load and be
// dropped.)
TEST(SocketFilterLab, FilterOfAUdpSocketSeesTheUdpHeaderFirst) {
    REQUIRE_LAB();
    const OwnedSocket sender = BoundSocket();
    const OwnedSocket receiver = BoundSocket();
    ASSERT_TRUE(sender.IsOpen() && receiver.IsOpen());
    const std::uint16_t from = PortOf(sender);
    const std::uint16_t to = PortOf(receiver);
    const std::vector<sock_filter> portsOnly = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0),  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, from, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 2),  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, to, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFU), BPF_STMT(BPF_RET | BPF_K, 0),
    };
    ASSERT_EQ(AttachSocketFilter(receiver.Get(), portsOnly), 0);
    Send(sender, Bytes{'x'}, to);
    EXPECT_EQ(ReceivedUntil(receiver, 1), std::vector<std::size_t>{1});
}

Bytes WithHeader(std::size_t size) {
    Bytes datagram(size, 0x5A);
    std::copy_n(FoundedHeader.begin(), std::min(size, FoundedHeaderSize), datagram.begin());
    return datagram;
}

// The search's filter passes what IsFoundedReply accepts, at every length up to the largest
// datagram, whole (MSG_TRUNC gives the real length), and drops everything else.
TEST(SocketFilterLab, FoundedFilterPassesFoundedRepliesWholeAndDropsTheRest) {
    REQUIRE_LAB();
    const OwnedSocket sender = BoundSocket();
    const OwnedSocket receiver = BoundSocket();
    ASSERT_TRUE(sender.IsOpen() && receiver.IsOpen());
    const std::uint16_t to = PortOf(receiver);
    ASSERT_EQ(AttachSocketFilter(receiver.Get(),
                                 UdpPayloadPrefixFilter(FoundedHeader.data(), FoundedHeaderSize)),
              0);

    Bytes lastByteChanged = WithHeader(DatagramSize);
    lastByteChanged[FoundedHeaderSize - 1] = 1;
    Bytes firstByteChanged = WithHeader(DatagramSize);
    firstByteChanged[0] ^= 0x20;
    const std::vector<Bytes> dropped = {Bytes{},
                                        WithHeader(1),
                                        WithHeader(23),
                                        Bytes(DatagramSize, 0x41),
                                        lastByteChanged,
                                        firstByteChanged,
                                        Bytes(SearchRequest.begin(), SearchRequest.end())};
    const std::vector<std::size_t> passed = {24, 25, 127, 128, 129, 3000, 64000, 64001, 65507};
    for (std::size_t i = 0; i < passed.size(); ++i) {
        Send(sender, dropped[i % dropped.size()], to);
        Send(sender, WithHeader(passed[i]), to);
    }
    constexpr std::size_t End = 200;  // a length that no row above has
    Send(sender, WithHeader(End), to);

    std::vector<std::size_t> expected = passed;
    expected.push_back(End);
    EXPECT_EQ(ReceivedUntil(receiver, End), expected);
}

}  // namespace
}  // namespace kelvaro::lab
