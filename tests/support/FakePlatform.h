#pragma once

// A scripted, recording stand-in for the socket layer and the clock. No datagram leaves the
// process: sends are recorded, receives are played from a script.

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
    // One scripted receive: a datagram (or a failed/timed-out call when empty), delivered after
    // the clock moved on by `advanceSeconds`.
    struct Receive {
        std::optional<std::vector<std::uint8_t>> datagram;
        Ipv4Endpoint from{{198, 18, 0, 10}, 5002};
        std::int64_t advanceSeconds = 0;
    };
    struct Sent {
        SocketHandle socket;
        std::vector<std::uint8_t> bytes;
        Ipv4Endpoint to;
    };

    bool startupFails = false;
    bool socketFails = false;
    std::int64_t now = 1'700'000'000;
    // A receive with nothing left in the script times out and moves the clock on by a second.
    std::deque<Receive> receives;

    std::vector<std::string>
        calls;  // every call in order, e.g. "SetOption 7 ReceiveTimeoutMs 1000"
    std::vector<Sent> sent;
    int startups = 0;
    int cleanups = 0;
    int openSockets = 0;

    // The echo library a window on this platform loads; none unless a test attaches one, so
    // that no fake ever reaches the real library.
    EchoLibraryLoader* echoLibrary = nullptr;

    Platform platform{*this, *this, attachedEchoLibrary_};

    void QueueDatagram(std::vector<std::uint8_t> bytes, std::int64_t advanceSeconds = 0,
                       Ipv4Endpoint from = {{198, 18, 0, 10}, 5002}) {
        receives.push_back({std::move(bytes), from, advanceSeconds});
    }
    void QueueTimeout() { receives.push_back({std::nullopt, {}, 1}); }
    int ReceiveCalls() const;

    bool Startup() override;
    void Cleanup() override;
    SocketHandle OpenUdpSocket() override;
    int Bind(SocketHandle socket, const Ipv4Endpoint& local) override;
    int SetOption(SocketHandle socket, SocketOption option, std::int32_t value) override;
    long SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                const Ipv4Endpoint& to) override;
    long ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                     Ipv4Endpoint* from) override;
    void CloseSocket(SocketHandle socket) override;
    std::int64_t NowSeconds() override;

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
