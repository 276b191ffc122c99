/*
 * Plays the socket layer and the clock from FakePlatform's public fields, and logs each call as
 * one text line in `calls`, in order, so tests can check the exact sequence. Sends that succeed
 * are copied into `sent`, and receives replay the `receives` queue while moving nowMs forward by
 * the time waited. The boolean switches make single calls fail with a chosen errno or return
 * value. Sockets are numbered upward from 7, and openSockets rises on each open and falls on each
 * close. AttachedEchoLibrary reads owner_.echoLibrary on every call, so a test can attach a loader
 * after `platform` is built.
 */
#include "FakePlatform.h"

#include <cerrno>

#include <algorithm>

namespace kelvaro::testing {

std::string ToString(const Ipv4Endpoint& endpoint) {
    return std::to_string(endpoint.address[0]) + "." + std::to_string(endpoint.address[1]) + "." +
           std::to_string(endpoint.address[2]) + "." + std::to_string(endpoint.address[3]) + ":" +
           std::to_string(endpoint.port);
}

namespace {
const char* OptionName(SocketOption option) {
    switch (option) {
        case SocketOption::Broadcast:
            return "Broadcast";
        case SocketOption::ReceiveTimeoutMs:
            return "ReceiveTimeoutMs";
        case SocketOption::SendTimeoutMs:
            return "SendTimeoutMs";
        case SocketOption::ReceiveBufferBytes:
            return "ReceiveBufferBytes";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}
}  // namespace

int FakePlatform::ReceiveCalls() const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
        // rfind from position 0 is a prefix test. It also counts receives that ran out or failed,
        // since each one is logged before anything else.
        return c.rfind("ReceiveFrom", 0) == 0;
    }));
}

bool FakePlatform::Startup() {
    calls.push_back("Startup");
    ++startups;
    // The call is logged and counted even when it is set to fail.
    return !startupFails;
}

void FakePlatform::Cleanup() {
    calls.push_back("Cleanup");
    ++cleanups;
}

SocketHandle FakePlatform::OpenUdpSocket() {
    if (socketFails) {
        // A failed open uses up no socket number and does not change openSockets.
        calls.push_back("Socket failed");
        return InvalidSocket;
    }
    const SocketHandle socket = nextSocket_++;
    calls.push_back("Socket " + std::to_string(socket));
    ++openSockets;
    return socket;
}

int FakePlatform::Bind(SocketHandle socket, const Ipv4Endpoint& local) {
    calls.push_back("Bind " + std::to_string(socket) + " " + ToString(local));
    // Logged even when it fails, so the log shows that a bind was attempted.
    return bindFails ? -1 : 0;
}

int FakePlatform::SetOption(SocketHandle socket, SocketOption option, std::int32_t value) {
    calls.push_back("SetOption " + std::to_string(socket) + " " + OptionName(option) + " " +
                    std::to_string(value));
    // Every option is accepted.
    return 0;
}

long FakePlatform::SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                          const Ipv4Endpoint& to) {
    // A failed send sets ENETUNREACH and adds nothing to `sent`.
    if (routeFails) {
        calls.push_back("SendTo " + std::to_string(socket) + " failed");
        errno = ENETUNREACH;
        return -1;
    }
    calls.push_back("SendTo " + std::to_string(socket) + " " + ToString(to) + " " +
                    std::to_string(size));
    // An empty `via` marks a send that went by the routing table.
    sent.push_back({socket, std::vector<std::uint8_t>(data, data + size), to, {}});
    return static_cast<long>(size);
}

long FakePlatform::SendVia(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                           const Ipv4Endpoint& to, const NetworkInterface& via) {
    // The interface is matched by name only, and its index is not compared.
    const auto known = std::find_if(interfaces.begin(), interfaces.end(),
                                    [&](const Interface& i) { return i.listed.name == via.name; });
    // An unknown or vanishing interface fails with ENODEV, and the log line names the interface
    // instead of the socket.
    if (known == interfaces.end() || known->vanishes) {
        calls.push_back("SendVia " + via.name + " failed");
        errno = ENODEV;
        return -1;
    }
    calls.push_back("SendVia " + std::to_string(socket) + " " + via.name + " " + ToString(to) +
                    " " + std::to_string(size));
    sent.push_back({socket, std::vector<std::uint8_t>(data, data + size), to, via.name});
    return static_cast<long>(size);
}

long FakePlatform::ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                               std::int32_t waitMs, Arrival* arrival) {
    calls.push_back("ReceiveFrom " + std::to_string(socket));
    receiveWaits.push_back(waitMs);
    // A negative wait counts as 0. With a wait of 100 and the front datagram due after 250, the
    // clock moves 100, -1 is returned, and the datagram becomes due after 150. A next wait of 200
    // then delivers it and moves the clock only 150.
    const std::int64_t wait = std::max<std::int32_t>(waitMs, 0);
    if (receives.empty() || receives.front().afterMs > wait) {
        nowMs += wait;  // waited it out
        if (!receives.empty()) receives.front().afterMs -= wait;
        return -1;
    }
    Receive next = std::move(receives.front());
    receives.pop_front();
    nowMs += next.afterMs;
    // A scripted failure, or a receive on InvalidSocket, still consumes the entry and leaves errno
    // as it was.
    if (!next.datagram || socket == InvalidSocket) return -1;
    if (next.datagram->size() > capacity) return -1;  // too long for the buffer: lost
    std::copy(next.datagram->begin(), next.datagram->end(), buffer);
    if (arrival != nullptr) *arrival = {next.from, next.interfaceIndex, next.destination};
    return static_cast<long>(next.datagram->size());
}

// The prefix bytes are not kept; only their count is logged.
int FakePlatform::AttachPrefixFilter(SocketHandle socket, const std::uint8_t*, std::size_t size) {
    calls.push_back("AttachPrefixFilter " + std::to_string(socket) + " " + std::to_string(size));
    return filterFails ? -1 : 0;
}

void FakePlatform::CloseSocket(SocketHandle socket) {
    calls.push_back("Close " + std::to_string(socket));
    // Closing InvalidSocket is logged but does not change the open count.
    if (socket != InvalidSocket) --openSockets;
}

std::vector<NetworkInterface> FakePlatform::ListInterfaces() {
    calls.push_back("ListInterfaces");
    std::vector<NetworkInterface> listed;
    // The `vanishes` flag is not reported, so a vanishing interface is listed like any other and
    // fails only when something is sent through it.
    for (const Interface& interface : interfaces) listed.push_back(interface.listed);
    return listed;
}

std::int64_t FakePlatform::NowMs() {
    // Each clock read is logged, so reads of the time show up in their place among the socket
    // calls.
    calls.push_back("Time");
    return nowMs;
}

NetworkInterface FakePlatform::Ethernet(const std::string& name, unsigned index,
                                        Ipv4Address address) {
    // Fields not set here keep their defaults from NetworkInterface.
    NetworkInterface interface;
    interface.name = name;
    interface.index = index;
    interface.hasIpv4 = true;
    interface.address = address;
    interface.addresses = {address};
    interface.up = true;
    interface.broadcast = true;
    return interface;
}

void* FakePlatform::AttachedEchoLibrary::Load() {
    // Without an attached loader this returns null, so the code under test sees a library that
    // cannot be loaded.
    return owner_.echoLibrary != nullptr ? owner_.echoLibrary->Load() : nullptr;
}
void* FakePlatform::AttachedEchoLibrary::FindEntry(void* module, const char* name) {
    return owner_.echoLibrary != nullptr ? owner_.echoLibrary->FindEntry(module, name) : nullptr;
}
void FakePlatform::AttachedEchoLibrary::Free(void* module) {
    if (owner_.echoLibrary != nullptr) owner_.echoLibrary->Free(module);
}
std::uint8_t* FakePlatform::AttachedEchoLibrary::AllocateReplyBuffer(std::size_t size) {
    return owner_.echoLibrary != nullptr ? owner_.echoLibrary->AllocateReplyBuffer(size) : nullptr;
}
void FakePlatform::AttachedEchoLibrary::FreeReplyBuffer(std::uint8_t* buffer) {
    if (owner_.echoLibrary != nullptr) owner_.echoLibrary->FreeReplyBuffer(buffer);
}

}  // namespace kelvaro::testing
