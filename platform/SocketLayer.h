#pragma once

// The socket layer: the handful of datagram calls the program makes, in the shape it makes them.
// The production layer sits on POSIX sockets; tests put a scripted fake behind the same interface.

#include <array>
#include <cstddef>
#include <cstdint>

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
    Broadcast,         // SO_BROADCAST, 0 or 1
    ReceiveTimeoutMs,  // SO_RCVTIMEO in milliseconds
    SendTimeoutMs,     // SO_SNDTIMEO in milliseconds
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
    // 0 on success, -1 on failure.
    virtual int Bind(SocketHandle socket, const Ipv4Endpoint& local) = 0;
    // 0 on success, -1 on failure.
    virtual int SetOption(SocketHandle socket, SocketOption option, std::int32_t value) = 0;
    // Bytes sent, or -1.
    virtual long SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                        const Ipv4Endpoint& to) = 0;
    // Bytes received (0 is a valid empty datagram), or -1 when the call failed, timed out, or
    // the datagram did not fit into `capacity` (such a datagram is consumed and lost).
    virtual long ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                             Ipv4Endpoint* from) = 0;
    virtual void CloseSocket(SocketHandle socket) = 0;
};

// The calendar clock in whole seconds, as time() reads it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t NowSeconds() = 0;
};

// What a network handler needs of the machine.
struct Platform {
    SocketLayer& sockets;
    Clock& clock;
    EchoLibraryLoader& echoLibrary;
};

// The real machine: POSIX sockets, time() and the echo library beside the program.
Platform& SystemPlatform();

}  // namespace kelvaro
