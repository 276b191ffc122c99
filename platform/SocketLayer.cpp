#include "SocketLayer.h"

#include <algorithm>
#include <vector>

namespace kelvaro {

int SocketLayer::ReceiveBatch(SocketHandle socket, std::uint8_t* heads, std::size_t headBytes,
                              ReceivedDatagram* slots, int count, std::size_t maxLength,
                              std::int32_t waitMs) {
    if (count <= 0) return 0;
    // The whole datagram has to fit for ReceiveFrom to hand it over: one that does not is lost
    // there, as it must be here.
    // Kept from call to call: a fresh buffer of the longest datagram for every receive cost more
    // than the receive.
    thread_local std::vector<std::uint8_t> whole;
    if (whole.size() < std::max<std::size_t>(maxLength, 1))
        whole.resize(std::max<std::size_t>(maxLength, 1));
    Arrival arrival;
    const long received = ReceiveFrom(socket, whole.data(), maxLength, waitMs, &arrival);
    if (received < 0) return -1;
    const auto length = static_cast<std::size_t>(received);
    std::copy_n(whole.data(), std::min(length, headBytes), heads);
    slots[0] = {length, arrival};
    return 1;
}

int SocketLayer::AttachPrefixFilter(SocketHandle, const std::uint8_t*, std::size_t) { return -1; }

}  // namespace kelvaro
