#pragma once

// A scripted, recording stand-in for the link layer and the monotonic clock, for the
// address-conflict probe. Nothing leaves the process: sends are recorded, packets heard are
// played from a script, and time passes only when a receive waits.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LinkLayer.h"

namespace kelvaro::testing {

class FakeLinkLayer : public LinkLayer, public Clock {
public:
    // One packet heard (or a receive that fails, when empty), `afterMs` after the previous receive
    // returned, on interface `interfaceIndex`. A receive whose wait is shorter runs out, and the
    // packet stays queued for the next one, that much nearer.
    struct Heard {
        std::optional<std::vector<std::uint8_t>> packet;
        std::int64_t afterMs = 0;
        unsigned interfaceIndex = 0;
    };
    struct Sent {
        std::vector<std::uint8_t> bytes;
        unsigned interfaceIndex = 0;
        MacAddress to{};
        std::int64_t atMs = 0;
    };

    int openError = 0;                          // the errno OpenArpSocket fails with; 0: it opens
    std::map<unsigned, MacAddress> hardware;    // interfaces with an Ethernet address
    std::map<unsigned, Ipv4Address> addresses;  // interfaces with an IPv4 address of their own
    std::set<unsigned> sendFails;               // interfaces whose every send fails (ENETDOWN)
    std::int64_t nowMs = 5'000;
    std::deque<Heard> heard;

    std::vector<Sent> sent;
    std::vector<std::int32_t> receiveWaits;
    int opened = 0;
    int closed = 0;

    void Hear(const std::vector<std::uint8_t>& packet, unsigned interfaceIndex,
              std::int64_t afterMs = 0) {
        heard.push_back({packet, afterMs, interfaceIndex});
    }

    SocketHandle OpenArpSocket(int* error) override;
    std::optional<MacAddress> HardwareAddress(SocketHandle socket,
                                              unsigned interfaceIndex) override;
    std::optional<Ipv4Address> InterfaceAddress(SocketHandle socket,
                                                unsigned interfaceIndex) override;
    long SendArp(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                 unsigned interfaceIndex, const MacAddress& to) override;
    long ReceiveArp(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                    std::int32_t waitMs, unsigned* interfaceIndex) override;
    void CloseSocket(SocketHandle socket) override;

    std::int64_t NowMs() override { return nowMs; }
};

}  // namespace kelvaro::testing
