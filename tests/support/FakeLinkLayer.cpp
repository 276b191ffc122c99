/*
 * Plays the link layer for the address-conflict probe from FakeLinkLayer's public fields. An open
 * either fails with openError or is counted and returns one fixed handle, and address lookups read
 * the per-interface maps. Sends are recorded at the current nowMs unless their interface is in
 * sendFails. Receives replay the heard queue and move nowMs forward by the time waited. Every
 * method ignores the socket handle it is given.
 */
#include "FakeLinkLayer.h"

#include <algorithm>
#include <cerrno>

namespace kelvaro::testing {
namespace {

constexpr SocketHandle FakeArpSocket = 40;

}  // namespace

SocketHandle FakeLinkLayer::OpenArpSocket(int* error) {
    // A failed open leaves `opened` unchanged, and `error` may be null.
    if (openError != 0) {
        if (error != nullptr) *error = openError;
        return InvalidSocket;
    }
    ++opened;
    return FakeArpSocket;
}

std::optional<MacAddress> FakeLinkLayer::HardwareAddress(SocketHandle, unsigned interfaceIndex) {
    const auto found = hardware.find(interfaceIndex);
    if (found == hardware.end()) return std::nullopt;
    return found->second;
}

std::optional<Ipv4Address> FakeLinkLayer::InterfaceAddress(SocketHandle, unsigned interfaceIndex) {
    const auto found = addresses.find(interfaceIndex);
    if (found == addresses.end()) return std::nullopt;
    return found->second;
}

long FakeLinkLayer::SendArp(SocketHandle, const std::uint8_t* data, std::size_t size,
                            unsigned interfaceIndex, const MacAddress& to) {
    if (sendFails.contains(interfaceIndex)) {
        errno = ENETDOWN;
        return -1;
    }
    sent.push_back({std::vector<std::uint8_t>(data, data + size), interfaceIndex, to, nowMs});
    return static_cast<long>(size);
}

long FakeLinkLayer::ReceiveArp(SocketHandle, std::uint8_t* buffer, std::size_t capacity,
                               std::int32_t waitMs, unsigned* interfaceIndex) {
    receiveWaits.push_back(waitMs);
    // A negative wait counts as 0. With a wait of 100 and the front packet due after 250, the
    // clock moves 100 and the packet becomes due after 150.
    const std::int64_t wait = std::max<std::int32_t>(waitMs, 0);
    if (heard.empty() || heard.front().afterMs > wait) {
        nowMs += wait;
        if (!heard.empty()) heard.front().afterMs -= wait;
        return ArpWaitRanOut;
    }
    Heard next = std::move(heard.front());
    heard.pop_front();
    nowMs += next.afterMs;
    // A scripted failure is consumed like a packet, with the clock moved up to it.
    if (!next.packet) {
        errno = EIO;
        return ArpReceiveFailed;
    }
    // A packet longer than `capacity` is cut to it, and the cut length is returned.
    const std::size_t stored = std::min(next.packet->size(), capacity);
    std::copy_n(next.packet->begin(), stored, buffer);
    if (interfaceIndex != nullptr) *interfaceIndex = next.interfaceIndex;
    return static_cast<long>(stored);
}

void FakeLinkLayer::CloseSocket(SocketHandle) { ++closed; }

}  // namespace kelvaro::testing
