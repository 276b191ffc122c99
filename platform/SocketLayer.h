#pragma once

// The socket layer: the handful of datagram calls the program makes, in the shape it makes them.
// The production layer sits on POSIX sockets; tests put a scripted fake behind the same interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "EchoLibraryLoader.h"

namespace kelvaro {

using SocketHandle = int;
constexpr SocketHandle InvalidSocket = -1;

using Ipv4Address = std::array<std::uint8_t, 4>;  // first byte = first number of the dotted form

struct Ipv4Endpoint {
    Ipv4Address address{};
    std::uint16_t port = 0;  // host order
    bool operator==(const Ipv4Endpoint&) const = default;
};

constexpr Ipv4Address AnyAddress{0, 0, 0, 0};
constexpr Ipv4Address LimitedBroadcast{255, 255, 255, 255};

enum class SocketOption {
    Broadcast,           // SO_BROADCAST, 0 or 1
    ReceiveTimeoutMs,    // SO_RCVTIMEO in milliseconds
    SendTimeoutMs,       // SO_SNDTIMEO in milliseconds
    ReceiveBufferBytes,  // as much of this as the system grants (SO_RCVBUFFORCE, else SO_RCVBUF)
};

// One network interface as the system lists it at the moment of asking. A second address on the
// same interface (a labelled one such as eth0:sec) belongs to the same interface, not a new one.
struct NetworkInterface {
    std::string name;  // the interface's own name, never an address label
    unsigned index = 0;
    bool hasIpv4 = false;
    Ipv4Address address{};               // its first IPv4 address, when it has one
    std::vector<Ipv4Address> addresses;  // every IPv4 address it holds, the first one first
    bool up = false;
    bool broadcast = false;
    bool loopback = false;
    bool pointToPoint = false;
    bool operator==(const NetworkInterface&) const = default;
};

// Where a received datagram came from, the interface it arrived on (0 when unknown) and the
// address it was sent to (AnyAddress when unknown). With two interfaces on one segment a reply
// may arrive on the other interface than the one its request left by: its destination still
// names the address the request came from.
struct Arrival {
    Ipv4Endpoint from;
    unsigned interfaceIndex = 0;
    Ipv4Address destination{};
};

// One datagram of a batch: its real length (which may exceed what was stored of it) and where it
// came from.
struct ReceivedDatagram {
    std::size_t length = 0;
    Arrival arrival;
};

class SocketLayer {
public:
    virtual ~SocketLayer() = default;

    // Starts one use of the socket library. False when it cannot be started.
    virtual bool Startup() = 0;
    // Ends one use begun by Startup (also called once after a failed Startup).
    virtual void Cleanup() = 0;

    // An IPv4 UDP socket, or InvalidSocket.
    virtual SocketHandle OpenUdpSocket() = 0;
    // 0 on success, -1 on failure (the port is taken, for one).
    virtual int Bind(SocketHandle socket, const Ipv4Endpoint& local) = 0;
    // 0 on success, -1 on failure.
    virtual int SetOption(SocketHandle socket, SocketOption option, std::int32_t value) = 0;
    // Bytes sent, or -1. The system's routing table picks the interface.
    virtual long SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                        const Ipv4Endpoint& to) = 0;
    // Bytes sent out of interface `via`, or -1 (also when the interface has gone away).
    virtual long SendVia(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                         const Ipv4Endpoint& to, const NetworkInterface& via) = 0;
    // Waits at most `waitMs` for one datagram. Bytes received (0 is a valid empty datagram), or
    // -1 when the call failed, the wait ran out, or the datagram did not fit into `capacity`
    // (such a datagram is consumed and lost).
    virtual long ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                             std::int32_t waitMs, Arrival* arrival) = 0;
    // Waits at most `waitMs` for a datagram, then takes it and those already queued behind it,
    // at most `count`. Slot i gets the datagram's real length and arrival, and its first
    // min(length, headBytes) bytes at heads + i * headBytes. A datagram longer than `maxLength`
    // is consumed and not reported, as ReceiveFrom loses it. Returns the number of slots filled
    // (0 when every datagram taken was too long), or -1 when the call failed or the wait ran
    // out. The default takes one datagram through ReceiveFrom.
    virtual int ReceiveBatch(SocketHandle socket, std::uint8_t* heads, std::size_t headBytes,
                             ReceivedDatagram* slots, int count, std::size_t maxLength,
                             std::int32_t waitMs);
    // Lets the system drop, before it is queued, every datagram whose payload does not begin
    // with the `size` bytes at `prefix`. 0 when the filter is in place; -1 when it is not (the
    // default), and then every datagram is delivered as before.
    virtual int AttachPrefixFilter(SocketHandle socket, const std::uint8_t* prefix,
                                   std::size_t size);
    virtual void CloseSocket(SocketHandle socket) = 0;

    // Every network interface of the machine, read afresh at each call.
    virtual std::vector<NetworkInterface> ListInterfaces() = 0;
};

// A monotonic clock in milliseconds: it never steps when the calendar clock is set.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t NowMs() = 0;
};

class LinkLayer;

// What a network handler needs of the machine.
struct Platform {
    SocketLayer& sockets;
    Clock& clock;
    EchoLibraryLoader& echoLibrary;
    // The ARP of the address-conflict probe; none on a platform that cannot probe (a test's),
    // and then no address is probed.
    LinkLayer* link = nullptr;
};

// The real machine: POSIX sockets, the monotonic clock and the echo library (from the package's
// private folder for an installed program, else from the program's own folder).
Platform& SystemPlatform();

// Closes a socket on every way out of the scope that opened it.
class SocketCloser {
public:
    SocketCloser(SocketLayer& sockets, SocketHandle socket) : sockets_(sockets), socket_(socket) {}
    ~SocketCloser() { sockets_.CloseSocket(socket_); }
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;

private:
    SocketLayer& sockets_;
    SocketHandle socket_;
};

}  // namespace kelvaro
