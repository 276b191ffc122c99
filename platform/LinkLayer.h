#pragma once

// The link-layer calls of the address-conflict probe: ARP packets sent out of a given interface
// and heard on any. The production layer is a Linux packet socket, which needs root or
// CAP_NET_RAW; tests put a scripted fake behind the same interface.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ArpPacket.h"
#include "SocketLayer.h"

namespace kelvaro {

// What ReceiveArp returns when no packet came: the wait ran out, or the call failed (and would
// fail again at once).
constexpr long ArpWaitRanOut = -1;
constexpr long ArpReceiveFailed = -2;

class LinkLayer {
public:
    virtual ~LinkLayer() = default;

    // A socket that sends ARP and hears the ARP of every interface, or InvalidSocket with the
    // errno in `error` (EPERM or EACCES without the privilege).
    virtual SocketHandle OpenArpSocket(int* error) = 0;
    // The Ethernet address of interface `interfaceIndex`, or nullopt when it has none (another
    // kind of link, or the interface has gone).
    virtual std::optional<MacAddress> HardwareAddress(SocketHandle socket,
                                                      unsigned interfaceIndex) = 0;
    // The interface's own IPv4 address (its first), or nullopt when it has none.
    virtual std::optional<Ipv4Address> InterfaceAddress(SocketHandle socket,
                                                        unsigned interfaceIndex) = 0;
    // Sends `size` bytes of ARP out of interface `interfaceIndex` to the link address `to`
    // (the link layer adds its header). Bytes sent, or -1 with errno set.
    virtual long SendArp(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                         unsigned interfaceIndex, const MacAddress& to) = 0;
    // Waits at most `waitMs` for one ARP packet that came in from the link; what this machine
    // sends itself is passed over. Bytes stored (at most `capacity`: the rest of a longer packet
    // is lost), ArpWaitRanOut, or ArpReceiveFailed with errno set. `interfaceIndex` gets the
    // interface it came in on.
    virtual long ReceiveArp(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                            std::int32_t waitMs, unsigned* interfaceIndex) = 0;
    virtual void CloseSocket(SocketHandle socket) = 0;
    // Called on the thread that will start the threads that probe, before it starts them: a
    // privilege the layer needs is taken up there and given up for every later thread.
    virtual void PrepareForThreads() {}
};

// The machine's own link layer: a Linux packet socket for ARP.
LinkLayer& SystemLinkLayer();

}  // namespace kelvaro
