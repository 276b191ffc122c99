#pragma once

// Another program searching while this one starts holds the search's port for a second or so:
// rather than fail at once, a bind to that port waits for it, saying so, up to a time the
// caller sets. A socket layer wrapped: every call but a failed bind to the port passes straight
// through.

#include <cstdint>
#include <functional>

#include "SocketLayer.h"

namespace kelvaro {

class PortWaitingSockets : public SocketLayer {
public:
    // A bind to `port` waits; `pause` waits about `ms` milliseconds and may return early on a
    // signal; `stop` ends the wait (an interrupt).
    PortWaitingSockets(SocketLayer& inner, Clock& clock, std::uint16_t port,
                       std::function<void(int ms)> pause, std::function<bool()> stop);

    // How long a bind to the port waits (0: not at all), and what is told, once, with that
    // time when a wait begins.
    void SetWait(int ms, std::function<void(int ms)> tell);

    bool Startup() override { return inner_.Startup(); }
    void Cleanup() override { inner_.Cleanup(); }
    SocketHandle OpenUdpSocket() override { return inner_.OpenUdpSocket(); }
    int Bind(SocketHandle socket, const Ipv4Endpoint& local) override;
    int SetOption(SocketHandle socket, SocketOption option, std::int32_t value) override {
        return inner_.SetOption(socket, option, value);
    }
    long SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                const Ipv4Endpoint& to) override {
        return inner_.SendTo(socket, data, size, to);
    }
    long SendVia(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                 const Ipv4Endpoint& to, const NetworkInterface& via) override {
        return inner_.SendVia(socket, data, size, to, via);
    }
    long ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                     std::int32_t waitMs, Arrival* arrival) override {
        return inner_.ReceiveFrom(socket, buffer, capacity, waitMs, arrival);
    }
    int ReceiveBatch(SocketHandle socket, std::uint8_t* heads, std::size_t headBytes,
                     ReceivedDatagram* datagrams, int count, std::size_t maxLength,
                     std::int32_t waitMs) override {
        return inner_.ReceiveBatch(socket, heads, headBytes, datagrams, count, maxLength, waitMs);
    }
    int AttachPrefixFilter(SocketHandle socket, const std::uint8_t* prefix,
                           std::size_t size) override {
        return inner_.AttachPrefixFilter(socket, prefix, size);
    }
    void CloseSocket(SocketHandle socket) override { inner_.CloseSocket(socket); }
    std::vector<NetworkInterface> ListInterfaces() override { return inner_.ListInterfaces(); }

private:
    SocketLayer& inner_;
    Clock& clock_;
    std::uint16_t port_;
    std::function<void(int)> pause_;
    std::function<bool()> stop_;
    int waitMs_ = 0;
    std::function<void(int)> tell_;
};

// Sleeps `ms` milliseconds, or less when a signal arrives.
void PauseUnlessSignalled(int ms);

}  // namespace kelvaro
