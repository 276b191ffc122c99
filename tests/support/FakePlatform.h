#pragma once

// A scripted, recording stand-in for the socket layer and the monotonic clock. No datagram leaves
// the process: sends are recorded, receives are played from a script, and time passes only when
// a receive waits.

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "SocketLayer.h"

namespace kelvaro::testing {

std::string ToString(const Ipv4Endpoint& endpoint);

class FakePlatform : public SocketLayer, public Clock {
public:
    // One scripted receive: a datagram (or a failed call when empty) that becomes available
    // `afterMs` after the previous receive returned. A receive whose wait is shorter than that
    // runs out, and the datagram stays queued for the next one, that much nearer.
    struct Receive {
        std::optional<std::vector<std::uint8_t>> datagram;
        Ipv4Endpoint from{{198, 18, 0, 10}, 5002};
        std::int64_t afterMs = 0;
        unsigned interfaceIndex = 0;
        Ipv4Address destination{};
    };
    struct Sent {
        SocketHandle socket;
        std::vector<std::uint8_t> bytes;
        Ipv4Endpoint to;
        std::string via;  // the interface it was sent through; empty: by the routing table
    };
    // An interface as ListInterfaces reports it; one that vanishes fails every send through it.
    struct Interface {
        NetworkInterface listed;
        bool vanishes = false;
    };

    bool startupFails = false;
    bool socketFails = false;
    bool bindFails = false;
    bool routeFails = false;  // a send by the routing table fails: no route (ENETUNREACH)
    // The fake never filters: every datagram reaches the program, as where the system cannot
    // attach a filter. Recorded, and answered with success unless told otherwise.
    bool filterFails = false;
    std::int64_t nowMs = 1'700'000'000'950;
    std::deque<Receive> receives;
    std::vector<Interface> interfaces;

    std::vector<std::string>
        calls;  // every call in order, e.g. "SetOption 7 ReceiveTimeoutMs 1000"
    std::vector<Sent> sent;
    std::vector<std::int32_t> receiveWaits;  // the wait each receive was given
    int startups = 0;
    int cleanups = 0;
    int openSockets = 0;

    // The echo library a window on this platform loads; none unless a test attaches one, so
    // that no fake ever reaches the real library.
    EchoLibraryLoader* echoLibrary = nullptr;

    Platform platform{*this, *this, attachedEchoLibrary_};

    void QueueDatagram(std::vector<std::uint8_t> bytes, std::int64_t afterMs = 0,
                       Ipv4Endpoint from = {{198, 18, 0, 10}, 5002}, unsigned interfaceIndex = 0,
                       Ipv4Address destination = AnyAddress) {
        receives.push_back({std::move(bytes), from, afterMs, interfaceIndex, destination});
    }
    void QueueFailure(std::int64_t afterMs = 0) { receives.push_back({std::nullopt, {}, afterMs}); }
    // An interface that can broadcast: up, broadcast, IPv4, neither loopback nor point-to-point;
    // `address` is its only IPv4 address.
    static NetworkInterface Ethernet(const std::string& name, unsigned index, Ipv4Address address);
    int ReceiveCalls() const;

    bool Startup() override;
    void Cleanup() override;
    SocketHandle OpenUdpSocket() override;
    int Bind(SocketHandle socket, const Ipv4Endpoint& local) override;
    int SetOption(SocketHandle socket, SocketOption option, std::int32_t value) override;
    long SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                const Ipv4Endpoint& to) override;
    long SendVia(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                 const Ipv4Endpoint& to, const NetworkInterface& via) override;
    long ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                     std::int32_t waitMs, Arrival* arrival) override;
    int AttachPrefixFilter(SocketHandle socket, const std::uint8_t* prefix,
                           std::size_t size) override;
    void CloseSocket(SocketHandle socket) override;
    std::vector<NetworkInterface> ListInterfaces() override;
    std::int64_t NowMs() override;

private:
    class AttachedEchoLibrary final : public EchoLibraryLoader {
    public:
        explicit AttachedEchoLibrary(const FakePlatform& owner) : owner_(owner) {}
        void* Load() override;
        void* FindEntry(void* module, const char* name) override;
        void Free(void* module) override;
        std::uint8_t* AllocateReplyBuffer(std::size_t size) override;
        void FreeReplyBuffer(std::uint8_t* buffer) override;

    private:
        const FakePlatform& owner_;
    };

    SocketHandle nextSocket_ = 7;
    AttachedEchoLibrary attachedEchoLibrary_{*this};
};

}  // namespace kelvaro::testing
